// probe.cpp: one include, DIB_PROBE_HEADER, compiled as a source of one of
// the module's libraries (tests/structure/CMakeLists.txt says which, and
// whether it must build).
#include DIB_PROBE_HEADER
