#include "cli/verbs/coefficient_options.h"

#include <stdexcept>

#include "engine/vectors/coefficient_vectors.h"
#include "engine/vectors/vector_files.h"

namespace sfilter::cli {
namespace {

// A validator that runs `parse` on the text and gives its complaint, if any.
template <typename Parse>
CLI::Validator parsedBy(Parse parse, const char* name) {
  return CLI::Validator(
      [parse](std::string& text) -> std::string {
        try {
          parse(text);
          return {};
        } catch (const std::invalid_argument& error) {
          return error.what();
        }
      },
      name);
}

// A file of a test-vector format (hex, C array, CSV, .mat, pattern file)
// or else coefficient text or NPY; `preferred` names the variable taken
// from a .mat or header holding several.
CoefficientList coefficientsFrom(const std::string& text, const std::string& file,
                                 std::string_view preferred) {
  if (file.empty()) return parseCoefficientText(text);
  if (vectors::coefficientFileFormat(file)) return vectors::readCoefficientVectors(file, preferred);
  return readCoefficientFile(file);
}

}  // namespace

void CoefficientOptions::addTo(CLI::App& verb, const CoefficientHelp& help) {
  b_ = verb.add_option("--b", bText_, "Numerator coefficients b[0], b[1], ...")
           ->option_text("LIST")
           ->check(parsedBy(parseCoefficientText, "LIST"));
  bFile_ = verb.add_option("--b-file", bFileName_, help.bFile)->option_text("FILE")->excludes(b_);
  CLI::Option* a = verb.add_option("--a", aText_, help.a)
                       ->option_text("LIST")
                       ->check(parsedBy(parseCoefficientText, "LIST"));
  CLI::Option* aFile =
      verb.add_option("--a-file", aFileName_, help.aFile)->option_text("FILE")->excludes(a);
  sos_ = verb.add_option("--sos", sosText_, "Second-order sections b0,b1,b2,a0,a1,a2;...")
             ->option_text("SECTIONS")
             ->check(parsedBy(parseSectionText, "SECTIONS"))
             ->excludes(b_)
             ->excludes(bFile_)
             ->excludes(a)
             ->excludes(aFile);
  sosFile_ = verb.add_option("--sos-file", sosFileName_, "Sections from a text or NPY (sections, 6) file, or rows of six in hex, C, CSV, .mat or pattern files")
                 ->option_text("FILE")
                 ->excludes(sos_)
                 ->excludes(b_)
                 ->excludes(bFile_)
                 ->excludes(a)
                 ->excludes(aFile);
}

std::vector<Section> CoefficientOptions::sections() const {
  if (!sosText_.empty()) return parseSectionText(sosText_);
  if (!sosFileName_.empty()) {
    return vectors::coefficientFileFormat(sosFileName_) ? vectors::readSectionVectors(sosFileName_)
                                                        : readSectionFile(sosFileName_);
  }
  return {Section{coefficientsFrom(bText_, bFileName_, "b"),
                  coefficientsFrom(aText_, aFileName_, "a")}};
}

std::vector<std::string> CoefficientOptions::files() const {
  std::vector<std::string> named;
  for (const std::string& file : {bFileName_, aFileName_, sosFileName_}) {
    if (!file.empty()) named.push_back(vectors::splitVariable(file).path);
  }
  return named;
}

CLI::RequiredError noCoefficientsGiven() {
  return CLI::RequiredError("--b or --b-file (the numerator coefficients), or --sos or --sos-file");
}

}  // namespace sfilter::cli
