#include "cli/verbs/default_plugin.h"

#include <system_error>

namespace sfilter::cli {

std::filesystem::path defaultPluginPath() {
  std::error_code error;
  // The program's own file, wherever it was started from.
  const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
  if (!error) {
    const std::filesystem::path beside =
        program.parent_path().parent_path() / "lib" / "sfilter_plugin.so";
    if (std::filesystem::is_regular_file(beside, error)) return beside;
  }
  return SFILTER_PLUGIN_BUILD_PATH;
}

}  // namespace sfilter::cli
