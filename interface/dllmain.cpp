// dllmain.cpp: the Windows start-up hook. The run-time has initialised
// itself before this runs; the module only asks not to be told of thread
// attach and detach, since it keeps nothing per thread.
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE instance,
                               DWORD reason,
                               LPVOID /*reserved*/) {
  if (reason == DLL_PROCESS_ATTACH)
    DisableThreadLibraryCalls(instance);
  return TRUE;
}
