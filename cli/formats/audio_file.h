// Audio files through libsndfile: any format it reads, as binary32 frames
// (integer samples scaled to [-1, 1)), and the formats of audio_formats.h
// for writing.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/formats/audio_formats.h"
#include "cli/formats/signal_stream.h"

struct sf_private_tag;

namespace sfilter::cli {

struct CloseSoundFile {
  void operator()(sf_private_tag* file) const;
};
using SoundFilePtr = std::unique_ptr<sf_private_tag, CloseSoundFile>;

// With `strict`, samples stored wider than binary32 holds (32-bit integers,
// doubles) are read as doubles, and the first that rounding to binary32
// would change stops the read with an error naming it.
class AudioReader : public SignalReader {
 public:
  explicit AudioReader(const std::filesystem::path& path, bool strict = false);
  const SignalLayout& layout() const override { return layout_; }
  std::uint64_t read(std::uint64_t frames, std::span<float> out) override;

 private:
  std::uint64_t readChecked(std::int64_t wanted, std::span<float> out);

  std::string name_;
  SoundFilePtr file_;
  SignalLayout layout_;
  bool checkRounding_ = false;
  std::uint64_t framesRead_ = 0;
  std::vector<double> wide_;
};

// Float and double subtypes keep every value as it is. The others hold
// only [-1, 1]: each sample beyond (or NaN, written as 0) is clipped here,
// explicitly, and counted; none ever wraps around.
class AudioWriter : public SignalWriter {
 public:
  // `name` is the file's name in messages (`path` may be a temporary).
  AudioWriter(const std::filesystem::path& path, std::string name, const AudioEncoding& encoding,
              std::uint64_t channels, int sampleRate);
  void write(std::span<const float> frames) override;
  void finish() override;
  std::uint64_t clippedSamples() const override { return clipped_; }

 private:
  std::string name_;
  SoundFilePtr file_;
  std::uint64_t channels_;
  bool clips_;
  std::uint64_t clipped_ = 0;
  std::vector<float> scratch_;
};

}  // namespace sfilter::cli
