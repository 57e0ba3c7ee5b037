#include "cli/verbs/signal_input_options.h"

#include <limits>

#include "cli/formats/signal_formats.h"
#include "cli/verbs/count_option.h"

namespace sfilter::cli {

CLI::Option* addInputFormatOption(CLI::App& verb, std::string& format) {
  return verb.add_option("--input-format", format, kInputFormatHelp)
      ->option_text("KIND")
      ->check(CLI::Validator(
          [](std::string& text) { return inputFormatFault(text); }, std::string("KIND")));
}

CLI::Option* addRawChannelsOption(CLI::App& verb, std::uint64_t& channels, const std::string& help) {
  return verb.add_option("--channels", channels, help)
      ->option_text("C")
      ->check(countFrom(1, std::numeric_limits<std::int32_t>::max()));
}

}  // namespace sfilter::cli
