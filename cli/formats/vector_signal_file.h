// The test-vector files of engine/vectors (hex text, pattern files, C
// arrays, CSV, .mat) as signal streams: read whole when opened, served a
// block at a time; written a block at a time, printed whole at finish().
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "engine/files/input_file.h"
#include "engine/files/output_file.h"
#include "engine/vectors/vector_signal.h"
#include "cli/formats/signal_stream.h"

namespace sfilter::cli {

vectors::WordType wordTypeOf(SampleType sample);
SampleType sampleTypeOf(vectors::WordType type);

class VectorReader final : public SignalReader {
 public:
  VectorReader(std::unique_ptr<files::InputFile> file, vectors::VectorFormat format,
               const vectors::ReadOptions& options);
  const SignalLayout& layout() const override { return layout_; }
  std::uint64_t read(std::uint64_t frames, std::span<float> out) override;
  std::uint64_t roundedSamples() const override { return signal_.rounded; }
  const std::string& firstRoundedSample() const override { return signal_.firstRounded; }

 private:
  vectors::VectorSignal signal_;
  SignalLayout layout_;
  std::uint64_t next_ = 0;  // the next frame served
};

class VectorWriter final : public SignalWriter {
 public:
  // `besidePath`: where a .mat's scratch file goes (the output's path).
  VectorWriter(std::unique_ptr<files::OutputFile> file, vectors::VectorFormat format,
               std::uint64_t channels, bool complex, SampleType sample,
               const vectors::WriteOptions& options, std::string besidePath);
  void write(std::span<const float> frames) override;
  void finish() override;

 private:
  std::unique_ptr<files::OutputFile> file_;
  vectors::VectorFormat format_;
  vectors::VectorSignal signal_;
  vectors::WriteOptions options_;
  std::string besidePath_;
};

}  // namespace sfilter::cli
