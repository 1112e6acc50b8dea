// module.cpp: loading the module. Nothing here knows the module's insides;
// only include/dib.h describes what crosses.
#include "module.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "messages.h"
#include "snapshot.h"

namespace dibtool {
namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* slot, std::string* error) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    *error = std::string("the module has no export ") + name +
             (why != nullptr ? " (" + Quoted(why) + ")" : std::string());
    return false;
  }
  // POSIX guarantees that a data pointer from dlsym converts to a function
  // pointer; the copy keeps the compiler quiet about the cast.
  std::memcpy(slot, &symbol, sizeof symbol);
  return true;
}

std::filesystem::path ProgramDirectory() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::filesystem::current_path(error);
  return self.parent_path();
}

}  // namespace

std::unique_ptr<Module> Module::Load(const std::string& path,
                                     std::string* error) {
  const std::string advice =
      "; give --module=PATH of libdib.so, or set DIB_MODULE";
  // A path is looked at before dlopen opens it, which would wait for ever
  // on a FIFO; a bare soname is looked up through the library path.
  if (path.find('/') != std::string::npos) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      *error = "cannot load the module " + Quoted(path) + ": " +
               std::strerror(errno) + advice;
      return nullptr;
    }
    if (!S_ISREG(st.st_mode)) {
      *error = "cannot load the module " + Quoted(path) +
               ": not a regular file (" + FileKind(st.st_mode) + ")" + advice;
      return nullptr;
    }
  }
  std::unique_ptr<Module> module(new Module());
  module->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module->handle_ == nullptr) {
    const char* why = dlerror();
    // dlerror's words hold the path as given, so they are quoted too.
    *error = "cannot load the module " + Quoted(path) + ": " +
             (why != nullptr ? Quoted(why) : "unknown error") + advice;
    return nullptr;
  }
  Exports& e = module->exports_;
  if (!Resolve(module->handle_, "LibMain", &e.libMain, error) ||
      !Resolve(module->handle_, "GETBITMAPVALID", &e.getBitmapValid, error) ||
      !Resolve(module->handle_, "GETBITMAPINFO", &e.getBitmapInfo, error) ||
      !Resolve(module->handle_, "READBITMAP", &e.readBitmap, error) ||
      !Resolve(module->handle_, "GETWRITERCAPABILITY", &e.getWriterCapability,
               error) ||
      !Resolve(module->handle_, "WRITEBITMAP", &e.writeBitmap, error) ||
      !Resolve(module->handle_, "zeroimage", &e.zeroImage, error)) {
    *error = Quoted(path) + ": " + *error + advice;
    return nullptr;
  }
  // The host's initialisation call; its answer (always 1) carries nothing.
  e.libMain(nullptr);
  return module;
}

Module::~Module() {
  if (handle_ != nullptr)
    dlclose(handle_);
}

std::string ModulePath(const std::string& fromArgument) {
  std::string chosen = fromArgument;
  if (const char* env = std::getenv("DIB_MODULE");
      chosen.empty() && env != nullptr && *env != '\0')
    chosen = env;
  if (!chosen.empty()) {
    // A path given by the user is used as given, so a bare file name means
    // the file in this folder, never a library found elsewhere.
    return chosen.find('/') == std::string::npos ? "./" + chosen : chosen;
  }
  const auto beside = ProgramDirectory() / "libdib.so";
  std::error_code error;
  if (std::filesystem::exists(beside, error))
    return beside.string();
  // Installed, the module lives in the library folder: its soname, looked
  // up through dibtool's run path and the system's library path.
  return DIB_MODULE_SONAME;
}

}  // namespace dibtool
