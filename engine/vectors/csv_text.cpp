// CSV: one row a frame, one column a channel, with or without a header row
// (a first row of which no field is a number). Binary32 values are decimals read
// exactly and rounded once to nearest, or bit patterns (0x3dcccccd) taken
// as they are; inf, -inf, nan and -nan are spelled so, and any other NaN as
// nan: and its bit pattern (nan:0x7fc00001), since no decimal holds a
// payload. Written as the shortest decimal that reads back to the same
// bits. Integer signals (read when asked for int16 or int32) are decimal
// integers.
#include <bit>
#include <stdexcept>

#include "engine/text/binary32_text.h"
#include "engine/vectors/text_formats.h"
#include "engine/vectors/vector_lines.h"

namespace sfilter::vectors::detail {
namespace {

std::vector<std::string_view> fieldsOf(std::string_view row) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = row.find(',', start);
    fields.push_back(trimmed(row.substr(start, comma - start)));
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return fields;
}

bool isValue(std::string_view field, WordType type) {
  std::int64_t integer = 0;
  float value = 0;
  std::string why;
  return type == WordType::Binary32 ? decimalBinary32(field, value, why) ||
                                          readBinary32(field).form == Binary32Form::BitPattern
                                    : decimalInteger(field, type, integer);
}

std::uint32_t fieldWord(std::string_view field, WordType type, const std::string& where,
                        Rounding& rounding) {
  if (type != WordType::Binary32) {
    std::int64_t integer = 0;
    if (decimalInteger(field, type, integer)) {
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(integer));
    }
    throw std::runtime_error(where + quoted(field) + " is not an " +
                             std::string(wordTypeName(type)) + " value (expected an integer " +
                             (type == WordType::Int16 ? "from -32768 to 32767)"
                                                      : "from -2147483648 to 2147483647)"));
  }
  const Binary32Reading pattern = readBinary32(field);
  if (pattern.status == Binary32Reading::Status::Ok && pattern.form == Binary32Form::BitPattern) {
    return std::bit_cast<std::uint32_t>(pattern.value);
  }
  float value = 0;
  std::string why;
  if (!decimalBinary32(field, value, why)) {
    throw std::runtime_error(where + quoted(field) +
                             " is not a number (expected a decimal such as 0.02, inf, nan, "
                             "nan:0x7fc00001 or a bit pattern 0x3ca3d70a)" +
                             (why.empty() ? "" : "; " + why));
  }
  rounding.note(field, value, where.substr(0, where.size() - 2));
  return std::bit_cast<std::uint32_t>(value);
}

}  // namespace

VectorSignal parseCsv(std::string_view text, const std::string& name, const ReadOptions& options) {
  VectorSignal signal;
  signal.type = options.type.value_or(WordType::Binary32);
  Rounding rounding(name, options, signal);
  std::uint64_t number = 0;
  bool first = true;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    const std::string_view row = trimmed(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    ++number;
    if (row.empty()) continue;
    const std::vector<std::string_view> fields = fieldsOf(row);
    if (first) {
      first = false;
      signal.channels = fields.size();
      // A header names every column; a row of numbers with a fault in it
      // is a faulty row, never taken for a header.
      bool header = true;
      for (const std::string_view field : fields) header = header && !isValue(field, signal.type);
      if (header) continue;
    }
    if (fields.size() != signal.channels) {
      throw std::runtime_error(at(name, number) + "holds " + std::to_string(fields.size()) +
                               " fields; expected " + std::to_string(signal.channels) +
                               ", one a channel, as the first row");
    }
    for (std::size_t c = 0; c < fields.size(); ++c) {
      const std::string where =
          "line " + std::to_string(number) + ", field " + std::to_string(c + 1) + ": ";
      try {
        signal.words.push_back(fieldWord(fields[c], signal.type, where, rounding));
      } catch (const std::runtime_error& error) {
        if (std::string_view(error.what()).starts_with(name + ": ")) throw;  // --strict's own
        throw std::runtime_error(name + ": " + error.what());
      }
    }
    ++signal.frames;
  }
  if (signal.frames == 0) throw std::runtime_error(name + ": holds no rows of values");
  rounding.into(signal);
  return signal;
}

std::string printCsv(const VectorSignal& signal) {
  std::string text;
  for (std::uint64_t f = 0; f < signal.frames; ++f) {
    for (std::uint64_t c = 0; c < signal.channels; ++c) {
      const std::uint32_t word = signal.words[f * signal.channels + c];
      if (c > 0) text += ',';
      text += signal.type == WordType::Binary32 ? decimalText(word) : integerText(word);
    }
    text += '\n';
  }
  return text;
}

}  // namespace sfilter::vectors::detail
