#include "cli/verbs/help_formatter.h"

#include <algorithm>
#include <vector>

namespace sfilter::cli {
namespace {

// The words of `text`, but for a short "(default: ...)", which stays whole
// on one line.
std::vector<std::string> unitsOf(const std::string& text, std::size_t width) {
  std::vector<std::string> units;
  std::size_t from = 0;
  while (from < text.size()) {
    std::size_t end = std::min(text.find(' ', from), text.size());
    if (text.compare(from, 9, "(default:") == 0) {
      const std::size_t close = text.find(')', from);
      if (close != std::string::npos && close + 1 - from <= width / 2) {
        end = std::min(text.find(' ', close), text.size());
      }
    }
    if (end > from) units.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return units;
}

// `text` in lines of at most `width` characters, broken at spaces; a word
// longer than the width stands on a line of its own.
std::vector<std::string> wrapped(const std::string& text, std::size_t width) {
  std::vector<std::string> lines;
  std::string line;
  for (const std::string& unit : unitsOf(text, width)) {
    if (!line.empty() && line.size() + 1 + unit.size() > width) {
      lines.push_back(line);
      line.clear();
    }
    line += (line.empty() ? "" : " ") + unit;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

}  // namespace

std::string HelpFormatter::make_help(const CLI::App* app, std::string name,
                                     CLI::AppFormatMode mode) const {
  std::size_t widest = 0;
  for (const CLI::Option* option :
       app->get_options([](const CLI::Option* o) { return !o->get_group().empty(); })) {
    widest = std::max(widest, leftColumn(option, option->get_positional()).size());
  }
  for (const CLI::App* verb : app->get_subcommands({})) {
    widest = std::max(widest, 2 + verb->get_display_name().size());
  }
  HelpFormatter sized(*this);
  sized.column_width(std::min(widest + 2, kWidestColumn));
  return sized.CLI::Formatter::make_help(app, std::move(name), mode);
}

std::string HelpFormatter::make_option(const CLI::Option* option, bool positional) const {
  const std::string left = leftColumn(option, positional);
  const std::string indent(column_width_, ' ');
  std::string text;
  if (left.size() + 2 > column_width_) {
    text = left + "\n" + indent;
  } else {
    text = left + std::string(column_width_ - left.size(), ' ');
  }
  const std::vector<std::string> lines =
      wrapped(make_option_desc(option), kLineWidth - column_width_);
  for (std::size_t k = 0; k < lines.size(); ++k) text += (k > 0 ? "\n" + indent : "") + lines[k];
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text + "\n";
}

std::string HelpFormatter::leftColumn(const CLI::Option* option, bool positional) const {
  if (positional && !option->get_option_text().empty()) return "  " + option->get_option_text();
  return "  " + make_option_name(option, positional) +
         (positional ? std::string() : make_option_opts(option));
}

std::string HelpFormatter::make_option_name(const CLI::Option* option, bool positional) const {
  if (positional) return option->get_name(true, false);
  std::string names;
  for (const std::string& letter : option->get_snames()) names += "-" + letter + ",";
  if (!option->get_lnames().empty()) return names + "--" + option->get_lnames().front();
  names.pop_back();
  return names;
}

std::string HelpFormatter::make_option_opts(const CLI::Option* option) const {
  if (!option->get_option_text().empty()) return " " + option->get_option_text();
  if (option->get_type_size() == 0 || option->get_type_name().empty()) return {};
  return " " + get_label(option->get_type_name());
}

std::string HelpFormatter::make_option_desc(const CLI::Option* option) const {
  const std::string& described = option->get_description();
  if (option->get_default_str().empty()) return described;
  return described + " (default: " + option->get_default_str() + ")";
}

}  // namespace sfilter::cli
