#include "cli/formats/npy_signal_file.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>

namespace sfilter::cli {
namespace {

// Beyond any header a writer makes; a bound on what a stream may ask us to hold.
constexpr std::uint64_t kLongestHeader = std::uint64_t{1} << 24;

// Reads the preamble and header, from the start of the file.
npy::Header readHeader(files::InputFile& file) {
  std::vector<std::byte> bytes(npy::kLongestPreamble);
  bytes.resize(file.read(bytes));
  const std::optional<std::uint64_t> total = npy::headerSize(bytes);
  if (total && *total > bytes.size() && *total <= kLongestHeader) {
    const std::size_t had = bytes.size();
    bytes.resize(*total);
    bytes.resize(had + file.read(std::span(bytes).subspan(had)));
  }
  // Whatever is wrong (not NPY, cut short, a bad dict) the parser says precisely.
  return npy::parseHeader(bytes, file.name());
}

}  // namespace

NpyReader::NpyReader(std::unique_ptr<files::InputFile> file)
    : file_(std::move(file)), header_(readHeader(*file_)) {
  const std::string& name = file_->name();
  if (header_.shape.size() != 1 && header_.shape.size() != 2) {
    throw std::runtime_error(name +
                             ": expected a 1-d (frames,) or 2-d (frames, channels) array, found " +
                             std::to_string(header_.shape.size()) + " dims");
  }
  if (header_.dtype != npy::DType::Float32 && header_.dtype != npy::DType::Complex64) {
    throw std::runtime_error(name + ": the signal is " +
                             std::string(npy::dtypeName(header_.dtype)) +
                             "; the filter takes float32 or complex64");
  }
  layout_.channels = header_.shape.size() == 2 ? header_.shape[1] : 1;
  if (layout_.channels == 0) throw std::runtime_error(name + ": the signal has no channels");
  layout_.complex = header_.dtype == npy::DType::Complex64;
  layout_.frames = header_.shape[0];
  if (const auto size = file_->size()) {
    npy::checkDataSize(header_, *size - std::min(*size, header_.dataOffset), name);
  } else if (header_.fortranOrder && layout_.channels > 1) {
    throw std::runtime_error(name +
                             ": a Fortran-order array of several channels cannot be read from "
                             "a stream (it holds one channel after another); save it in C "
                             "order, or give a file");
  }
}

std::uint64_t NpyReader::read(std::uint64_t frames, std::span<float> out) {
  const std::uint64_t channels = layout_.channels;
  const std::size_t item = npy::itemSize(header_.dtype);
  const std::uint64_t count =
      std::min({frames, *layout_.frames - position_, out.size() / layout_.floatsPerFrame()});
  const std::span<std::byte> bytes = std::as_writable_bytes(out).first(count * channels * item);
  if (count == 0) return 0;
  std::size_t got = 0;
  if (!header_.fortranOrder || channels == 1) {
    got = file_->regular()
              ? file_->readAt(header_.dataOffset + position_ * channels * item, bytes)
              : file_->read(bytes);
  } else {
    // Each channel is contiguous in the file: read its block, then interleave it.
    scratch_.resize(count * item);
    for (std::uint64_t c = 0; c < channels; ++c) {
      got = file_->readAt(header_.dataOffset + (c * *layout_.frames + position_) * item, scratch_);
      if (got < scratch_.size()) break;
      for (std::uint64_t f = 0; f < count; ++f) {
        std::memcpy(bytes.data() + (f * channels + c) * item, scratch_.data() + f * item, item);
      }
    }
    if (got == scratch_.size()) got = bytes.size();
  }
  if (got < bytes.size()) {
    throw std::runtime_error(file_->name() + ": truncated: the data ends after " +
                             std::to_string(position_ + got / (channels * item)) + " of the " +
                             std::to_string(*layout_.frames) + " frames its header announces");
  }
  npy::toNative(header_, bytes);
  position_ += count;
  return count;
}

NpyWriter::NpyWriter(std::unique_ptr<files::OutputFile> file, std::uint64_t channels, bool complex,
                     std::optional<std::uint64_t> frames)
    : file_(std::move(file)),
      dtype_(complex ? npy::DType::Complex64 : npy::DType::Float32),
      channels_(channels),
      floatsPerFrame_(complex ? 2 * channels : channels) {
  if (channels == 0) throw std::logic_error("an NPY signal needs at least one channel");
  if (file_->seekable()) {
    // Room for any frame count, so finish() can write the real one in place.
    headerSize_ = npy::streamHeader(dtype_, std::numeric_limits<std::uint64_t>::max(), channels)
                      .size();
    const std::string header = npy::streamHeader(dtype_, 0, channels, headerSize_);
    if (const auto bytes = frames ? signalBytes(*frames, floatsPerFrame_, headerSize_)
                                  : std::nullopt) {
      file_->reserve(*bytes);
    }
    file_->write(std::as_bytes(std::span(header)));
  } else {
    if (!frames) throw std::logic_error("an NPY stream needs its frame count first");
    announced_ = frames;
    const std::string header = npy::streamHeader(dtype_, *frames, channels);
    file_->write(std::as_bytes(std::span(header)));
  }
}

void NpyWriter::write(std::span<const float> frames) {
  // The header counts whole frames: a part of one would shift every later frame.
  if (frames.size() % floatsPerFrame_ != 0) {
    throw std::logic_error(file_->name() + ": a write of " + std::to_string(frames.size()) +
                           " floats is not a whole number of frames");
  }
  file_->write(std::as_bytes(frames));
  frames_ += frames.size() / floatsPerFrame_;
}

void NpyWriter::finish() {
  if (announced_) {
    if (frames_ != *announced_) {
      throw std::runtime_error(file_->name() + ": " + std::to_string(frames_) +
                               " frames written where the header announced " +
                               std::to_string(*announced_));
    }
  } else {
    const std::string header = npy::streamHeader(dtype_, frames_, channels_, headerSize_);
    if (header.size() != headerSize_) {
      throw std::logic_error("the final NPY header does not fit the space reserved");
    }
    file_->writeAt(0, std::as_bytes(std::span(header)));
  }
  file_->finish();
}

}  // namespace sfilter::cli
