// module.cpp: loading the module, once per path. Nothing here knows the
// module's insides; only include/dib.h describes what crosses.
#include "module.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "words.h"

namespace dibload {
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

bool ResolveAll(void* handle, Module* m, std::string* error) {
  Exports& e = m->exports;
  Kernel& k = m->kernel;
  // The kernel functions are found in the module's dependencies: dlsym on
  // a handle searches the library and the libraries it loaded.
  return Resolve(handle, "LibMain", &e.libMain, error) &&
         Resolve(handle, "GETBITMAPVALID", &e.getBitmapValid, error) &&
         Resolve(handle, "GETBITMAPINFO", &e.getBitmapInfo, error) &&
         Resolve(handle, "READBITMAP", &e.readBitmap, error) &&
         Resolve(handle, "GETWRITERCAPABILITY", &e.getWriterCapability,
                 error) &&
         Resolve(handle, "WRITEBITMAP", &e.writeBitmap, error) &&
         Resolve(handle, "zeroimage", &e.zeroImage, error) &&
         Resolve(handle, "GlobalAlloc", &k.globalAlloc, error) &&
         Resolve(handle, "GlobalLock", &k.globalLock, error) &&
         Resolve(handle, "GlobalUnlock", &k.globalUnlock, error) &&
         Resolve(handle, "GlobalSize", &k.globalSize, error) &&
         Resolve(handle, "GlobalFree", &k.globalFree, error) &&
         Resolve(handle, "_lopen", &k.lopen, error) &&
         Resolve(handle, "_lclose", &k.lclose, error);
}

std::unique_ptr<Module> Open(const std::string& path,
                             const std::string& advice,
                             std::string* error) {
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
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    // dlerror's words hold the path as given, so they are quoted too.
    *error = "cannot load the module " + Quoted(path) + ": " +
             (why != nullptr ? Quoted(why) : "unknown error") + advice;
    return nullptr;
  }
  auto module = std::make_unique<Module>();
  module->path = path;
  if (!ResolveAll(handle, module.get(), error)) {
    *error = Quoted(path) + ": " + *error + advice;
    dlclose(handle);
    return nullptr;
  }
  // The host's initialisation call; its answer (always 1) carries nothing.
  module->exports.libMain(nullptr);
  return module;
}

std::string LibraryDirectory() {
  Dl_info info{};
  // Any function of this library names the file it was loaded from.
  if (dladdr(reinterpret_cast<void*>(&DefaultModulePath), &info) == 0 ||
      info.dli_fname == nullptr)
    return {};
  const std::string self = info.dli_fname;
  const auto slash = self.rfind('/');
  return slash == std::string::npos ? std::string() : self.substr(0, slash);
}

}  // namespace

const Module* LoadModule(const std::string& path,
                         const std::string& advice,
                         std::string* error) {
  // Loaded modules live as long as the process: a picture being read on
  // another thread may be using any of them.
  static std::mutex mutex;
  static auto* loaded = new std::map<std::string, std::unique_ptr<Module>>();
  const std::lock_guard<std::mutex> lock(mutex);
  if (const auto it = loaded->find(path); it != loaded->end())
    return it->second.get();
  std::unique_ptr<Module> module = Open(path, advice, error);
  if (module == nullptr)
    return nullptr;
  const Module* m = module.get();
  loaded->emplace(path, std::move(module));
  return m;
}

std::string AsGiven(const std::string& path) {
  return path.find('/') == std::string::npos ? "./" + path : path;
}

std::string DefaultModulePath() {
  if (const char* env = std::getenv("DIB_MODULE"); env != nullptr && *env)
    return AsGiven(env);
  // Beside this library: by its soname (an install without the
  // development link has only that), else by the plain name (the build
  // tree's link).
  if (const std::string dir = LibraryDirectory(); !dir.empty()) {
    for (const char* name : {DIB_MODULE_SONAME, "libdib.so"}) {
      std::string beside = dir + "/" + name;
      struct stat st {};
      if (stat(beside.c_str(), &st) == 0)
        return beside;
    }
  }
  return DIB_MODULE_SONAME;
}

}  // namespace dibload
