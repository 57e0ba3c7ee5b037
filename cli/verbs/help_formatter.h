// The layout of every help text: each option's description starts on the
// option's own line and wraps at 80 columns, the default after it
// ("Frames per plug-in call (default: 4096)"), instead of CLI11's layout,
// which puts the value's type and default between the name and the
// description and so pushes descriptions onto the next line.
#pragma once

#include <CLI/CLI.hpp>
#include <string>

namespace sfilter::cli {

class HelpFormatter : public CLI::Formatter {
 public:
  // The left column as narrow as this app's names allow, up to kWidestColumn.
  std::string make_help(const CLI::App* app, std::string name,
                        CLI::AppFormatMode mode) const override;
  std::string make_option(const CLI::Option* option, bool positional) const override;
  // The short names and the first long one: an option's later long names
  // are old spellings, kept working for scripts but not shown.
  std::string make_option_name(const CLI::Option* option, bool positional) const override;
  // Only the value's name (" N", " FILE"): no type, default or exclusions.
  std::string make_option_opts(const CLI::Option* option) const override;
  // The description, then the default CLI11 holds for the option, if any.
  std::string make_option_desc(const CLI::Option* option) const override;

  static constexpr std::size_t kLineWidth = 80;
  // Beyond this, an option's names stand on a line of their own.
  static constexpr std::size_t kWidestColumn = 30;

 private:
  // "  --block N"; a positional by its value's name, when it has one
  // ("  IN0.npy [IN1.npy ...]").
  std::string leftColumn(const CLI::Option* option, bool positional) const;
};

}  // namespace sfilter::cli
