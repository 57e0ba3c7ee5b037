// Which plug-in file the program loads when none is named.
#pragma once

#include <filesystem>

namespace sfilter::cli {

// The plug-in found relative to the program's own file, so that an installed
// tree works wherever it was put: first where an install puts it
// (<bin>/../lib/sfilter/sfilter_plugin.so), then where the build tree has it
// (<bin>/../lib/sfilter_plugin.so), then beside the program, where the Python
// package's wheel has both (<bin>/sfilter_plugin.so). When none exists, the
// installed location, so that the failure to open it names where it was
// expected.
std::filesystem::path defaultPluginPath();

}  // namespace sfilter::cli
