// The --plugin option every verb takes, and opening the plug-in it names.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

#include "host/loader.h"

namespace sfilter::cli {

void addPluginOption(CLI::App& verb, std::string& path);

// The named plug-in, or the default one when `path` is empty.
zq::Plugin openPlugin(const std::string& path);

}  // namespace sfilter::cli
