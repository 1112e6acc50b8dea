// choose_module.cpp: which module dibtool loads, from its command line and
// its environment.
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "host/commands.h"

namespace dibtool {
namespace {

std::filesystem::path ProgramDirectory() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error)
    return std::filesystem::current_path(error);
  return self.parent_path();
}

}  // namespace

std::string ModulePath(const std::string& fromArgument) {
  std::string chosen = fromArgument;
  if (const char* env = std::getenv("DIB_MODULE");
      chosen.empty() && env != nullptr && *env != '\0')
    chosen = env;
  if (!chosen.empty())
    return dibload::AsGiven(chosen);
  const auto beside = ProgramDirectory() / "libdib.so";
  std::error_code error;
  if (std::filesystem::exists(beside, error))
    return beside.string();
  // Installed, the module lives in the library folder: its soname, looked
  // up through dibtool's run path and the system's library path.
  return DIB_MODULE_SONAME;
}

}  // namespace dibtool
