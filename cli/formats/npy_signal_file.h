// Signals in NPY files, streamed a block at a time. A 1-d (frames,) array
// is one channel; a 2-d array is (frames, channels), one column per
// channel, or with the time axis 1 (channels, frames), one row per channel,
// as SciPy filters along the last axis. Either element order is read (a
// stream, which cannot be read out of order, only where the frames follow
// one another). float32 and complex64 are read as they are; other numbers
// are converted to binary32 (see npy_signal_file.cpp). Outputs are 2-d in
// the input's axes, their frames one after another: (frames, channels) in
// C order, or (channels, frames) in Fortran order; the header holds the
// frame count, so a stream output needs it known from the start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/files/output_file.h"
#include "cli/formats/signal_stream.h"
#include "npy/npy.h"

namespace sfilter::cli {

class NpyReader : public SignalReader {
 public:
  // `timeAxis` is 0 (rows are frames) or 1 (rows are channels). With
  // `strict`, the first value that binary32 would change stops the read.
  // With `integers`, int16 and int32 arrays are read as integers
  // (SampleType Int16, Int32) rather than converted.
  explicit NpyReader(std::unique_ptr<files::InputFile> file, int timeAxis = 0,
                     bool strict = false, bool integers = false);
  const SignalLayout& layout() const override { return layout_; }
  std::uint64_t read(std::uint64_t frames, std::span<float> out) override;
  std::uint64_t roundedSamples() const override { return rounded_; }
  const std::string& firstRoundedSample() const override { return firstRounded_; }
  std::string layoutWarning() const override;

 private:
  // The block's `values` file values (native order) in `bytes` into `out`.
  void convert(std::span<const std::byte> bytes, std::span<float> out);
  // Records value `index` of the block, `was`, which became `became`.
  void noteRounded(std::uint64_t index, const std::string& was, float became);

  std::unique_ptr<files::InputFile> file_;
  npy::Header header_;
  SignalLayout layout_;
  int timeAxis_;
  bool strict_;
  bool channelMajor_ = false;       // one channel's frames after another in the file
  std::uint64_t position_ = 0;      // the next frame
  std::vector<std::byte> scratch_;  // one channel's block, when channel-major
  std::vector<std::byte> wide_;     // a block of values to convert
  std::uint64_t rounded_ = 0;
  std::string firstRounded_;
};

class NpyWriter : public SignalWriter {
 public:
  // A seekable file gets its frame count at the end; a stream needs `frames`.
  // `channelsFirst` writes the shape (channels, frames), in Fortran order.
  // Integer `sample`s are written as int16 or int32 arrays.
  NpyWriter(std::unique_ptr<files::OutputFile> file, std::uint64_t channels, bool complex,
            std::optional<std::uint64_t> frames, bool channelsFirst = false,
            SampleType sample = SampleType::Binary32);
  void write(std::span<const float> frames) override;
  void finish() override;

 private:
  std::unique_ptr<files::OutputFile> file_;
  npy::DType dtype_;
  SampleType sample_;
  std::uint64_t channels_;
  std::uint64_t floatsPerFrame_;
  bool channelsFirst_;
  std::optional<std::uint64_t> announced_;  // in the header already
  std::size_t headerSize_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace sfilter::cli
