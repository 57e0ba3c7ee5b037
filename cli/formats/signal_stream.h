// A multichannel signal read or written a block of frames at a time, in
// whatever file format holds it. Frames are frame-major 32-bit words: frame
// f, channel c at f * channels + c; a complex sample is two words (real,
// then imaginary), so a complex frame holds 2 * channels words.
#pragma once

#include <bit>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sfilter::cli {

// What an audio file says besides its samples, in libsndfile's codes; an
// output takes it on where its format holds it.
struct AudioTags {
  int subtype = 0;                                   // SF_FORMAT_PCM_16, SF_FORMAT_FLOAT, ...
  std::vector<std::pair<int, std::string>> strings;  // SF_STR_TITLE, SF_STR_COMMENT, ...
  std::vector<int> channelMap;                       // SF_CHANNEL_MAP_* per channel, if any
};

// How a frame's 32-bit words are read. Binary32 words are IEEE single
// values. Int16 and Int32 words are two's-complement integers (an int16
// sign-extended to 32 bits) carried in the same float buffers by bit
// pattern and never converted: the fixed-point filters take them as they
// are, and a comparison counts their differences in least significant bits.
enum class SampleType { Binary32, Int16, Int32 };

inline std::int32_t integerOfWord(float word) { return std::bit_cast<std::int32_t>(word); }
inline float wordOfInteger(std::int32_t value) { return std::bit_cast<float>(value); }

struct SignalLayout {
  std::uint64_t channels = 0;
  bool complex = false;
  SampleType sample = SampleType::Binary32;
  std::optional<std::uint64_t> frames;  // when the file says
  std::optional<int> sampleRate;        // audio files only
  std::optional<AudioTags> audioTags;   // audio files only

  std::uint64_t floatsPerFrame() const { return complex ? 2 * channels : channels; }
};

// The bytes of `frames` frames of `floatsPerFrame` binary32 values behind a
// header of `headerBytes`; nothing when they pass 64 bits.
inline std::optional<std::uint64_t> signalBytes(std::uint64_t frames, std::uint64_t floatsPerFrame,
                                                std::uint64_t headerBytes) {
  std::uint64_t floats = 0, bytes = 0, total = 0;
  if (__builtin_mul_overflow(frames, floatsPerFrame, &floats) ||
      __builtin_mul_overflow(floats, sizeof(float), &bytes) ||
      __builtin_add_overflow(bytes, headerBytes, &total)) {
    return std::nullopt;
  }
  return total;
}

class SignalReader {
 public:
  virtual ~SignalReader() = default;
  virtual const SignalLayout& layout() const = 0;
  // Up to `frames` frames into `out`; returns how many, 0 at the end.
  virtual std::uint64_t read(std::uint64_t frames, std::span<float> out) = 0;
  // Values read so far that converting to binary32 changed, and the first
  // of them ("frame 3, channel 0: 0.1 became 0.100000001"; empty if none).
  virtual std::uint64_t roundedSamples() const { return 0; }
  virtual const std::string& firstRoundedSample() const {
    static const std::string none;
    return none;
  }
  // A doubt about how the file was read, for a warning (empty if none).
  virtual std::string layoutWarning() const { return {}; }
};

class SignalWriter {
 public:
  virtual ~SignalWriter() = default;
  // Whole frames of the layout the writer was opened for.
  virtual void write(std::span<const float> frames) = 0;
  // Completes the file; without it the file is incomplete.
  virtual void finish() = 0;
  // Samples that had to be clipped to fit the file's sample format.
  virtual std::uint64_t clippedSamples() const { return 0; }
  // Samples stored as another value than the one written (the clipped
  // among them); none for formats that hold binary32 or wider.
  virtual std::uint64_t quantisedSamples() const { return 0; }
};

}  // namespace sfilter::cli
