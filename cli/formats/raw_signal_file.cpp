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

RawReader::RawReader(std::unique_ptr<files::InputFile> file, std::uint64_t channels)
    : file_(std::move(file)) {
  const std::uint64_t frameBytes = checkedProduct(channels, sizeof(float), "a raw frame's bytes");
  layout_.channels = channels;
  if (const auto bytes = file_->size()) {
    if (*bytes % frameBytes != 0) {
      throw std::runtime_error(file_->name() + ": " + std::to_string(*bytes) +
                               " bytes are not a whole number of frames of " +
                               std::to_string(channels) + " channel(s) x 4 bytes");
    }
    layout_.frames = *bytes / frameBytes;
  }
}

std::uint64_t RawReader::read(std::uint64_t frames, std::span<float> out) {
  const std::uint64_t count = std::min(frames, out.size() / layout_.channels);
  const std::size_t bytes = count * layout_.channels * sizeof(float);
  const std::size_t got = file_->read(std::as_writable_bytes(out).first(bytes));
  const std::size_t frameBytes = layout_.channels * sizeof(float);
  if (got % frameBytes != 0) {
    throw std::runtime_error(file_->name() + ": ends within a frame (" + std::to_string(got % frameBytes) +
                             " of its " + std::to_string(frameBytes) + " bytes)");
  }
  toLittleEndian(out.first(got / sizeof(float)));
  return got / frameBytes;
}

void RawWriter::write(std::span<const float> frames) {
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
