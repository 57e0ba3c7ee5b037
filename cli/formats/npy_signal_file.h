// Signals in NPY files, float32 or complex64, streamed a block at a time:
// a 1-d (frames,) array is one channel, a 2-d (frames, channels) array one
// column per channel, in either element order. Outputs are 2-d, C order.
#pragma once

#include <filesystem>

#include "npy/npy.h"
#include "cli/formats/signal_stream.h"

namespace sfilter::cli {

class NpyReader : public SignalReader {
 public:
  explicit NpyReader(const std::filesystem::path& path);
  const SignalLayout& layout() const override { return layout_; }
  std::uint64_t read(std::uint64_t frames, std::span<float> out) override;

 private:
  npy::StreamReader stream_;
  SignalLayout layout_;
};

class NpyWriter : public SignalWriter {
 public:
  NpyWriter(const std::filesystem::path& path, std::uint64_t channels, bool complex);
  void write(std::span<const float> frames) override;
  void finish() override { stream_.finish(); }

 private:
  npy::StreamWriter stream_;
};

}  // namespace sfilter::cli
