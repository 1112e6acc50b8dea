// module.cpp: loading the module and making FileRecords. Nothing here knows
// the module's insides; only include/dib.h describes what crosses.
#include "module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace dibtool {
namespace {

template <typename Fn>
bool Resolve(void* handle, const char* name, Fn* slot, std::string* error) {
  dlerror();
  void* symbol = dlsym(handle, name);
  if (symbol == nullptr) {
    const char* why = dlerror();
    *error = std::string("the module has no export ") + name +
             (why != nullptr ? std::string(" (") + why + ")" : std::string());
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
  std::unique_ptr<Module> module(new Module());
  module->handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (module->handle_ == nullptr) {
    const char* why = dlerror();
    *error = "cannot load the module " + path + ": " +
             (why != nullptr ? why : "unknown error");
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
    *error = path + ": " + *error;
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

FileRecord::FileRecord(const std::string& path) {
  constexpr std::size_t kPathOffset = DIB_FILE_RECORD_PATH_OFFSET;
  const std::size_t total = kPathOffset + path.size() + 1;
  block_ = GlobalAlloc(GMEM_MOVEABLE, total);
  if (block_ == nullptr)
    return;
  auto* p = static_cast<std::uint8_t*>(GlobalLock(block_));
  if (p == nullptr) {
    GlobalFree(block_);
    block_ = nullptr;
    return;
  }
  const auto length = static_cast<std::int32_t>(total - 4);
  const std::int32_t closed = -1;
  const std::int16_t status = 0;
  std::memcpy(p + DIB_FILE_RECORD_LENGTH_OFFSET, &length, sizeof length);
  std::memcpy(p + DIB_FILE_RECORD_HANDLE_OFFSET, &closed, sizeof closed);
  std::memcpy(p + DIB_FILE_RECORD_STATUS_OFFSET, &status, sizeof status);
  std::memset(p + DIB_FILE_RECORD_HOST_OFFSET, 0,
              kPathOffset - DIB_FILE_RECORD_HOST_OFFSET);
  std::memcpy(p + kPathOffset, path.c_str(), path.size() + 1);
  GlobalUnlock(block_);
}

FileRecord::~FileRecord() {
  if (block_ == nullptr)
    return;
  if (const auto* p = static_cast<const std::uint8_t*>(GlobalLock(block_))) {
    std::int32_t handle = -1;
    std::memcpy(&handle, p + DIB_FILE_RECORD_HANDLE_OFFSET, sizeof handle);
    GlobalUnlock(block_);
    // The module closes what it opened; a record still open here means its
    // close failed, and the host owns the handle from now on.
    if (handle != -1)
      _lclose(handle);
  }
  GlobalFree(block_);
}

}  // namespace dibtool
