#include <array>
#include <cctype>
#include <filesystem>
#include <stdexcept>

#include "engine/vectors/text_formats.h"
#include "engine/vectors/vector_signal.h"

namespace sfilter::vectors {
namespace {

constexpr std::array<std::string_view, 2> kHexExtensions{"hex", "mem"};
constexpr std::array<std::string_view, 1> kPatternExtensions{"txt"};
constexpr std::array<std::string_view, 1> kCExtensions{"h"};
constexpr std::array<std::string_view, 1> kCsvExtensions{"csv"};
constexpr std::array<std::string_view, 1> kMatExtensions{"mat"};

constexpr std::array<VectorFormatEntry, 5> kFormats{{
    {VectorFormat::Hex, "hex", kHexExtensions, "hex text, one frame a line"},
    {VectorFormat::Pattern, "pattern", kPatternExtensions, "a test pattern file"},
    {VectorFormat::CArray, "c", kCExtensions, "a C array"},
    {VectorFormat::Csv, "csv", kCsvExtensions, "CSV, one column a channel"},
    {VectorFormat::Mat, "mat", kMatExtensions, "a MAT v5 file"},
}};

}  // namespace

std::span<const VectorFormatEntry> vectorFormats() { return kFormats; }

const VectorFormatEntry& entryOf(VectorFormat format) {
  for (const VectorFormatEntry& entry : kFormats) {
    if (entry.format == format) return entry;
  }
  return kFormats[0];
}

std::optional<VectorFormat> vectorFormatNamed(std::string_view name) {
  for (const VectorFormatEntry& entry : kFormats) {
    if (entry.name == name) return entry.format;
  }
  return std::nullopt;
}

std::optional<VectorFormat> vectorFormatOfExtension(std::string_view extension) {
  for (const VectorFormatEntry& entry : kFormats) {
    for (const std::string_view known : entry.extensions) {
      if (known == extension) return entry.format;
    }
  }
  return std::nullopt;
}

std::string vectorFormatNames() {
  std::string names;
  for (const VectorFormatEntry& entry : kFormats) {
    if (!names.empty()) names += ", ";
    names += entry.name;
  }
  return names;
}

std::string_view wordTypeName(WordType type) {
  switch (type) {
    case WordType::Int16:
      return "int16";
    case WordType::Int32:
      return "int32";
    case WordType::Binary32:
      break;
  }
  return "binary32";
}

std::optional<WordType> wordTypeNamed(std::string_view name) {
  for (const WordType type : {WordType::Binary32, WordType::Int16, WordType::Int32}) {
    if (wordTypeName(type) == name) return type;
  }
  return std::nullopt;
}

namespace detail {

void requireType(const std::string& name, const ReadOptions& options, WordType holds,
                 std::string_view where) {
  if (options.type && *options.type != holds) {
    throw std::runtime_error(name + ": " + std::string(where) + " says it holds " +
                             std::string(wordTypeName(holds)) + " values, not the " +
                             std::string(wordTypeName(*options.type)) + " asked for");
  }
}

}  // namespace detail

VectorSignal parseVectorText(VectorFormat format, std::string_view text, const std::string& name,
                             const ReadOptions& options) {
  if (options.timeAxis != 0) {
    throw std::runtime_error("--time-axis " + std::to_string(options.timeAxis) + ": " + name +
                             " is " + std::string(entryOf(format).what) +
                             ", which holds frame after frame");
  }
  switch (format) {
    case VectorFormat::Hex:
      return detail::parseHex(text, name, options);
    case VectorFormat::Pattern:
      return detail::parsePattern(text, name, options);
    case VectorFormat::CArray:
      return detail::parseCArray(text, name, options);
    case VectorFormat::Csv:
      return detail::parseCsv(text, name, options);
    case VectorFormat::Mat:
      break;
  }
  throw std::logic_error("a .mat file is not text");
}

bool patternNameSaysInt32(const std::string& path) {
  std::string stem = std::filesystem::path(path).stem().string();
  for (char& c : stem) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return stem.ends_with("_q31") || stem.ends_with("_s32") || stem.ends_with("_u32");
}

void checkWritable(VectorFormat format, std::uint64_t channels, bool complex, WordType type,
                   const std::string& path) {
  if (format == VectorFormat::Pattern && type == WordType::Int32 && !path.empty() &&
      !patternNameSaysInt32(path)) {
    throw std::runtime_error(path + ": a pattern file of int32 words has the W header of "
                             "binary32 ones, and only a name ending in _q31, _s32 or _u32 tells "
                             "them apart; name it so (such as " +
                             std::filesystem::path(path).stem().string() + "_q31.txt)");
  }
  const std::string what(entryOf(format).what);
  if (complex && format != VectorFormat::Mat && format != VectorFormat::Hex) {
    throw std::runtime_error("the signal is complex, and " + what +
                             " holds real values here; write hex text (re:im words), a .mat "
                             "or an .npy file");
  }
  if (format == VectorFormat::Pattern && channels != 1) {
    throw std::runtime_error("the signal has " + std::to_string(channels) +
                             " channels, and a test pattern file holds one; write hex text, "
                             "CSV, a C array or a .mat");
  }
  if (format == VectorFormat::Mat && complex && type != WordType::Binary32) {
    throw std::runtime_error("complex " + std::string(wordTypeName(type)) +
                             " samples: a .mat holds complex single values here");
  }
}

std::string printVectorText(VectorFormat format, const VectorSignal& signal,
                            const WriteOptions& options) {
  checkWritable(format, signal.channels, signal.complex, signal.type);
  switch (format) {
    case VectorFormat::Hex:
      return detail::printHex(signal);
    case VectorFormat::Pattern:
      return detail::printPattern(signal);
    case VectorFormat::CArray:
      return detail::printCArray(signal, options);
    case VectorFormat::Csv:
      return detail::printCsv(signal);
    case VectorFormat::Mat:
      break;
  }
  throw std::logic_error("a .mat file is not text");
}

}  // namespace sfilter::vectors
