#include "cli/verbs/version_verb.h"

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "cli/verbs/plugin_option.h"
#include "numerics/targets.h"

namespace sfilter::cli {
namespace {

constexpr std::string_view kMark = "sfilter-plugin-version=";

// The version the plug-in's build wrote into its file (plugin/version_mark.cpp),
// if it carries the mark.
std::optional<std::string> markedVersion(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  const std::size_t at = bytes.find(kMark);
  if (at == std::string::npos) return std::nullopt;
  const std::size_t from = at + kMark.size();
  const std::size_t end = bytes.find('\0', from);
  if (end == std::string::npos || end - from > 64) return std::nullopt;
  return bytes.substr(from, end - from);
}

}  // namespace

std::string versionReport(const std::string& pluginPath) {
  const zq::Plugin plugin = openPlugin(pluginPath);
  const zq::ApiVersion required = plugin.version();
  return "sfilter " SFILTER_VERSION "\n"
         "plug-in: " + plugin.file().string() + "\n" +
         "plug-in version: " +
         markedVersion(plugin.file()).value_or("unknown (the file carries no sfilter version mark)") +
         "\n" + "host interface version the plug-in requires: " + std::to_string(required.first) +
         " " + std::to_string(required.second) + "\n" +
         // The probe the kernels dispatch on, asked here as in the plug-in.
         "target: " + std::string(dispatchedTarget().name) + "\n";
}

VersionVerb::VersionVerb(CLI::App& program)
    : verb_(program.add_subcommand(
          "version", "Versions: the program's, the plug-in's, the host's it requires")) {
  verb_->footer(R"(Loads the plug-in and prints, one line each:
  sfilter 0.1.0                  this program's name and version
  plug-in: PATH                  the plug-in file loaded
  plug-in version: 0.1.0         the version of sfilter it was built with
                                 (read from a mark in the file)
  host interface version the plug-in requires: 131435 117440512
                                 the two version values the plug-in reports:
                                 the host interface it was built against
  target: avx2                   the instruction set the kernels and the
                                 frame moves run on, the first this
                                 processor has of this build's: avx2, sse2
                                 (x86-64), neon (AArch64) or scalar
'sfilter --version' prints the same for the default plug-in.)");
  addPluginOption(*verb_, plugin_);
}

int VersionVerb::run() const {
  std::cout << versionReport(plugin_);
  return 0;
}

}  // namespace sfilter::cli
