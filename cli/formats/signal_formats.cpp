#include "cli/formats/signal_formats.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

#include "cli/formats/audio_file.h"
#include "cli/formats/npy_signal_file.h"
#include "cli/formats/raw_signal_file.h"
#include "cli/formats/vector_signal_file.h"

namespace sfilter::cli {
namespace {

std::string extensionOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool isRawExtension(std::string_view extension) { return extension == "raw" || extension == "f32"; }

constexpr std::pair<vectors::VectorFormat, SignalFileKind> kVectorKinds[] = {
    {vectors::VectorFormat::Hex, SignalFileKind::Hex},
    {vectors::VectorFormat::Pattern, SignalFileKind::Pattern},
    {vectors::VectorFormat::CArray, SignalFileKind::CArray},
    {vectors::VectorFormat::Csv, SignalFileKind::Csv},
    {vectors::VectorFormat::Mat, SignalFileKind::Mat},
};

SignalFileKind kindOf(vectors::VectorFormat format) {
  for (const auto& [vector, kind] : kVectorKinds) {
    if (vector == format) return kind;
  }
  return SignalFileKind::Audio;
}

// "hex:int16" as ("hex", int16); the type is for test-vector formats only.
struct FormatChoice {
  std::string name;
  std::optional<vectors::WordType> type;
};

FormatChoice parseChoice(std::string_view choice, std::string_view option) {
  const std::size_t colon = choice.find(':');
  FormatChoice parsed{std::string(choice.substr(0, colon)), std::nullopt};
  if (colon == std::string_view::npos) return parsed;
  const std::string_view type = choice.substr(colon + 1);
  parsed.type = vectors::wordTypeNamed(type);
  if (!parsed.type) {
    throw std::runtime_error(std::string(option) + " '" + std::string(choice) + "': '" +
                             std::string(type) + "' is not one of binary32, int16, int32");
  }
  if (!vectors::vectorFormatNamed(parsed.name)) {
    throw std::runtime_error(std::string(option) + " '" + std::string(choice) +
                             "': a word type is named for the test-vector formats (" +
                             vectors::vectorFormatNames() + ") only");
  }
  return parsed;
}

// A C identifier (and MATLAB variable name) from a file's stem: "signal"
// for a stem that makes none.
std::string variableOf(const std::filesystem::path& path) {
  std::string name = path.stem().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])) || path == "-") {
    return "signal";
  }
  return name;
}

bool standardOutputIsAFile() {
  struct stat status {};
  return ::fstat(STDOUT_FILENO, &status) == 0 && S_ISREG(status.st_mode);
}

}  // namespace

std::optional<vectors::VectorFormat> vectorFormatOf(SignalFileKind kind) {
  for (const auto& [vector, known] : kVectorKinds) {
    if (known == kind) return vector;
  }
  return std::nullopt;
}

std::string signalFormatNames() { return "audio, npy, raw, " + vectors::vectorFormatNames(); }

std::string inputFormatFault(std::string_view choice) {
  try {
    inputKindFor("", choice);
  } catch (const std::runtime_error& error) {
    return error.what();
  }
  return {};
}

SignalFileKind inputKindFor(const std::filesystem::path& path, std::string_view choice) {
  const FormatChoice chosen = parseChoice(choice, "--input-format");
  if (chosen.name == "audio") return SignalFileKind::Audio;
  if (chosen.name == "npy") return SignalFileKind::Npy;
  if (chosen.name == "raw") return SignalFileKind::Raw;
  if (const auto vector = vectors::vectorFormatNamed(chosen.name)) return kindOf(*vector);
  if (!choice.empty()) {
    throw std::runtime_error("--input-format '" + std::string(choice) + "' is not one of " +
                             signalFormatNames());
  }
  const std::string extension = extensionOf(path);
  if (extension == "npy") return SignalFileKind::Npy;
  if (isRawExtension(extension)) return SignalFileKind::Raw;
  if (const auto vector = vectors::vectorFormatOfExtension(extension)) return kindOf(*vector);
  return SignalFileKind::Audio;
}

std::unique_ptr<SignalReader> openSignalReader(SignalFileKind kind,
                                               std::unique_ptr<files::InputFile> file,
                                               std::optional<std::uint64_t> rawChannels,
                                               bool strict, int timeAxis,
                                               std::string_view choice,
                                               const std::string& variable,
                                               SampleReading reading) {
  if (const auto vector = vectorFormatOf(kind)) {
    if (rawChannels) {
      throw std::runtime_error("--channels is for raw input; " + file->name() +
                               " says its own channel count");
    }
    if (timeAxis != 0 && kind != SignalFileKind::Mat) {
      throw std::runtime_error("--time-axis " + std::to_string(timeAxis) +
                               " is for NPY and .mat inputs; " + file->name() + " is " +
                               std::string(vectors::entryOf(*vector).what) +
                               ", which holds frame after frame");
    }
    vectors::ReadOptions options;
    options.type = parseChoice(choice, "--input-format").type;
    options.variable = variable;
    options.strict = strict;
    options.timeAxis = timeAxis;
    return std::make_unique<VectorReader>(std::move(file), *vector, options);
  }
  if (timeAxis != 0 && kind != SignalFileKind::Npy) {
    throw std::runtime_error("--time-axis " + std::to_string(timeAxis) +
                             " is for NPY and .mat inputs; " + file->name() + " is " +
                             (kind == SignalFileKind::Raw ? "raw" : "audio") +
                             ", which holds frame after frame");
  }
  if (kind == SignalFileKind::Raw) {
    if (!rawChannels) {
      throw std::runtime_error(file->name() +
                               ": a raw file does not say its channel count; give --channels");
    }
    return std::make_unique<RawReader>(std::move(file), *rawChannels, reading.raw);
  }
  if (rawChannels) {
    throw std::runtime_error("--channels is for raw input; " + file->name() +
                             " says its own channel count");
  }
  if (kind == SignalFileKind::Npy) {
    return std::make_unique<NpyReader>(std::move(file), timeAxis, strict, reading.integers);
  }
  return std::make_unique<AudioReader>(std::move(file), strict, reading.pcmIntegers);
}

OutputPlan planOutput(const std::filesystem::path& path, std::string_view format,
                      std::string_view subtype, std::uint64_t channels, bool complex,
                      int sampleRate, std::optional<std::uint64_t> frames, bool streamed,
                      const AudioTags* input) {
  const FormatChoice choice = parseChoice(format, "--format");
  std::string chosen = choice.name;
  if (chosen.empty()) {
    const std::string extension = extensionOf(path);
    if (extension == "npy") {
      chosen = "npy";
    } else if (isRawExtension(extension)) {
      chosen = "raw";
    } else if (const auto vector = vectors::vectorFormatOfExtension(extension)) {
      chosen = vectors::entryOf(*vector).name;
    } else if (const auto container = audioContainerForExtension(extension)) {
      chosen = *container;
    } else {
      const std::string what = path == "-" ? "standard output"
                                            : "the name " + path.string();
      throw std::runtime_error("cannot tell the output format from " + what +
                               "; name it with --format (npy, raw, " +
                               vectors::vectorFormatNames() + ", " + audioContainerNames() + ")");
    }
  }
  OutputPlan plan;
  plan.channels = channels;
  plan.complex = complex;
  plan.sampleRate = sampleRate;
  plan.frames = frames;
  if (const auto vector = vectors::vectorFormatNamed(chosen)) {
    if (!subtype.empty()) {
      throw std::runtime_error("--subtype is for audio outputs; " + chosen +
                               " files hold 32-bit words (name int16 or int32 as --format " +
                               chosen + ":int16)");
    }
    const std::string where = path == "-" ? "standard output" : path.string();
    if (*vector == vectors::VectorFormat::Mat && streamed) {
      throw std::runtime_error(where + " is a stream (a pipe, a FIFO or a device), and a .mat "
                               "is made in a file beside its target first; write a file");
    }
    vectors::checkWritable(*vector, channels, complex,
                           choice.type.value_or(vectors::WordType::Binary32));
    plan.kind = kindOf(*vector);
    plan.path = path.string();
    plan.variable = variableOf(path);
    if (choice.type) plan.namedSample = sampleTypeOf(*choice.type);
    plan.description = std::string(vectors::entryOf(*vector).what);
    if (*vector == vectors::VectorFormat::Mat || *vector == vectors::VectorFormat::CArray) {
      plan.description += " named " + plan.variable;
    }
    return plan;
  }
  if (chosen == "npy" || chosen == "raw") {
    if (!subtype.empty()) {
      throw std::runtime_error("--subtype is for audio outputs; " + chosen +
                               " files hold float32 samples (complex64 in NPY)");
    }
    plan.kind = chosen == "npy" ? SignalFileKind::Npy : SignalFileKind::Raw;
    plan.description =
        chosen == "npy" ? (complex ? "NPY complex64" : "NPY float32") : "raw float32";
  } else {
    plan.kind = SignalFileKind::Audio;
    if (!isAudioContainer(chosen)) {
      throw std::runtime_error("--format '" + chosen + "' is not one of npy, raw, " +
                               vectors::vectorFormatNames() + ", " + audioContainerNames());
    }
  }
  if (complex && plan.kind != SignalFileKind::Npy) {
    throw std::runtime_error(
        "the filtered signal is complex (a complex signal or coefficients), "
        "and " +
        chosen +
        " files hold only real samples; write it to an "
        ".npy file (complex64)");
  }
  const std::string where = path == "-" ? "standard output" : path.string();
  if (plan.kind == SignalFileKind::Audio) {
    if (streamed && !isStreamableAudio(chosen)) {
      const std::string header = "their header, written first, holds the length, known only at "
                                 "the end. ";
      // A redirection (> out.wav) makes standard output a file, but one the
      // program writes as it writes every standard output: in order, never
      // going back, and never staged.
      if (path == "-" && standardOutputIsAFile()) {
        throw std::runtime_error(
            "standard output is a regular file (redirected to one), written as a stream, in "
            "order; " + chosen + " files cannot be written so: " + header +
            "Give the file's name as OUTPUT instead of '-', or choose --format au, flac or ogg");
      }
      throw std::runtime_error(where + " is a stream (a pipe, a FIFO or a device), and " + chosen +
                               " files cannot be written to one: " + header +
                               "Write a file, or choose --format au, flac or ogg");
    }
    std::string why;
    const std::string takes = subtype.empty() ? defaultSubtype(chosen, channels, sampleRate, why)
                                              : std::string(subtype);
    plan.audio = chooseAudioEncoding(chosen, takes, channels, sampleRate);
    fitAudioLength(plan.audio, chosen, channels, frames);
    if (input != nullptr) carryAudioTags(plan.audio, *input);
    plan.description = plan.audio.description;
    if (subtype.empty() && !why.empty()) plan.description += "; " + why;
  }
  if (plan.kind == SignalFileKind::Npy && streamed && !frames) {
    throw std::runtime_error(where + " is a stream (a pipe, a FIFO or a device), and an NPY "
                             "header, written first, holds the frame count, which this input "
                             "does not give ahead (it is a stream too). Write a file, or "
                             "choose --format raw");
  }
  return plan;
}

std::unique_ptr<SignalWriter> openSignalWriter(const OutputPlan& plan,
                                               std::unique_ptr<files::OutputFile> file) {
  if (const auto vector = vectorFormatOf(plan.kind)) {
    if (plan.namedSample && *plan.namedSample != plan.sample) {
      throw std::runtime_error(
          "--format " + std::string(vectors::entryOf(*vector).name) + ":" +
          std::string(vectors::wordTypeName(wordTypeOf(*plan.namedSample))) +
          " stores " + std::string(vectors::wordTypeName(wordTypeOf(*plan.namedSample))) +
          " words, and the signal written holds " +
          std::string(vectors::wordTypeName(wordTypeOf(plan.sample))) +
          " ones; name the signal's type, or none");
    }
    vectors::WriteOptions options;
    options.variable = plan.variable;
    options.channelsFirst = plan.channelsFirst;
    return std::make_unique<VectorWriter>(std::move(file), *vector, plan.channels, plan.complex,
                                          plan.sample, options, plan.path);
  }
  switch (plan.kind) {
    case SignalFileKind::Npy:
      return std::make_unique<NpyWriter>(std::move(file), plan.channels, plan.complex,
                                         plan.frames, plan.channelsFirst, plan.sample);
    case SignalFileKind::Raw: {
      const std::uint64_t floats = plan.complex ? 2 * plan.channels : plan.channels;
      if (const auto bytes = plan.frames ? signalBytes(*plan.frames, floats, 0) : std::nullopt) {
        file->reserve(*bytes);
      }
      return std::make_unique<RawWriter>(std::move(file), plan.sample);
    }
    default:
      break;
  }
  return std::make_unique<AudioWriter>(std::move(file), plan.audio, plan.channels,
                                       plan.sampleRate, plan.sample, plan.frames);
}

}  // namespace sfilter::cli
