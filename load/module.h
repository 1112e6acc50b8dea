// module.h: the dib module as the library sees it: a shared library loaded
// at run time (dlopen), reached only through its seven exports, and the
// kernel functions a host makes its FileRecords with, taken from the same
// libraries the module itself resolves them from.
//
// A module is loaded once per path for the life of the process and never
// unloaded: pictures of several threads share it, and the module keeps no
// state between calls that one thread's import could disturb for another.
#pragma once

#include <cstdint>
#include <string>

#include "dib.h"
#include "format/result.h"

namespace dibload {

// The exports, resolved by name.
struct Exports {
  decltype(&::LibMain) libMain = nullptr;
  decltype(&::GETBITMAPVALID) getBitmapValid = nullptr;
  decltype(&::GETBITMAPINFO) getBitmapInfo = nullptr;
  decltype(&::READBITMAP) readBitmap = nullptr;
  decltype(&::GETWRITERCAPABILITY) getWriterCapability = nullptr;
  decltype(&::WRITEBITMAP) writeBitmap = nullptr;
  decltype(&::zeroimage) zeroImage = nullptr;
};

// The kernel functions of a FileRecord. On Linux they come from the
// stand-in the module was linked with, looked up through the module's own
// handle, so a record is made by the allocator that the module locks it
// with, whichever copy of the stand-in a module path brings along; on
// Windows they are kernel32's.
struct Kernel {
  decltype(&::GlobalAlloc) globalAlloc = nullptr;
  decltype(&::GlobalLock) globalLock = nullptr;
  decltype(&::GlobalUnlock) globalUnlock = nullptr;
  decltype(&::GlobalSize) globalSize = nullptr;
  decltype(&::GlobalFree) globalFree = nullptr;
  decltype(&::_lopen) lopen = nullptr;
  decltype(&::_llseek) llseek = nullptr;
  decltype(&::_lread) lread = nullptr;
  decltype(&::_lclose) lclose = nullptr;
};

struct Module {
  std::string path;
  Exports exports;
  Kernel kernel;
};

// The module at path, loaded and initialised on the first call for that
// path (LibMain), the same object on every later one; or why a step
// failed, in words that end with advice ("; give --module=..."). Safe to
// call from several threads.
dib::format::Result<const Module*> LoadModule(const std::string& path,
                                              const std::string& advice);

// The module a caller that names none gets: DIB_MODULE when set, else the
// module beside this library, else the module's soname, looked up through
// the library's run path and the system's library path.
std::string DefaultModulePath();

// A path given by a user is used as given, so a bare file name means the
// file in the current folder, never a library found elsewhere.
std::string AsGiven(const std::string& path);

}  // namespace dibload
