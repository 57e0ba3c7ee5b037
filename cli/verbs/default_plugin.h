// Which plug-in file the program loads when none is named.
#pragma once

#include <filesystem>

namespace sfilter::cli {

// The plug-in installed beside the program (<bin>/../lib/sfilter_plugin.so),
// else the one it was built with.
std::filesystem::path defaultPluginPath();

}  // namespace sfilter::cli
