// A whole signal as the test-vector files of firmware and FPGA work hold
// it: hex text ($readmemh), the pattern files of an embedded DSP test
// framework, C arrays, CSV and MAT v5. Test vectors are small, so a file is
// read or printed whole, in memory; the text formats are refused past
// kMostTextFileBytes, a .mat past the same size.
//
// Every value is kept as its 32-bit word: a binary32 value's encoding (NaN
// payloads and the sign of zero included), or a two's-complement integer
// (an int16 sign-extended), never converted. Values given in decimal are
// rounded to binary32 once, to nearest, and counted.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sfilter::vectors {

// How a word is read: the command line's SampleType, below the front ends.
enum class WordType { Binary32, Int16, Int32 };

enum class VectorFormat { Hex, Pattern, CArray, Csv, Mat };

// The one table of the formats' names and the extensions that tell them.
struct VectorFormatEntry {
  VectorFormat format;
  std::string_view name;                         // as --format names it
  std::span<const std::string_view> extensions;  // lower case, without the dot
  std::string_view what;                         // for messages and help
};
std::span<const VectorFormatEntry> vectorFormats();
const VectorFormatEntry& entryOf(VectorFormat format);
std::optional<VectorFormat> vectorFormatNamed(std::string_view name);
std::optional<VectorFormat> vectorFormatOfExtension(std::string_view extension);
// "hex, pattern, c, csv, mat".
std::string vectorFormatNames();

std::string_view wordTypeName(WordType type);  // "binary32", "int16", "int32"
std::optional<WordType> wordTypeNamed(std::string_view name);

struct VectorSignal {
  std::uint64_t frames = 0;
  std::uint64_t channels = 0;
  bool complex = false;
  WordType type = WordType::Binary32;
  // Frame-major: frame f, channel c at f * floatsPerFrame() + c, a complex
  // sample as (real, imaginary).
  std::vector<std::uint32_t> words;
  // Values that rounding to binary32 changed, and the first of them
  // ("line 3: 0.1 became 0.100000001"; empty if none).
  std::uint64_t rounded = 0;
  std::string firstRounded;
  // With ReadOptions::keepGiven, the index and text of each word given in
  // decimal (the others are given by their bits).
  std::vector<std::pair<std::uint64_t, std::string>> givenTexts;

  std::uint64_t floatsPerFrame() const { return complex ? 2 * channels : channels; }
};

struct ReadOptions {
  // For the formats whose files do not say (hex, CSV): binary32 unless given.
  // For the others, a type given must be the one the file holds.
  std::optional<WordType> type;
  // The variable of a .mat or the array of a C header; empty: the file's
  // only one (a .mat's or header's several are refused, naming them).
  std::string variable;
  // A value rounding to binary32 would change stops the read.
  bool strict = false;
  // .mat only: 0, rows are frames; 1, rows are channels.
  int timeAxis = 0;
  // Keep the text of every rounded value (givenTexts), for the short
  // lists that report each (coefficients).
  bool keepGiven = false;
  // Without `variable`, the one taken when a .mat or header holds several.
  std::string preferred;
};

struct WriteOptions {
  // The variable or array written; empty: "signal".
  std::string variable;
  // .mat only: store the matrix as channels x frames.
  bool channelsFirst = false;
};

// `name` is what messages call the file. Errors (std::runtime_error) name
// the file, the line or field, what it held and what was expected.
VectorSignal parseVectorText(VectorFormat format, std::string_view text, const std::string& name,
                             const ReadOptions& options);
// The text of a text format (not Mat). Throws when the format cannot hold
// the signal (complex samples in a pattern file, several channels in a
// pattern file, ...).
std::string printVectorText(VectorFormat format, const VectorSignal& signal,
                            const WriteOptions& options);

// Throws, before anything is written, when `format` cannot hold a signal of
// this shape and type: the same refusals as printVectorText, without the
// samples. With `path`, also when the name would not tell the type back: a
// pattern file of int32 words is told from a binary32 one (both W) only by
// a name ending in _q31, _s32 or _u32.
void checkWritable(VectorFormat format, std::uint64_t channels, bool complex, WordType type,
                   const std::string& path = {});

// Whether a pattern file's name says it holds int32 words (_q31, _s32, _u32).
bool patternNameSaysInt32(const std::string& path);

}  // namespace sfilter::vectors
