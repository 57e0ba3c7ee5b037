#include "cli/verbs/mistyped_names.h"

#include <algorithm>
#include <numeric>

namespace sfilter::cli {
namespace {

// The names help shows: each option's first long name, or its first short one.
std::vector<std::string> shownOptionNames(const CLI::App& app) {
  std::vector<std::string> names;
  for (const CLI::Option* option : app.get_options()) {
    if (option->get_group().empty() || option->get_positional()) continue;
    if (!option->get_lnames().empty()) {
      names.push_back("--" + option->get_lnames().front());
    } else if (!option->get_snames().empty()) {
      names.push_back("-" + option->get_snames().front());
    }
  }
  return names;
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

// The first argument of `app`'s, from `first` on, that looks like an option
// ("--name" or "--name=value") and names none of its options, by its name.
std::optional<std::string> unknownOption(const CLI::App& app, const std::vector<std::string>& args,
                                         std::size_t first) {
  for (std::size_t k = first; k < args.size(); ++k) {
    const std::string& arg = args[k];
    if (arg == "--") break;  // positionals only, from here
    if (!arg.starts_with("--")) continue;
    const std::string name = arg.substr(0, arg.find('='));
    if (app.get_option_no_throw(name) == nullptr) return name;
  }
  return std::nullopt;
}

}  // namespace

std::size_t editDistance(std::string_view from, std::string_view to) {
  // One row of the table at a time: row[j] is the distance from the first
  // i characters of `from` to the first j of `to`.
  std::vector<std::size_t> row(to.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= from.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= to.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (from[i - 1] == to[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[to.size()];
}

std::optional<std::string> nearestName(std::string_view typed,
                                       const std::vector<std::string>& names) {
  const std::size_t allowed = std::max<std::size_t>(2, typed.size() / 3);
  std::optional<std::string> nearest;
  std::size_t best = allowed + 1;
  bool tied = false;
  for (const std::string& name : names) {
    const std::size_t d = editDistance(typed, name);
    if (d < best) {
      best = d;
      nearest = name;
      tied = false;
    } else if (d == best) {
      tied = true;
    }
  }
  if (nearest && !tied) return nearest;
  std::optional<std::string> extended;
  for (const std::string& name : names) {
    if (typed.size() < 3 || !name.starts_with(typed)) continue;
    if (extended) return std::nullopt;
    extended = name;
  }
  return extended;
}

std::optional<std::string> mistypedNameMessage(const CLI::App& program,
                                               const std::vector<std::string>& args) {
  const std::vector<const CLI::App*> verbs = program.get_subcommands({});
  std::vector<std::string> verbNames;
  for (const CLI::App* verb : verbs) verbNames.push_back(verb->get_name());
  // The verb is the first argument that is not an option.
  const auto word = std::find_if(args.begin(), args.end(),
                                 [](const std::string& arg) { return !arg.starts_with("-"); });
  const std::size_t verbAt = static_cast<std::size_t>(word - args.begin());
  const std::optional<std::string> programOption = unknownOption(program, {args.begin(), word}, 0);
  const auto didYouMean = [](const std::optional<std::string>& name) {
    return name ? "; did you mean " + *name + "?" : std::string();
  };
  if (programOption) {
    return "sfilter has no option " + *programOption +
           didYouMean(nearestName(*programOption, shownOptionNames(program)));
  }
  if (word == args.end()) return std::nullopt;
  const auto verb = std::find(verbNames.begin(), verbNames.end(), *word);
  if (verb == verbNames.end()) {
    if (const std::optional<std::string> meant = nearestName(*word, verbNames)) {
      return "'" + *word + "' is not a verb; did you mean '" + *meant + "'?";
    }
    return "'" + *word + "' is not a verb (the verbs: " + joined(verbNames) + ")";
  }
  const CLI::App& chosen = *verbs[static_cast<std::size_t>(verb - verbNames.begin())];
  const std::optional<std::string> option = unknownOption(chosen, args, verbAt + 1);
  if (!option) return std::nullopt;
  return "sfilter " + chosen.get_name() + " has no option " + *option +
         didYouMean(nearestName(*option, shownOptionNames(chosen)));
}

}  // namespace sfilter::cli
