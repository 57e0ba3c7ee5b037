#include "cli/formats/raw_signal_file.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <system_error>
#include <vector>

#include "cli/job/checked_size.h"

namespace sfilter::cli {
namespace {

// The file's byte order is little-endian; swap where the machine's is not.
void toLittleEndian(std::span<float> values) {
  if constexpr (std::endian::native == std::endian::big) {
    for (float& v : values)
      v = std::bit_cast<float>(__builtin_bswap32(std::bit_cast<std::uint32_t>(v)));
  }
}

std::string lastError() { return std::strerror(errno); }

}  // namespace

RawReader::RawReader(const std::filesystem::path& path, std::uint64_t channels)
    : name_(path.string()) {
  std::error_code error;
  const std::uint64_t bytes = std::filesystem::file_size(path, error);
  if (error) throw std::runtime_error(name_ + ": " + error.message());
  const std::uint64_t frameBytes = checkedProduct(channels, sizeof(float), "a raw frame's bytes");
  if (bytes % frameBytes != 0) {
    throw std::runtime_error(name_ + ": " + std::to_string(bytes) +
                             " bytes are not a whole number of frames of " +
                             std::to_string(channels) + " channel(s) x 4 bytes");
  }
  file_.reset(std::fopen(path.c_str(), "rb"));
  if (!file_) throw std::runtime_error(name_ + ": cannot open: " + lastError());
  layout_.channels = channels;
  layout_.frames = framesLeft_ = bytes / frameBytes;
}

std::uint64_t RawReader::read(std::uint64_t frames, std::span<float> out) {
  const std::uint64_t count = std::min({frames, framesLeft_, out.size() / layout_.channels});
  const std::size_t values = count * layout_.channels;
  if (std::fread(out.data(), sizeof(float), values, file_.get()) != values) {
    throw std::runtime_error(name_ + ": cannot read: " +
                             (std::ferror(file_.get()) ? lastError() : "the file got shorter"));
  }
  toLittleEndian(out.first(values));
  framesLeft_ -= count;
  return count;
}

RawWriter::RawWriter(const std::filesystem::path& path, std::string name)
    : name_(std::move(name)), file_(std::fopen(path.c_str(), "wb")) {
  if (!file_) throw std::runtime_error(name_ + ": cannot create: " + lastError());
}

void RawWriter::write(std::span<const float> frames) {
  std::span<const float> values = frames;
  std::vector<float> swapped;
  if constexpr (std::endian::native == std::endian::big) {
    swapped.assign(frames.begin(), frames.end());
    toLittleEndian(swapped);
    values = swapped;
  }
  if (std::fwrite(values.data(), sizeof(float), values.size(), file_.get()) != values.size()) {
    throw std::runtime_error(name_ + ": cannot write: " + lastError());
  }
}

void RawWriter::finish() {
  const bool flushed = std::fflush(file_.get()) == 0;
  const bool closed = std::fclose(file_.release()) == 0;
  if (!flushed || !closed) throw std::runtime_error(name_ + ": cannot complete: " + lastError());
}

}  // namespace sfilter::cli
