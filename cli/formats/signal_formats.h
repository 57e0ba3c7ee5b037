// Which file format a signal is read from or written to: named by an
// option, or else told by the file's extension.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "engine/files/input_file.h"
#include "engine/files/output_file.h"
#include "engine/vectors/vector_signal.h"
#include "cli/formats/audio_formats.h"
#include "cli/formats/signal_stream.h"

namespace sfilter::cli {

enum class SignalFileKind { Audio, Npy, Raw, Hex, Pattern, CArray, Csv, Mat };

// The test-vector format of a kind (engine/vectors), if it is one.
std::optional<vectors::VectorFormat> vectorFormatOf(SignalFileKind kind);

// `choice` is "audio", "npy", "raw", a test-vector format ("hex", "pattern",
// "c", "csv", "mat", each optionally with ":int16", ":int32" or
// ":binary32", the type of the words a hex or CSV file does not say), or
// empty to go by the extension: .npy is NPY, .raw and .f32 raw, .hex and
// .mem hex text, .txt a pattern file, .h a C array, .csv CSV, .mat MAT v5,
// anything else audio (libsndfile then recognises the format from the
// file's contents).
SignalFileKind inputKindFor(const std::filesystem::path& path, std::string_view choice);

// "audio, npy, raw, hex, pattern, c, csv, mat".
std::string signalFormatNames();

// What is wrong with an --input-format value, for the option's check
// (empty when nothing is).
std::string inputFormatFault(std::string_view choice);

// The --input-format help line of the verbs that read signals.
inline constexpr const char* kInputFormatHelp =
    "audio, npy, raw, hex, pattern, c, csv or mat; hex and csv take :int16 or :int32 for "
    "integer words (default: by extension)";

// `rawChannels` is required for raw input and refused for the others,
// whose files say how many channels they hold.
// With `strict`, a sample the file holds more exactly than binary32 does
// stops the read (raw files hold binary32 already). `timeAxis` is NPY's
// (0: rows are frames; 1: rows are channels); 1 is refused for the others,
// whose frames always follow one another.
// `timeAxis` 1 is taken by .mat inputs too. `choice` is the --input-format
// given (for the word type of hex and CSV files), `variable` the .mat
// variable or C array named after the file (FILE:NAME; vector_files.h).
// How integer samples are read: `integers` keeps NPY int16/int32 arrays
// and `pcmIntegers` 16/32-bit PCM audio as integers (SampleType Int16,
// Int32), never scaled, in place of binary32 values; `raw` is what a raw
// file's words are.
struct SampleReading {
  bool integers = false;
  bool pcmIntegers = false;
  SampleType raw = SampleType::Binary32;
};
std::unique_ptr<SignalReader> openSignalReader(SignalFileKind kind,
                                               std::unique_ptr<files::InputFile> file,
                                               std::optional<std::uint64_t> rawChannels,
                                               bool strict = false, int timeAxis = 0,
                                               std::string_view choice = {},
                                               const std::string& variable = {},
                                               SampleReading reading = {});

struct OutputPlan {
  SignalFileKind kind = SignalFileKind::Audio;
  AudioEncoding audio;  // audio outputs only
  std::uint64_t channels = 0;
  bool complex = false;
  SampleType sample = SampleType::Binary32;
  int sampleRate = 0;
  std::optional<std::uint64_t> frames;  // when known before the first block
  bool channelsFirst = false;           // NPY and .mat only: shape (channels, frames)
  std::string description;              // "wav, float", "NPY complex64", ...
  // Test-vector outputs: where the file goes (a .mat's scratch file goes
  // beside it), the .mat variable or C array's name (the file's stem), and
  // the word type --format named (FORMAT:TYPE), which the signal's must be.
  std::string path;
  std::string variable;
  std::optional<SampleType> namedSample;
};

// `format` is "npy", "raw", a test-vector format (optionally FORMAT:TYPE),
// an audio container (wav, flac, ...), or empty to
// go by the extension; `subtype` is for audio outputs only (default float).
// `frames` is the input's length when known; `streamed`, whether the
// output is a stream (standard output, a FIFO, a device), written front to
// back. Throws, before anything is written, when the format cannot hold the
// signal: complex samples in audio or raw files, a subtype or channel count
// the container does not take, a length beyond its limit, a format that
// needs to go back to its header written to a stream. An audio output is
// float unless `subtype` names another (see defaultSubtype); of an audio
// input (`input`), it takes on the strings and the channel map.
OutputPlan planOutput(const std::filesystem::path& path, std::string_view format,
                      std::string_view subtype, std::uint64_t channels, bool complex,
                      int sampleRate, std::optional<std::uint64_t> frames, bool streamed,
                      const AudioTags* input = nullptr);

std::unique_ptr<SignalWriter> openSignalWriter(const OutputPlan& plan,
                                               std::unique_ptr<files::OutputFile> file);

}  // namespace sfilter::cli
