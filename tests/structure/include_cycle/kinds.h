// kinds.h: never compiled; see names.h.
#pragma once
