#include "cli/formats/signal_formats.h"

#include <cctype>
#include <stdexcept>

#include "cli/formats/audio_file.h"
#include "cli/formats/npy_signal_file.h"
#include "cli/formats/raw_signal_file.h"

namespace sfilter::cli {
namespace {

std::string extensionOf(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool isRawExtension(std::string_view extension) { return extension == "raw" || extension == "f32"; }

}  // namespace

SignalFileKind inputKindFor(const std::filesystem::path& path, std::string_view choice) {
  if (choice == "audio") return SignalFileKind::Audio;
  if (choice == "npy") return SignalFileKind::Npy;
  if (choice == "raw") return SignalFileKind::Raw;
  if (!choice.empty()) {
    throw std::runtime_error("--input-format '" + std::string(choice) +
                             "' is not one of audio, npy, raw");
  }
  const std::string extension = extensionOf(path);
  if (extension == "npy") return SignalFileKind::Npy;
  if (isRawExtension(extension)) return SignalFileKind::Raw;
  return SignalFileKind::Audio;
}

std::unique_ptr<SignalReader> openSignalReader(SignalFileKind kind,
                                               const std::filesystem::path& path,
                                               std::optional<std::uint64_t> rawChannels,
                                               bool strict) {
  if (kind == SignalFileKind::Raw) {
    if (!rawChannels) {
      throw std::runtime_error(path.string() +
                               ": a raw file does not say its channel count; give --channels");
    }
    return std::make_unique<RawReader>(path, *rawChannels);
  }
  if (rawChannels) {
    throw std::runtime_error("--channels is for raw input; " + path.string() +
                             " says its own channel count");
  }
  if (kind == SignalFileKind::Npy) return std::make_unique<NpyReader>(path);
  return std::make_unique<AudioReader>(path, strict);
}

OutputPlan planOutput(const std::filesystem::path& path, std::string_view format,
                      std::string_view subtype, std::uint64_t channels, bool complex,
                      int sampleRate) {
  std::string chosen(format);
  if (chosen.empty()) {
    const std::string extension = extensionOf(path);
    if (extension == "npy") {
      chosen = "npy";
    } else if (isRawExtension(extension)) {
      chosen = "raw";
    } else if (const auto container = audioContainerForExtension(extension)) {
      chosen = *container;
    } else {
      throw std::runtime_error("cannot tell the output format from the name " + path.string() +
                               "; name it with --format (npy, raw, " + audioContainerNames() + ")");
    }
  }
  OutputPlan plan;
  plan.channels = channels;
  plan.complex = complex;
  plan.sampleRate = sampleRate;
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
                               audioContainerNames());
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
  if (plan.kind == SignalFileKind::Audio) {
    plan.audio =
        chooseAudioEncoding(chosen, subtype.empty() ? "float" : subtype, channels, sampleRate);
    plan.description = plan.audio.description;
  }
  return plan;
}

std::unique_ptr<SignalWriter> openSignalWriter(const OutputPlan& plan,
                                               const std::filesystem::path& path,
                                               const std::string& name) {
  switch (plan.kind) {
    case SignalFileKind::Npy:
      return std::make_unique<NpyWriter>(path, plan.channels, plan.complex);
    case SignalFileKind::Raw:
      return std::make_unique<RawWriter>(path, name);
    case SignalFileKind::Audio:
      break;
  }
  return std::make_unique<AudioWriter>(path, name, plan.audio, plan.channels, plan.sampleRate);
}

}  // namespace sfilter::cli
