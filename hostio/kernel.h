// kernel.h: the platform seam. The only file of the module that knows which
// platform it is on: the real kernel32 on Windows, the project's stand-in
// libwinkernel.so elsewhere. It declares exactly the kernel functions the
// module calls (_lopen, _llseek, _lread, _lclose, GlobalAlloc, GlobalLock,
// GlobalUnlock, GlobalSize, GlobalFree, LocalAlloc, LocalFree), all with
// Win32 signatures.
#pragma once

#ifdef _WIN32
#include <windows.h>
#else
#include "winkernel.h"
#endif
