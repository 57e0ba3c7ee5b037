// Signals in NPY files, float32 or complex64, streamed a block at a time:
// a 1-d (frames,) array is one channel, a 2-d (frames, channels) array one
// column per channel, in either element order (a stream, which cannot be
// read out of order, in C order only). Outputs are 2-d, C order; the header
// holds the frame count, so a stream output needs it known from the start.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "cli/files/input_file.h"
#include "cli/files/output_file.h"
#include "cli/formats/signal_stream.h"
#include "npy/npy.h"

namespace sfilter::cli {

class NpyReader : public SignalReader {
 public:
  explicit NpyReader(std::unique_ptr<files::InputFile> file);
  const SignalLayout& layout() const override { return layout_; }
  std::uint64_t read(std::uint64_t frames, std::span<float> out) override;

 private:
  std::unique_ptr<files::InputFile> file_;
  npy::Header header_;
  SignalLayout layout_;
  std::uint64_t position_ = 0;      // the next frame
  std::vector<std::byte> scratch_;  // one channel's block, for Fortran order
};

class NpyWriter : public SignalWriter {
 public:
  // A seekable file gets its frame count at the end; a stream needs `frames`.
  NpyWriter(std::unique_ptr<files::OutputFile> file, std::uint64_t channels, bool complex,
            std::optional<std::uint64_t> frames);
  void write(std::span<const float> frames) override;
  void finish() override;

 private:
  std::unique_ptr<files::OutputFile> file_;
  npy::DType dtype_;
  std::uint64_t channels_;
  std::uint64_t floatsPerFrame_;
  std::optional<std::uint64_t> announced_;  // in the header already
  std::size_t headerSize_ = 0;
  std::uint64_t frames_ = 0;
};

}  // namespace sfilter::cli
