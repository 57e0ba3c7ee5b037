#include "cli/verbs/plugin_option.h"

#include "cli/verbs/default_plugin.h"

namespace sfilter::cli {

void addPluginOption(CLI::App& verb, std::string& path) {
  verb.add_option("--plugin", path, "Plug-in file to load (default: the one installed with sfilter)")
      ->option_text("PATH");
}

zq::Plugin openPlugin(const std::string& path) {
  return zq::Plugin::open(path.empty() ? defaultPluginPath() : std::filesystem::path(path));
}

}  // namespace sfilter::cli
