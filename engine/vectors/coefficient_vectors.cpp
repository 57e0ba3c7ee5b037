#include "engine/vectors/coefficient_vectors.h"

#include <bit>
#include <cctype>
#include <filesystem>
#include <map>
#include <stdexcept>

#include "engine/files/file_operations.h"
#include "engine/files/input_file.h"
#include "engine/text/binary32_text.h"
#include "engine/text/text_limits.h"
#include "engine/vectors/vector_files.h"
#include "engine/vectors/vector_lines.h"

namespace sfilter::vectors {
namespace {

std::string lowerExtension(const std::string& path) {
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

// A pattern file starts with a width letter line and a count line.
bool startsAsPattern(std::string_view text) {
  std::vector<std::string_view> first;
  for (const detail::TextLine& line : detail::linesOf(text.substr(0, 4096))) {
    if (!line.text.empty()) first.push_back(line.text);
    if (first.size() == 2) break;
  }
  if (first.size() < 2 || first[0].size() != 1) return false;
  if (std::string_view("WHDBwhdb").find(first[0][0]) == std::string_view::npos) return false;
  for (const char c : first[1]) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

VectorSignal readForCoefficients(const std::string& given, std::string_view preferred,
                                 const char* what) {
  const NamedPath named = splitVariable(given);
  const VectorFormat format = *coefficientFileFormat(given);
  ReadOptions options;
  options.variable = named.variable;
  options.preferred = std::string(preferred);
  options.keepGiven = true;
  files::InputFile file(named.path);
  VectorSignal signal = readVectorFile(format, file, options);
  if (signal.type != WordType::Binary32) {
    throw std::runtime_error(named.path + ": holds " + std::string(wordTypeName(signal.type)) +
                             " values; " + what + " are binary32 values (floating point)");
  }
  return signal;
}

// The words [first, first + count) as a list, each given as its decimal
// text, or else as its bit pattern.
CoefficientList listOf(const VectorSignal& signal, std::uint64_t first, std::uint64_t count) {
  std::map<std::uint64_t, std::string> given(signal.givenTexts.begin(),
                                             signal.givenTexts.end());
  CoefficientList list;
  list.complex = signal.complex;
  const std::uint64_t step = signal.complex ? 2 : 1;
  for (std::uint64_t k = first; k < first + count; ++k) {
    const auto part = [&](std::uint64_t index, std::vector<float>& values,
                          std::vector<std::string>& texts) {
      const float value = std::bit_cast<float>(signal.words[index]);
      values.push_back(value);
      const auto text = given.find(index);
      texts.push_back(text != given.end() ? text->second : bitPattern(value));
    };
    part(k * step, list.real, list.givenReal);
    if (signal.complex) part(k * step + 1, list.imag, list.givenImag);
  }
  return list;
}

}  // namespace

std::optional<VectorFormat> coefficientFileFormat(const std::string& path) {
  const NamedPath named = splitVariable(path);
  const std::string extension = lowerExtension(named.path);
  if (extension == "txt") {
    // Coefficient text stays coefficient text; only a pattern header says otherwise.
    std::string start;
    try {
      start = files::readWholeFile(named.path, named.path, kMostTextFileBytes);
    } catch (const std::exception&) {
      return std::nullopt;  // the text reader says what is wrong with the file
    }
    return startsAsPattern(start) ? std::optional(VectorFormat::Pattern) : std::nullopt;
  }
  return vectorFormatOfExtension(extension);
}

CoefficientList readCoefficientVectors(const std::string& path, std::string_view preferred) {
  const VectorSignal signal = readForCoefficients(path, preferred, "coefficients");
  if (signal.channels != 1 && signal.frames != 1) {
    throw std::runtime_error(splitVariable(path).path + ": holds " + std::to_string(signal.frames) +
                             " frames x " + std::to_string(signal.channels) +
                             " channels; expected one list of coefficients (one column or one "
                             "row)");
  }
  return listOf(signal, 0, signal.frames * signal.channels);
}

std::vector<Section> readSectionVectors(const std::string& path) {
  const VectorSignal signal = readForCoefficients(path, "sos", "sections");
  const std::uint64_t values = signal.frames * signal.channels;
  const bool rows = signal.channels == 6;
  if (!rows && !(signal.channels == 1 && values % 6 == 0 && values > 0)) {
    throw std::runtime_error(splitVariable(path).path + ": holds " +
                             std::to_string(signal.frames) + " frames x " +
                             std::to_string(signal.channels) +
                             " channels; expected sections as rows of six (b0 b1 b2 a0 a1 a2) "
                             "or one list of whole sixes");
  }
  std::vector<Section> sections;
  for (std::uint64_t s = 0; s < values / 6; ++s) {
    sections.push_back(Section{listOf(signal, 6 * s, 3), listOf(signal, 6 * s + 3, 3)});
  }
  return sections;
}

}  // namespace sfilter::vectors
