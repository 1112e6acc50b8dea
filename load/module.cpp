// module.cpp: loading the module, once per path. Nothing here knows the
// module's insides; only include/dib.h describes what crosses.
#include "load/module.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "load/words.h"

namespace dibload {
namespace {

#ifdef _WIN32
using LibraryHandle = HMODULE;

std::string LoadError() {
  char text[256] = {};
  const DWORD n =
      FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                     nullptr, GetLastError(), 0, text, sizeof text, nullptr);
  std::string words(text, n);
  while (!words.empty() && (words.back() == '\n' || words.back() == '\r'))
    words.pop_back();
  return words;
}

LibraryHandle OpenLibrary(const std::string& path) {
  return LoadLibraryA(path.c_str());
}

void CloseLibrary(LibraryHandle h) {
  FreeLibrary(h);
}

void* Symbol(LibraryHandle h, const char* name) {
  // A FARPROC is a function pointer; the copy keeps the compiler quiet.
  const FARPROC f = GetProcAddress(h, name);
  void* p = nullptr;
  std::memcpy(&p, &f, sizeof p);
  return p;
}
#else
using LibraryHandle = void*;

std::string LoadError() {
  const char* why = dlerror();
  return why != nullptr ? why : "unknown error";
}

LibraryHandle OpenLibrary(const std::string& path) {
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

void CloseLibrary(LibraryHandle h) {
  dlclose(h);
}

void* Symbol(LibraryHandle h, const char* name) {
  dlerror();
  return dlsym(h, name);
}
#endif

template <typename Fn>
bool Resolve(LibraryHandle handle,
             const char* name,
             Fn* slot,
             std::string* error) {
  void* symbol = Symbol(handle, name);
  if (symbol == nullptr) {
    *error = std::string("the module has no export ") + name + " (" +
             Quoted(LoadError()) + ")";
    return false;
  }
  // POSIX guarantees that a data pointer from dlsym converts to a function
  // pointer; the copy keeps the compiler quiet about the cast.
  std::memcpy(slot, &symbol, sizeof symbol);
  return true;
}

bool ResolveAll(LibraryHandle handle, Module* m, std::string* error) {
  Exports& e = m->exports;
  Kernel& k = m->kernel;
  const bool exports =
      Resolve(handle, "LibMain", &e.libMain, error) &&
      Resolve(handle, "GETBITMAPVALID", &e.getBitmapValid, error) &&
      Resolve(handle, "GETBITMAPINFO", &e.getBitmapInfo, error) &&
      Resolve(handle, "READBITMAP", &e.readBitmap, error) &&
      Resolve(handle, "GETWRITERCAPABILITY", &e.getWriterCapability, error) &&
      Resolve(handle, "WRITEBITMAP", &e.writeBitmap, error) &&
      Resolve(handle, "zeroimage", &e.zeroImage, error);
  if (!exports)
    return false;
#ifdef _WIN32
  // The module's kernel is the system's own.
  k.globalAlloc = &::GlobalAlloc;
  k.globalLock = &::GlobalLock;
  k.globalUnlock = &::GlobalUnlock;
  k.globalSize = &::GlobalSize;
  k.globalFree = &::GlobalFree;
  k.lopen = &::_lopen;
  k.llseek = &::_llseek;
  k.lread = &::_lread;
  k.lclose = &::_lclose;
  return true;
#else
  // The kernel functions are found in the module's dependencies: dlsym on
  // a handle searches the library and the libraries it loaded.
  return Resolve(handle, "GlobalAlloc", &k.globalAlloc, error) &&
         Resolve(handle, "GlobalLock", &k.globalLock, error) &&
         Resolve(handle, "GlobalUnlock", &k.globalUnlock, error) &&
         Resolve(handle, "GlobalSize", &k.globalSize, error) &&
         Resolve(handle, "GlobalFree", &k.globalFree, error) &&
         Resolve(handle, "_lopen", &k.lopen, error) &&
         Resolve(handle, "_llseek", &k.llseek, error) &&
         Resolve(handle, "_lread", &k.lread, error) &&
         Resolve(handle, "_lclose", &k.lclose, error);
#endif
}

bool HasSlash(const std::string& path) {
#ifdef _WIN32
  return path.find_first_of("/\\:") != std::string::npos;
#else
  return path.find('/') != std::string::npos;
#endif
}

std::unique_ptr<Module> Open(const std::string& path,
                             const std::string& advice,
                             std::string* error) {
  // A path is looked at before it is opened, which would wait for ever
  // on a FIFO; a bare name is looked up through the library path.
  if (HasSlash(path)) {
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
  const LibraryHandle handle = OpenLibrary(path);
  if (handle == nullptr) {
    // The loader's words hold the path as given, so they are quoted too.
    *error = "cannot load the module " + Quoted(path) + ": " +
             Quoted(LoadError()) + advice;
    return nullptr;
  }
  auto module = std::make_unique<Module>();
  module->path = path;
  if (!ResolveAll(handle, module.get(), error)) {
    *error = Quoted(path) + ": " + *error + advice;
    CloseLibrary(handle);
    return nullptr;
  }
  // The host's initialisation call; its answer (always 1) carries nothing.
  module->exports.libMain(nullptr);
  return module;
}

std::string LibraryDirectory() {
#ifdef _WIN32
  HMODULE self = nullptr;
  char name[MAX_PATH + 1] = {};
  if (!GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                              GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCSTR>(&DefaultModulePath),
                          &self) ||
      GetModuleFileNameA(self, name, MAX_PATH) == 0)
    return {};
  const std::string file = name;
  const auto slash = file.find_last_of("/\\");
#else
  Dl_info info{};
  // Any function of this library names the file it was loaded from.
  if (dladdr(reinterpret_cast<void*>(&DefaultModulePath), &info) == 0 ||
      info.dli_fname == nullptr)
    return {};
  const std::string file = info.dli_fname;
  const auto slash = file.rfind('/');
#endif
  return slash == std::string::npos ? std::string() : file.substr(0, slash);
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
  return HasSlash(path) ? path : "./" + path;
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
