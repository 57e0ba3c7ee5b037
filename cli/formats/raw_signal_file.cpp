#include "cli/formats/raw_signal_file.h"

#include <algorithm>
#include <bit>
#include <stdexcept>
#include <vector>

#include "engine/calls/checked_size.h"

namespace sfilter::cli {
namespace {

// The file's byte order is little-endian; swap where the machine's is not.
void toLittleEndian(std::span<float> values) {
  if constexpr (std::endian::native == std::endian::big) {
    for (float& v : values)
      v = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
  }
}

}  // namespace

std::uint64_t wordBytes(SampleType sample) { return sample == SampleType::Int16 ? 2 : 4; }

const char* sampleWord(SampleType sample) {
  return sample == SampleType::Int16 ? " x 2 bytes" : " x 4 bytes";
}

RawReader::RawReader(std::unique_ptr<files::InputFile> file, std::uint64_t channels,
                     SampleType sample)
    : file_(std::move(file)) {
  const std::uint64_t frameBytes =
      checkedProduct(channels, wordBytes(sample), "a raw frame's bytes");
  layout_.channels = channels;
  layout_.sample = sample;
  if (const auto bytes = file_->size()) {
    if (*bytes % frameBytes != 0) {
      throw std::runtime_error(file_->name() + ": " + std::to_string(*bytes) +
                               " bytes are not a whole number of frames of " +
                               std::to_string(channels) + " channel(s)" + sampleWord(sample));
    }
    layout_.frames = *bytes / frameBytes;
  }
}

std::uint64_t RawReader::read(std::uint64_t frames, std::span<float> out) {
  const std::uint64_t count = std::min(frames, out.size() / layout_.channels);
  const std::size_t word = wordBytes(layout_.sample);
  const std::size_t bytes = count * layout_.channels * word;
  if (layout_.sample == SampleType::Int16) narrow_.resize(count * layout_.channels);
  const std::size_t got = file_->read(layout_.sample == SampleType::Int16
                                          ? std::as_writable_bytes(std::span(narrow_)).first(bytes)
                                          : std::as_writable_bytes(out).first(bytes));
  const std::size_t frameBytes = layout_.channels * word;
  if (got % frameBytes != 0) {
    throw std::runtime_error(file_->name() + ": ends within a frame (" + std::to_string(got % frameBytes) +
                             " of its " + std::to_string(frameBytes) + " bytes)");
  }
  if (layout_.sample == SampleType::Int16) {
    // Each int16 sign-extended into its word.
    for (std::size_t i = 0; i < got / 2; ++i) {
      std::int16_t v = narrow_[i];
      if constexpr (std::endian::native == std::endian::big) v = static_cast<std::int16_t>(__builtin_bswap16(static_cast<std::uint16_t>(v)));
      out[i] = wordOfInteger(v);
    }
    return got / frameBytes;
  }
  toLittleEndian(out.first(got / sizeof(float)));
  return got / frameBytes;
}

void RawWriter::write(std::span<const float> frames) {
  if (sample_ == SampleType::Int16) {
    std::vector<std::int16_t> narrow(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      auto v = static_cast<std::uint16_t>(integerOfWord(frames[i]));
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap16(v);
      narrow[i] = static_cast<std::int16_t>(v);
    }
    file_->write(std::as_bytes(std::span(narrow)));
    return;
  }
  std::span<const float> values = frames;
  std::vector<float> swapped;
  if constexpr (std::endian::native == std::endian::big) {
    swapped.assign(frames.begin(), frames.end());
    toLittleEndian(swapped);
    values = swapped;
  }
  file_->write(std::as_bytes(values));
}

}  // namespace sfilter::cli
