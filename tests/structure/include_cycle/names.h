// names.h: never compiled. Half of the fixture of
// structure.include_cycles_caught: names.h includes kinds.h, whose source
// includes names.h again.
#pragma once

#include "kinds.h"
