// What to say when a command line names a verb or an option that does not
// exist: what was typed and, when one is near, the name meant.
#pragma once

#include <CLI/CLI.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sfilter::cli {

// The number of single-character insertions, deletions and substitutions
// that turn `from` into `to`.
std::size_t editDistance(std::string_view from, std::string_view to);

// The name `typed` most likely meant: the nearest by edit distance, when it
// is at most 2 away (a third of the name's length, for long names) and no
// other is as near; else the one name that starts with `typed`, if only one
// does; else none.
std::optional<std::string> nearestName(std::string_view typed,
                                       const std::vector<std::string>& names);

// For a command line CLI11 refused, the one-line message that says better
// what went wrong, when the cause is a word that is not a verb ("'filtr' is
// not a verb; did you mean 'filter'?") or an option the verb does not have
// ("sfilter filter has no option --thread; did you mean --threads?"); none
// when neither is. `args` are the arguments after the program's name.
std::optional<std::string> mistypedNameMessage(const CLI::App& program,
                                               const std::vector<std::string>& args);

}  // namespace sfilter::cli
