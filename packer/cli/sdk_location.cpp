// The SDK beside an installed packer.
#include "packer/cli/sdk_location.h"

#include <cstdlib>

#include "packer/common/pack_error.h"
#include "tool_defaults.h"

namespace fs = std::filesystem;

fs::path default_sdk_dir() {
  const char* from_env = std::getenv("QORVEL_SDK");
  if (from_env != nullptr && *from_env != '\0') return from_env;
  const fs::path configured = tool_defaults::sdk_dir;
  if (configured.is_absolute()) return configured;
  // The kernel's link names the executable itself, with symbolic links on
  // the way to it already resolved.
  const fs::path self = "/proc/self/exe";
  std::error_code error;
  const fs::path packer = fs::read_symlink(self, error);
  if (error) throw PackError("cannot find the packer's own path (" + error.message() +
                               "; give --sdk DIR or set QORVEL_SDK)",
                               self);
  return (packer.parent_path() / configured).lexically_normal();
}
