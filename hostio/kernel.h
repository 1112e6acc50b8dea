// kernel.h: the platform seam. The only file of the module that knows which
// platform it is on: the real kernel32 on Windows, the project's stand-in
// libwinkernel.so elsewhere. The module calls eleven kernel functions
// (_lopen, _llseek, _lread, _lclose, GlobalAlloc, GlobalLock, GlobalUnlock,
// GlobalSize, GlobalFree, LocalAlloc, LocalFree), all with Win32
// signatures. On Linux the stand-in's header declares exactly those (and
// libwinkernel.so exports no others); on Windows they come with the whole of
// <windows.h>, so there the list above is what review holds the module's
// code to.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "winkernel.h"
#endif
