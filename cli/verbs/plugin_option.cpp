#include "cli/verbs/plugin_option.h"

#include "cli/verbs/default_plugin.h"
#include "engine/calls/pipelined_sections.h"

namespace sfilter::cli {

void addPluginOption(CLI::App& verb, std::string& path) {
  verb.add_option("--plugin", path, "Plug-in file to load (default: the one installed with sfilter)")
      ->option_text("PATH");
}

zq::Plugin openPlugin(const std::string& path) {
  if (!path.empty()) return zq::Plugin::open(path);
  // Only the default plug-in may be computed without
  // (engine/calls/pipelined_sections.h); a named one makes every call itself.
  const std::filesystem::path file = defaultPluginPath();
  markOwnPlugin(file);
  return zq::Plugin::open(file);
}

}  // namespace sfilter::cli
