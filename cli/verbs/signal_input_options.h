// The options of every verb that reads signal files: --input-format,
// checked against the one table of format names (cli/formats/signal_formats.h),
// and --channels, the channel count of a raw input.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>
#include <string>

namespace sfilter::cli {

CLI::Option* addInputFormatOption(CLI::App& verb, std::string& format);

// 1 to 2^31 - 1 channels; `help` says what the verb does without it.
CLI::Option* addRawChannelsOption(CLI::App& verb, std::uint64_t& channels, const std::string& help);

}  // namespace sfilter::cli
