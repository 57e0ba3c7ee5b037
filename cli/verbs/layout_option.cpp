#include "cli/verbs/layout_option.h"

#include <cstdio>
#include <stdexcept>

#include "engine/profiles/coefficient_layouts.h"

namespace sfilter::cli {

void LayoutOption::addTo(CLI::App& verb, const CoefficientOptions& coefficients) {
  std::string names;
  for (const CoefficientLayout& layout : coefficientLayouts()) {
    names += (names.empty() ? "" : ", ") + std::string(layout.name);
  }
  CLI::Option* layout =
      verb.add_option("--layout", name_,
                      "Coefficients in a firmware layout instead: a profile's name, or "
                      "audio-weaver (" + names + ")")
          ->option_text("NAME")
          ->check(CLI::Validator(
              [](std::string& text) -> std::string {
                try {
                  layoutNamed(text);
                  return {};
                } catch (const std::invalid_argument& error) {
                  return error.what();
                }
              },
              "NAME"));
  for (CLI::Option* other :
       {coefficients.b(), coefficients.bFile(), coefficients.sos(), coefficients.sosFile()}) {
    layout->excludes(other);
  }
  CLI::Option* values =
      verb.add_option("--layout-values", valuesText_, "The --layout values, stage after stage")
          ->option_text("LIST")
          ->needs(layout);
  verb.add_option("--layout-file", fileName_, "The --layout values from a text or NPY file (read row by row)")
      ->option_text("FILE")
      ->needs(layout)
      ->excludes(values);
  postShiftOption_ = verb.add_option("--post-shift", postShift_,
                                     "postShift of the fixed-point layouts and profiles "
                                     "(default: 0 for --layout; else the smallest that fits)")
                         ->option_text("P")
                         ->check(CLI::Range(0, 31));
}

std::optional<std::int32_t> LayoutOption::postShift() const {
  if (postShiftOption_ == nullptr || postShiftOption_->count() == 0) return std::nullopt;
  return postShift_;
}

std::vector<double> LayoutOption::sos() const {
  const CoefficientLayout& layout = layoutNamed(name_);
  if (valuesText_.empty() && fileName_.empty()) {
    throw std::invalid_argument("--layout " + name_ +
                                " takes its values from --layout-values or --layout-file");
  }
  std::vector<double> values;
  if (!fileName_.empty()) {
    values = readLayoutFile(layout, fileName_);
  } else {
    try {
      values = parseLayoutText(layout, valuesText_);
    } catch (const std::invalid_argument& error) {
      throw std::invalid_argument("--layout-values: " + std::string(error.what()));
    }
  }
  return sosOfLayout(layout, values, postShift().value_or(0));
}

std::vector<Section> LayoutOption::sections() const {
  const std::vector<double> rows = sos();
  std::vector<Section> sections;
  for (std::size_t r = 0; r < rows.size(); r += 6) {
    Section section;
    for (int k = 0; k < 6; ++k) {
      CoefficientList& list = k < 3 ? section.b : section.a;
      char given[48];
      std::snprintf(given, sizeof given, "%a", rows[r + k]);
      list.real.push_back(static_cast<float>(rows[r + k]));
      list.givenReal.emplace_back(given);
    }
    sections.push_back(std::move(section));
  }
  return sections;
}

std::vector<std::string> LayoutOption::files() const {
  if (fileName_.empty()) return {};
  return {fileName_};
}

std::vector<double> sosOfSections(const std::vector<Section>& sections) {
  std::vector<double> rows;
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const std::string where = sections.size() > 1 ? "section " + std::to_string(s) + ": " : "";
    for (const CoefficientList* list : {&sections[s].b, &sections[s].a}) {
      const char* name = list == &sections[s].b ? "b" : "a";
      if (list->complex) {
        throw std::invalid_argument(where + name + " is complex; the profiles run real filters");
      }
      if (list->size() > 3) {
        throw std::invalid_argument(where + name + " has " + std::to_string(list->size()) +
                                    " values; the profiles run second-order sections (at most "
                                    "3; give a cascade with --sos)");
      }
      for (std::size_t k = 0; k < 3; ++k) rows.push_back(k < list->size() ? list->real[k] : 0.0);
    }
  }
  return rows;
}

}  // namespace sfilter::cli
