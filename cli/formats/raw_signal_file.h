// Headerless signals: frame-major little-endian binary32 (or int16, int32
// integers), the channel count given by the user. Real only. Read from a file or a stream (the frame
// count is then unknown until the end) and written to either.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/files/output_file.h"
#include "cli/formats/signal_stream.h"

namespace sfilter::cli {

class RawReader : public SignalReader {
 public:
  RawReader(std::unique_ptr<files::InputFile> file, std::uint64_t channels,
            SampleType sample = SampleType::Binary32);
  const SignalLayout& layout() const override { return layout_; }
  std::uint64_t read(std::uint64_t frames, std::span<float> out) override;

 private:
  std::unique_ptr<files::InputFile> file_;
  SignalLayout layout_;
  std::vector<std::int16_t> narrow_;  // an int16 block as the file holds it
};

class RawWriter : public SignalWriter {
 public:
  explicit RawWriter(std::unique_ptr<files::OutputFile> file,
                     SampleType sample = SampleType::Binary32)
      : file_(std::move(file)), sample_(sample) {}
  void write(std::span<const float> frames) override;
  void finish() override { file_->finish(); }

 private:
  std::unique_ptr<files::OutputFile> file_;
  SampleType sample_;
};

}  // namespace sfilter::cli
