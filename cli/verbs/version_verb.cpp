#include "cli/verbs/version_verb.h"

#include <iostream>

#include "cli/verbs/plugin_option.h"

namespace sfilter::cli {

VersionVerb::VersionVerb(CLI::App& program)
    : verb_(program.add_subcommand("version", "The plug-in's interface version")) {
  verb_->footer(R"(Loads the plug-in and prints the two version values it reports: the host
interface version it was built against. The first line holds just the two
numbers, for scripts; the second names the plug-in file.)");
  addPluginOption(*verb_, plugin_);
}

int VersionVerb::run() const {
  const zq::Plugin plugin = openPlugin(plugin_);
  const zq::ApiVersion version = plugin.version();
  std::cout << version.first << ' ' << version.second << '\n'
            << "plug-in: " << plugin.file().string() << '\n';
  return 0;
}

}  // namespace sfilter::cli
