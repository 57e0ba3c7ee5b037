#include "cli/formats/vector_signal_file.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

#include "engine/text/text_limits.h"
#include "engine/vectors/vector_files.h"

namespace sfilter::cli {

vectors::WordType wordTypeOf(SampleType sample) {
  switch (sample) {
    case SampleType::Int16:
      return vectors::WordType::Int16;
    case SampleType::Int32:
      return vectors::WordType::Int32;
    case SampleType::Binary32:
      break;
  }
  return vectors::WordType::Binary32;
}

SampleType sampleTypeOf(vectors::WordType type) {
  switch (type) {
    case vectors::WordType::Int16:
      return SampleType::Int16;
    case vectors::WordType::Int32:
      return SampleType::Int32;
    case vectors::WordType::Binary32:
      break;
  }
  return SampleType::Binary32;
}

VectorReader::VectorReader(std::unique_ptr<files::InputFile> file, vectors::VectorFormat format,
                           const vectors::ReadOptions& options)
    : signal_(vectors::readVectorFile(format, *file, options)) {
  layout_.channels = signal_.channels;
  layout_.complex = signal_.complex;
  layout_.sample = sampleTypeOf(signal_.type);
  layout_.frames = signal_.frames;
}

std::uint64_t VectorReader::read(std::uint64_t frames, std::span<float> out) {
  const std::uint64_t perFrame = signal_.floatsPerFrame();
  if (perFrame == 0) return 0;
  const std::uint64_t count =
      std::min({frames, out.size() / perFrame, signal_.frames - next_});
  const std::uint32_t* from = signal_.words.data() + next_ * perFrame;
  for (std::uint64_t k = 0; k < count * perFrame; ++k) out[k] = std::bit_cast<float>(from[k]);
  next_ += count;
  return count;
}

VectorWriter::VectorWriter(std::unique_ptr<files::OutputFile> file, vectors::VectorFormat format,
                           std::uint64_t channels, bool complex, SampleType sample,
                           const vectors::WriteOptions& options, std::string besidePath)
    : file_(std::move(file)), format_(format), options_(options),
      besidePath_(std::move(besidePath)) {
  vectors::checkWritable(format, channels, complex, wordTypeOf(sample), besidePath_);
  signal_.channels = channels;
  signal_.complex = complex;
  signal_.type = wordTypeOf(sample);
}

void VectorWriter::write(std::span<const float> frames) {
  // Held whole until finish(): as much as a test-vector file is read back.
  constexpr std::uint64_t kMostWords = kMostTextFileBytes / sizeof(float);
  if (signal_.words.size() + frames.size() > kMostWords) {
    throw std::runtime_error(file_->name() + ": a test-vector file (" +
                             std::string(vectors::entryOf(format_).what) + ") holds at most " +
                             std::to_string(kMostWords) +
                             " values here; write a signal that long as .npy or raw");
  }
  for (const float word : frames) signal_.words.push_back(std::bit_cast<std::uint32_t>(word));
  const std::uint64_t perFrame = signal_.floatsPerFrame();
  signal_.frames = perFrame == 0 ? 0 : signal_.words.size() / perFrame;
}

void VectorWriter::finish() {
  vectors::writeVectorFile(format_, signal_, *file_, besidePath_, options_);
}

}  // namespace sfilter::cli
