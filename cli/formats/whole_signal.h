// A signal file opened as the verbs that take signal files open it, and a
// signal read whole into memory (check-blocks, explain): FILE:NAME names a
// .mat variable or C array (engine/vectors splitVariable), the kind is
// --input-format or the extension (inputKindFor), and --channels goes to
// raw files only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/formats/signal_formats.h"
#include "cli/formats/signal_stream.h"

namespace sfilter::cli {

// NPY int16/int32 arrays read as the integers they hold (SampleType Int16,
// Int32), as the verbs that compare fixed-point outputs take them.
inline constexpr SampleReading kIntegerArrays{.integers = true};

// The kind of `path` (FILE:NAME by FILE): --input-format `choice`, or else
// its extension.
SignalFileKind signalKindOf(const std::string& path, std::string_view choice);
// The same for one of two signals read side by side. Standard input ("-")
// has no extension: it is raw when `channels` are given and no `choice` is,
// else it goes by `other`, the signal it is read beside.
SignalFileKind signalKindOf(const std::string& path, const std::string& other,
                            std::string_view choice, std::optional<std::uint64_t> channels);

// A reader of `path` (FILE:NAME read as the variable NAME of FILE) as
// `kind`; `channels` is taken by raw files and ignored for the others.
std::unique_ptr<SignalReader> openSignalFile(const std::string& path, SignalFileKind kind,
                                             std::optional<std::uint64_t> channels,
                                             std::string_view choice, SampleReading reading = {});

struct WholeSignal {
  SignalLayout layout;
  std::uint64_t frames = 0;
  std::vector<float> values;  // frame-major, pairs when complex
};

// All of `path`, as openSignalFile opens it.
WholeSignal readWholeSignal(const std::string& path, SignalFileKind kind,
                            std::optional<std::uint64_t> channels, std::string_view choice,
                            SampleReading reading = {});

}  // namespace sfilter::cli
