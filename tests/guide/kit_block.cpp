// kit_block.cpp: kit_block.c compiled as C++.
#include "kit_block.c"
