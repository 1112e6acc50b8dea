// upward.h: never compiled. The fixture of structure.relative_includes_caught:
// an include relative to the including file, which would reach past the
// include roots.
#pragma once

#include "../dib/frame.h"
