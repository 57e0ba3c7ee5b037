#include "cli/verbs/default_plugin.h"

#include <array>
#include <system_error>

namespace sfilter::cli {

namespace {

constexpr const char* kPluginFile = "sfilter_plugin.so";

}  // namespace

std::filesystem::path defaultPluginPath() {
  std::error_code error;
  // The program's own file, wherever it was started from.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  const std::filesystem::path bin = error ? std::filesystem::path(".") : program.parent_path();
  const std::array candidates{
      (bin / SFILTER_PLUGIN_DIR_FROM_BIN / kPluginFile).lexically_normal(),
      (bin / ".." / "lib" / kPluginFile).lexically_normal(),
      bin / kPluginFile,
  };
  for (const std::filesystem::path& candidate : candidates) {
    if (std::filesystem::is_regular_file(candidate, error)) return candidate;
  }
  return candidates.front();
}

}  // namespace sfilter::cli
