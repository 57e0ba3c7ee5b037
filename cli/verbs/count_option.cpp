#include "cli/verbs/count_option.h"

#include <charconv>
#include <string>
#include <system_error>

namespace sfilter::cli {

CLI::Validator countFrom(std::uint64_t least, std::uint64_t most) {
  const std::string range = std::to_string(least) + " to " + std::to_string(most);
  return CLI::Validator(
      [least, most, range](std::string& text) -> std::string {
        const bool digits = !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
        std::uint64_t value = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
        if (!digits || error == std::errc::result_out_of_range || value < least || value > most) {
          return "'" + text + "' is not a whole number from " + range;
        }
        return {};
      },
      "", "a whole number from " + range);
}

}  // namespace sfilter::cli
