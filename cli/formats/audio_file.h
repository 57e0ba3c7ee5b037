// Audio files through libsndfile: any format it reads, as binary32 frames
// (integer samples scaled to [-1, 1)), and the formats of audio_formats.h
// for writing. Files are read and written through libsndfile's virtual I/O,
// so every byte passes the program's own file operations and every error,
// those libsndfile would not report (a failed write while a FLAC is being
// finished, say), is seen. Streams (pipes, FIFOs, devices) are handed to
// libsndfile as descriptors, for the formats it can stream; a FLAC stream
// goes through the virtual I/O too, which keeps the header as first sent.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/files/output_file.h"
#include "cli/formats/audio_formats.h"
#include "cli/formats/signal_stream.h"

struct sf_private_tag;

namespace sfilter::cli {

struct CloseSoundFile {
  void operator()(sf_private_tag* file) const;
};
using SoundFilePtr = std::unique_ptr<sf_private_tag, CloseSoundFile>;

// The virtual I/O's state: a position, and the first error, which
// libsndfile sees only as a short count.
struct VirtualFile {
  files::InputFile* input = nullptr;
  files::OutputFile* output = nullptr;
  std::uint64_t position = 0;
  std::uint64_t length = 0;
  // An output that is a stream: bytes go out once, in order, and what the
  // encoder writes again over bytes already sent is not sent.
  bool stream = false;
  std::string error;
};

// With `strict`, samples stored wider than binary32 holds (32-bit integers,
// doubles) are read as doubles, and the first that rounding to binary32
// would change stops the read with an error naming it.
//
// With `integers`, PCM 16-bit and 32-bit samples are read as the integers
// the file stores (SampleType Int16, Int32), never scaled.
class AudioReader : public SignalReader {
 public:
  explicit AudioReader(std::unique_ptr<files::InputFile> file, bool strict = false,
                       bool integers = false);
  const SignalLayout& layout() const override { return layout_; }
  std::uint64_t read(std::uint64_t frames, std::span<float> out) override;

 private:
  std::uint64_t readChecked(std::int64_t wanted, std::span<float> out);

  std::unique_ptr<files::InputFile> file_;
  VirtualFile io_;
  SoundFilePtr sound_;
  SignalLayout layout_;
  bool checkRounding_ = false;
  std::uint64_t framesRead_ = 0;
  std::vector<double> wide_;
  std::vector<short> narrow_;  // a block of 16-bit integers
  std::vector<int> integers_;  // a block of 32-bit integers
};

// Float and double subtypes keep every value as it is. The others hold
// only [-1, 1]: each sample beyond (or NaN, written as 0) is clipped here,
// explicitly, and counted; none ever wraps around. With clipIsAnError, such
// a sample throws instead. Integer PCM samples are quantised here too, and
// those stored as another value than the binary32 output are counted.
// Integer `sample`s (Int16 into PCM 16-bit, Int32 into PCM 32-bit) are
// written as they are, never scaled. `frames`, the frames to come when
// known, sets aside the file's room for them (OutputFile::reserve).
class AudioWriter : public SignalWriter {
 public:
  AudioWriter(std::unique_ptr<files::OutputFile> file, const AudioEncoding& encoding,
              std::uint64_t channels, int sampleRate, SampleType sample = SampleType::Binary32,
              std::optional<std::uint64_t> frames = std::nullopt);
  void write(std::span<const float> frames) override;
  void finish() override;
  std::uint64_t clippedSamples() const override { return clipped_; }
  std::uint64_t quantisedSamples() const override { return quantised_; }

 private:
  // The block as the integers a PCM file stores, counting what changes.
  std::span<const std::int32_t> quantise(std::span<const float> frames);
  void failIfError(const std::string& what);
  // Sample `index` of the block being written, `value`, would be clipped.
  [[noreturn]] void refuseToClip(std::size_t index, float value) const;

  std::unique_ptr<files::OutputFile> file_;
  VirtualFile io_;
  SoundFilePtr sound_;
  std::uint64_t channels_;
  AudioEncoding encoding_;
  SampleType sample_;
  std::uint64_t frames_ = 0;
  std::uint64_t clipped_ = 0;
  std::uint64_t quantised_ = 0;
  std::vector<float> scratch_;
  std::vector<std::int32_t> integers_;
};

}  // namespace sfilter::cli
