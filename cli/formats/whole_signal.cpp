#include "cli/formats/whole_signal.h"

#include <span>

#include "engine/files/input_file.h"
#include "engine/vectors/vector_files.h"

namespace sfilter::cli {
namespace {

constexpr std::uint64_t kReadFrames = 65536;

}  // namespace

SignalFileKind signalKindOf(const std::string& path, std::string_view choice) {
  return inputKindFor(vectors::splitVariable(path).path, choice);
}

SignalFileKind signalKindOf(const std::string& path, const std::string& other,
                            std::string_view choice, std::optional<std::uint64_t> channels) {
  if (path == "-" && choice.empty() && channels) return SignalFileKind::Raw;
  return signalKindOf(path == "-" ? other : path, choice);
}

std::unique_ptr<SignalReader> openSignalFile(const std::string& path, SignalFileKind kind,
                                             std::optional<std::uint64_t> channels,
                                             std::string_view choice, SampleReading reading) {
  const vectors::NamedPath named = vectors::splitVariable(path);
  return openSignalReader(kind, std::make_unique<files::InputFile>(named.path),
                          kind == SignalFileKind::Raw ? channels : std::nullopt, false, 0, choice,
                          named.variable, reading);
}

WholeSignal readWholeSignal(const std::string& path, SignalFileKind kind,
                            std::optional<std::uint64_t> channels, std::string_view choice,
                            SampleReading reading) {
  const std::unique_ptr<SignalReader> reader = openSignalFile(path, kind, channels, choice, reading);
  WholeSignal signal;
  signal.layout = reader->layout();
  const std::uint64_t width = signal.layout.floatsPerFrame();
  for (;;) {
    const std::size_t at = signal.values.size();
    signal.values.resize(at + kReadFrames * width);
    const std::uint64_t got = reader->read(kReadFrames, std::span(signal.values).subspan(at));
    signal.values.resize(at + got * width);
    signal.frames += got;
    if (got == 0) break;
  }
  return signal;
}

}  // namespace sfilter::cli
