// The one rule for the options that take a count (--threads, --block,
// --channels, --rate, --max-ulp, --nout, --time-axis): decimal digits only,
// no sign, no spaces, no other base, within the option's range. CLI11 on its
// own takes "-1" into an unsigned option as 2^64 - 1, clamps values past
// 2^64 and reads "0x10" as 16; each is refused here instead, as a usage
// error that names the option, the value and the range.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>

namespace sfilter::cli {

CLI::Validator countFrom(std::uint64_t least, std::uint64_t most);

}  // namespace sfilter::cli
