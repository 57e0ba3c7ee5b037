// What the text formats share: their lines with comments taken off, the
// words of a line, integers and bit patterns in hex, decimals rounded to
// binary32 once and counted, and the messages that name a place in a file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/vectors/vector_signal.h"

namespace sfilter::vectors::detail {

struct TextLine {
  std::uint64_t number = 0;  // from 1
  std::string_view text;     // without its comment, trimmed
  std::string_view comment;  // after "//", trimmed (empty if none)
};

// Every line of `text`, "\r\n" taken as "\n"; a "//" starts a comment that
// runs to the end of the line.
std::vector<TextLine> linesOf(std::string_view text);

// The words of `text` split at whitespace (and at commas when `commas`).
std::vector<std::string_view> wordsOf(std::string_view text, bool commas = false);

std::string_view trimmed(std::string_view text);

// "NAME: line 3: ".
std::string at(const std::string& name, std::uint64_t line);
// A word as a message quotes it: "'0x1g'", cut short past 40 characters.
std::string quoted(std::string_view word);

// A word of hex digits, with or without 0x, '_' between digits allowed (as
// $readmemh allows), as a word of `type`: at most 8 digits for binary32 and
// int32, 4 for int16 (sign-extended from bit 15). False when it is not one.
bool hexWord(std::string_view word, WordType type, std::uint32_t& out);
// How `word` fails hexWord, for a message: "is not hex digits", ...
std::string whyNotHexWord(std::string_view word, WordType type);

// A decimal integer word of `type` ("-123", "+7"); false when it is not
// one or lies outside the type's range.
bool decimalInteger(std::string_view word, WordType type, std::int64_t& out);

// Counts values rounded to binary32 and refuses them under --strict.
// Each value is noted before its word is added to `signal`.
class Rounding {
 public:
  Rounding(const std::string& name, const ReadOptions& options, const VectorSignal& signal)
      : name_(name), strict_(options.strict), keep_(options.keepGiven), signal_(signal) {}
  // `given` read as `value`; `where` names its place ("line 3").
  void note(std::string_view given, float value, const std::string& where);
  // A value of `given` wider than binary32 (a float64), `text` how it is shown.
  void noteChanged(const std::string& text, float value, const std::string& where);
  void into(VectorSignal& signal) {
    signal.rounded = count_;
    signal.firstRounded = first_;
    signal.givenTexts = std::move(given_);
  }

 private:
  const std::string& name_;
  bool strict_;
  bool keep_;
  const VectorSignal& signal_;
  std::vector<std::pair<std::uint64_t, std::string>> given_;
  std::uint64_t count_ = 0;
  std::string first_;
};

// A decimal or hexadecimal floating-point number ("0.1", "-2.5e-3",
// "0x1.8p+1"), or "inf", "-inf", "nan" (0x7fc00000), "-nan" (0xffc00000) or
// "nan:0x7fc00001" (a NaN's whole encoding), read as binary32: false when
// it is not one (a bit pattern is not), `why` then saying what was wrong
// when there is more to say. Numbers round once to nearest; the caller
// notes the rounding (Rounding::note).
bool decimalBinary32(std::string_view word, float& out, std::string& why);

// "nan", "-nan", "inf", "-inf", "0.1", "nan:0x7fc00001": the shortest text
// decimalBinary32 reads back to the same word.
std::string decimalText(std::uint32_t word);

// The words of `type` as C or CSV shows an integer: "-123".
std::string integerText(std::uint32_t word);

}  // namespace sfilter::vectors::detail
