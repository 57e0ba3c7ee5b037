// The plug-in as a host sees it: two exported names and a version.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <set>
#include <string>

#include "tests/support/test_support.h"

namespace {

TEST(PluginBoundary, ExportsExactlyTheTwoEntryPoints) {
  const std::string command = std::string("nm -D --defined-only ") + SFILTER_PLUGIN_PATH;
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen(command.c_str(), "r"), pclose);
  ASSERT_TRUE(pipe);
  std::set<std::string> symbols;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::string text(line);
    const auto last = text.find_last_of(' ');
    if (last == std::string::npos) continue;
    symbols.insert(text.substr(last + 1, text.find_last_not_of("\n") - last));
  }
  EXPECT_EQ(symbols, (std::set<std::string>{"jovFunction", "jovfilerequiredapiversion"}));
}

TEST(PluginBoundary, ReportsItsHostInterfaceVersion) {
  const zq::ApiVersion version = sft::plugin().version();
  EXPECT_EQ(version.first, 131435);
  EXPECT_EQ(version.second, 117440512);
}

TEST(PluginBoundary, OpeningAMissingFileFailsClearly) {
  try {
    zq::Plugin::open("/nonexistent/plugin.so");
    FAIL() << "opened a missing file";
  } catch (const zq::LoadError& error) {
    EXPECT_NE(std::string(error.what()).find("/nonexistent/plugin.so"), std::string::npos);
  }
}

}  // namespace
