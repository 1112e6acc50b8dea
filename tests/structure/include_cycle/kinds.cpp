// kinds.cpp: never compiled; see names.h. The include back up.
#include "kinds.h"

#include "names.h"
