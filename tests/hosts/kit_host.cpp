// kit_host.cpp: kit_host.c compiled as C++, so that dib.h's kit is checked
// from a C++ host as well.
#include "kit_host.c"
