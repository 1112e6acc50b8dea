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
#include <initializer_list>
#include <map>
#include <memory>
#include <mutex>
#include <type_traits>

#include "load/words.h"

namespace dibload {
namespace {

using dib::format::Done;
using dib::format::Fail;
using dib::format::Result;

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

// A function pointer of the module's, to be filled from the export of
// that name: the slot's address, as the pointers' types differ.
struct Slot {
  const char* name;
  void* address;
};

// POSIX guarantees that a data pointer from dlsym converts to a function
// pointer; each slot is filled by copying the bytes, which keeps the
// compiler quiet about the cast.
static_assert(sizeof(void*) == sizeof(decltype(&::LibMain)));

template <typename Fn>
Slot SlotOf(const char* name, Fn* slot) {
  static_assert(std::is_function_v<std::remove_pointer_t<Fn>>,
                "a slot holds a function pointer");
  return Slot{name, static_cast<void*>(slot)};
}

// Fills each slot in turn; the first export missing is the failure.
Result<Done> Resolve(LibraryHandle handle, std::initializer_list<Slot> slots) {
  for (const Slot& slot : slots) {
    void* symbol = Symbol(handle, slot.name);
    if (symbol == nullptr)
      return Fail(std::string("the module has no export ") + slot.name + " (" +
                  Quoted(LoadError()) + ")");
    std::memcpy(slot.address, &symbol, sizeof symbol);
  }
  return Done{};
}

Result<Done> ResolveAll(LibraryHandle handle, Module* m) {
  Exports& e = m->exports;
  Kernel& k = m->kernel;
  if (auto exports = Resolve(
          handle, {SlotOf("LibMain", &e.libMain),
                   SlotOf("GETBITMAPVALID", &e.getBitmapValid),
                   SlotOf("GETBITMAPINFO", &e.getBitmapInfo),
                   SlotOf("READBITMAP", &e.readBitmap),
                   SlotOf("GETWRITERCAPABILITY", &e.getWriterCapability),
                   SlotOf("WRITEBITMAP", &e.writeBitmap),
                   SlotOf("zeroimage", &e.zeroImage)});
      !exports)
    return exports;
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
  return Done{};
#else
  // The kernel functions are found in the module's dependencies: dlsym on
  // a handle searches the library and the libraries it loaded.
  return Resolve(
      handle,
      {SlotOf("GlobalAlloc", &k.globalAlloc),
       SlotOf("GlobalLock", &k.globalLock),
       SlotOf("GlobalUnlock", &k.globalUnlock),
       SlotOf("GlobalSize", &k.globalSize), SlotOf("GlobalFree", &k.globalFree),
       SlotOf("_lopen", &k.lopen), SlotOf("_llseek", &k.llseek),
       SlotOf("_lread", &k.lread), SlotOf("_lclose", &k.lclose)});
#endif
}

bool HasSlash(const std::string& path) {
#ifdef _WIN32
  return path.find_first_of("/\\:") != std::string::npos;
#else
  return path.find('/') != std::string::npos;
#endif
}

Result<std::unique_ptr<Module>> Open(const std::string& path,
                                     const std::string& advice) {
  // A path is looked at before it is opened, which would wait for ever
  // on a FIFO; a bare name is looked up through the library path.
  if (HasSlash(path)) {
    struct stat st {};
    if (stat(path.c_str(), &st) != 0)
      return Fail("cannot load the module " + Quoted(path) + ": " +
                  std::strerror(errno) + advice);
    if (!S_ISREG(st.st_mode))
      return Fail("cannot load the module " + Quoted(path) +
                  ": not a regular file (" + FileKind(st.st_mode) + ")" +
                  advice);
  }
  const LibraryHandle handle = OpenLibrary(path);
  if (handle == nullptr) {
    // The loader's words hold the path as given, so they are quoted too.
    return Fail("cannot load the module " + Quoted(path) + ": " +
                Quoted(LoadError()) + advice);
  }
  auto module = std::make_unique<Module>();
  module->path = path;
  if (const auto resolved = ResolveAll(handle, module.get()); !resolved) {
    CloseLibrary(handle);
    return Fail(Quoted(path) + ": " + resolved.reason() + advice);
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

Result<const Module*> LoadModule(const std::string& path,
                                 const std::string& advice) {
  // Loaded modules live as long as the process: a picture being read on
  // another thread may be using any of them.
  static std::mutex mutex;
  static auto* loaded = new std::map<std::string, std::unique_ptr<Module>>();
  const std::lock_guard<std::mutex> lock(mutex);
  if (const auto it = loaded->find(path); it != loaded->end())
    return it->second.get();
  auto opened = Open(path, advice);
  if (!opened)
    return Fail(opened.reason());
  const Module* m = opened->get();
  loaded->emplace(path, std::move(opened).value());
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
