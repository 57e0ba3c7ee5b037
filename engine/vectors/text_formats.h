// The parser and printer of each text format, one file each; the
// dispatch (vector_formats.cpp) is their only caller.
#pragma once

#include <string>
#include <string_view>

#include "engine/vectors/vector_signal.h"

namespace sfilter::vectors::detail {

VectorSignal parseHex(std::string_view text, const std::string& name, const ReadOptions& options);
std::string printHex(const VectorSignal& signal);

VectorSignal parsePattern(std::string_view text, const std::string& name,
                          const ReadOptions& options);
std::string printPattern(const VectorSignal& signal);

VectorSignal parseCArray(std::string_view text, const std::string& name,
                         const ReadOptions& options);
std::string printCArray(const VectorSignal& signal, const WriteOptions& options);

VectorSignal parseCsv(std::string_view text, const std::string& name, const ReadOptions& options);
std::string printCsv(const VectorSignal& signal);

// A type given for a file that says its own must be that one.
void requireType(const std::string& name, const ReadOptions& options, WordType holds,
                 std::string_view where);

}  // namespace sfilter::vectors::detail
