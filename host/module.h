// module.h: the dib module as dibtool sees it: a shared library loaded at
// run time with dlopen, reached only through its seven exports.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "dib.h"

namespace dibtool {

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

class Module {
 public:
  // Loads the module from path, resolves the seven exports and makes the
  // host's initialisation call. Null with *error set when any step fails.
  static std::unique_ptr<Module> Load(const std::string& path,
                                      std::string* error);
  ~Module();
  Module(const Module&) = delete;
  Module& operator=(const Module&) = delete;

  const Exports& exports() const { return exports_; }

 private:
  Module() = default;
  void* handle_ = nullptr;
  Exports exports_;
};

// What to load: the --module argument if given, else the DIB_MODULE
// environment variable, else libdib.so next to this program, else the
// module's soname through the library search path (an installed dibtool).
std::string ModulePath(const std::string& fromArgument);

}  // namespace dibtool
