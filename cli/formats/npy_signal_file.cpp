#include "cli/formats/npy_signal_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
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

bool isComplex(npy::DType dtype) {
  return dtype == npy::DType::Complex64 || dtype == npy::DType::Complex128;
}

// The dtypes read by conversion to binary32.
bool converted(npy::DType dtype) {
  return dtype != npy::DType::Float32 && dtype != npy::DType::Complex64;
}

}  // namespace

NpyReader::NpyReader(std::unique_ptr<files::InputFile> file, int timeAxis, bool strict,
                     bool integers)
    : file_(std::move(file)), header_(readHeader(*file_)), timeAxis_(timeAxis), strict_(strict) {
  if (integers && header_.dtype == npy::DType::Int16) layout_.sample = SampleType::Int16;
  if (integers && header_.dtype == npy::DType::Int32) layout_.sample = SampleType::Int32;
  const std::string& name = file_->name();
  if (header_.shape.size() != 1 && header_.shape.size() != 2) {
    throw std::runtime_error(name + ": expected a 1-d (frames,) or 2-d " +
                             (timeAxis == 1 ? "(channels, frames)" : "(frames, channels)") +
                             " array, found " + std::to_string(header_.shape.size()) + " dims");
  }
  const bool twoDimensional = header_.shape.size() == 2;
  const bool rowsAreChannels = twoDimensional && timeAxis == 1;
  layout_.channels = !twoDimensional ? 1 : rowsAreChannels ? header_.shape[0] : header_.shape[1];
  if (layout_.channels == 0) throw std::runtime_error(name + ": the signal has no channels");
  layout_.complex = isComplex(header_.dtype);
  layout_.frames = rowsAreChannels ? header_.shape[1] : header_.shape[0];
  // C order keeps the last axis's elements together, Fortran order the first's.
  channelMajor_ = layout_.channels > 1 && header_.fortranOrder != rowsAreChannels;
  if (const auto size = file_->size()) {
    npy::checkDataSize(header_, *size - std::min(*size, header_.dataOffset), name);
  } else if (channelMajor_) {
    const std::string what = rowsAreChannels && !header_.fortranOrder
                                 ? "a (channels, frames) array in C order"
                                 : "a Fortran-order array of several channels";
    throw std::runtime_error((name == "-" ? std::string("standard input") : name) + ": " + what +
                             " cannot be read from a stream (it holds one channel after "
                             "another); give a file, or save it with its frames one after "
                             "another ((frames, channels) in C order)");
  }
}

std::string NpyReader::layoutWarning() const {
  if (header_.shape.size() != 2 || timeAxis_ != 0 || header_.shape[1] <= header_.shape[0]) {
    return {};
  }
  return file_->name() + ": read as " + std::to_string(*layout_.frames) + " frames x " +
         std::to_string(layout_.channels) + " channels (its shape, (" +
         std::to_string(header_.shape[0]) + ", " + std::to_string(header_.shape[1]) +
         "), has more channels than frames); if its rows are channels, give --time-axis 1";
}

void NpyReader::noteRounded(std::uint64_t index, const std::string& was, float became) {
  const std::uint64_t parts = layout_.complex ? 2 : 1;
  const std::uint64_t channel = index / parts % layout_.channels;
  char result[32];
  std::snprintf(result, sizeof result, "%.9g", static_cast<double>(became));
  const std::string where = "frame " + std::to_string(position_ + index / parts / layout_.channels) +
                            ", channel " + std::to_string(channel) +
                            (parts == 2 ? (index % 2 == 0 ? " (real part)" : " (imaginary part)")
                                        : "");
  if (strict_) {
    throw std::runtime_error("--strict: " + file_->name() + ": " + where + ": the " +
                             std::string(npy::dtypeName(header_.dtype)) + " sample " + was +
                             " would become " + result +
                             " in binary32; leave out --strict to round to nearest");
  }
  if (rounded_++ == 0) firstRounded_ = where + ": " + was + " became " + result;
}

// Values other than float32 and complex64 become the nearest binary32, ties
// to even, as NumPy's astype(float32) makes them (and the Python package,
// which never scales integers either): integers keep their value where
// binary32 holds it (every bool, int8, uint8, int16 and uint16 does),
// float64 and complex128 parts are rounded, those beyond binary32's range
// become infinite. A NaN stays a NaN of its sign, made quiet, keeping the
// top 22 bits of its payload, as the processor's conversion (and so
// astype) leaves it; a NaN counts as unchanged whatever its payload.
void NpyReader::convert(std::span<const std::byte> bytes, std::span<float> out) {
  const std::size_t item = npy::itemSize(header_.dtype) / (layout_.complex ? 2 : 1);
  const std::size_t values = bytes.size() / item;
  const auto each = [&]<class T>(T, auto changed, auto text) {
    for (std::size_t i = 0; i < values; ++i) {
      T value;
      std::memcpy(&value, bytes.data() + i * item, sizeof value);
      const float single = static_cast<float>(value);
      out[i] = single;
      if (changed(value, single)) noteRounded(i, text(value), single);
    }
  };
  const auto never = [](auto, float) { return false; };
  const auto integer = [](auto value) { return std::to_string(value); };
  // Compared as integers: the float's range is tested first, so that
  // converting it back cannot overflow.
  const auto integerChanged = [](auto value, float single) {
    using T = decltype(value);
    const double low = static_cast<double>(std::numeric_limits<T>::min());
    const double high = static_cast<double>(std::numeric_limits<T>::max()) + 1.0;
    return !(single >= low && single < high && static_cast<T>(single) == value);
  };
  switch (header_.dtype) {
    case npy::DType::Bool:
      for (std::size_t i = 0; i < values; ++i) out[i] = bytes[i] != std::byte{0} ? 1.0f : 0.0f;
      break;
    case npy::DType::Int8: each(std::int8_t{}, never, integer); break;
    case npy::DType::UInt8: each(std::uint8_t{}, never, integer); break;
    case npy::DType::Int16:
      if (layout_.sample == SampleType::Int16) {
        for (std::size_t i = 0; i < values; ++i) {
          std::int16_t value;
          std::memcpy(&value, bytes.data() + i * item, sizeof value);
          out[i] = wordOfInteger(value);
        }
        break;
      }
      each(std::int16_t{}, never, integer);
      break;
    case npy::DType::UInt16: each(std::uint16_t{}, never, integer); break;
    case npy::DType::Int32: each(std::int32_t{}, integerChanged, integer); break;
    case npy::DType::UInt32: each(std::uint32_t{}, integerChanged, integer); break;
    case npy::DType::Int64: each(std::int64_t{}, integerChanged, integer); break;
    case npy::DType::UInt64: each(std::uint64_t{}, integerChanged, integer); break;
    case npy::DType::Float64:
    case npy::DType::Complex128:
      each(
          double{},
          [](double value, float single) {
            return static_cast<double>(single) != value && !std::isnan(value);
          },
          [](double value) {
            char text[40];
            std::snprintf(text, sizeof text, "%.17g", value);
            return std::string(text);
          });
      break;
    case npy::DType::Float32:
    case npy::DType::Complex64:
      throw std::logic_error("binary32 values need no conversion");
  }
}

std::uint64_t NpyReader::read(std::uint64_t frames, std::span<float> out) {
  const std::uint64_t channels = layout_.channels;
  const std::size_t item = npy::itemSize(header_.dtype);
  const std::uint64_t count =
      std::min({frames, *layout_.frames - position_, out.size() / layout_.floatsPerFrame()});
  if (count == 0) return 0;
  // int32 kept as integers is its words as they are.
  const bool convert =
      converted(header_.dtype) && layout_.sample != SampleType::Int32;
  if (convert) wide_.resize(count * channels * item);
  const std::span<std::byte> bytes =
      convert ? std::span(wide_) : std::as_writable_bytes(out).first(count * channels * item);
  std::size_t got = 0;
  if (!channelMajor_) {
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
  if (convert) this->convert(bytes, out.first(count * layout_.floatsPerFrame()));
  position_ += count;
  return count;
}

NpyWriter::NpyWriter(std::unique_ptr<files::OutputFile> file, std::uint64_t channels, bool complex,
                     std::optional<std::uint64_t> frames, bool channelsFirst, SampleType sample)
    : file_(std::move(file)),
      dtype_(sample == SampleType::Int16   ? npy::DType::Int16
             : sample == SampleType::Int32 ? npy::DType::Int32
             : complex                     ? npy::DType::Complex64
                                           : npy::DType::Float32),
      sample_(sample),
      channels_(channels),
      floatsPerFrame_(complex ? 2 * channels : channels),
      channelsFirst_(channelsFirst) {
  if (channels == 0) throw std::logic_error("an NPY signal needs at least one channel");
  if (file_->seekable()) {
    // Room for any frame count, so finish() can write the real one in place.
    headerSize_ = npy::streamHeader(dtype_, std::numeric_limits<std::uint64_t>::max(), channels,
                                    0, channelsFirst)
                      .size();
    const std::string header = npy::streamHeader(dtype_, 0, channels, headerSize_, channelsFirst);
    if (const auto bytes = frames && sample != SampleType::Int16
                               ? signalBytes(*frames, floatsPerFrame_, headerSize_)
                                  : std::nullopt) {
      file_->reserve(*bytes);
    }
    file_->write(std::as_bytes(std::span(header)));
  } else {
    if (!frames) throw std::logic_error("an NPY stream needs its frame count first");
    announced_ = frames;
    const std::string header = npy::streamHeader(dtype_, *frames, channels, 0, channelsFirst);
    file_->write(std::as_bytes(std::span(header)));
  }
}

void NpyWriter::write(std::span<const float> frames) {
  // The header counts whole frames: a part of one would shift every later frame.
  if (frames.size() % floatsPerFrame_ != 0) {
    throw std::logic_error(file_->name() + ": a write of " + std::to_string(frames.size()) +
                           " floats is not a whole number of frames");
  }
  if (sample_ == SampleType::Int16) {
    std::vector<std::int16_t> narrow(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      narrow[i] = static_cast<std::int16_t>(integerOfWord(frames[i]));
    }
    file_->write(std::as_bytes(std::span(narrow)));
  } else {
    file_->write(std::as_bytes(frames));
  }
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
    const std::string header =
        npy::streamHeader(dtype_, frames_, channels_, headerSize_, channelsFirst_);
    if (header.size() != headerSize_) {
      throw std::logic_error("the final NPY header does not fit the space reserved");
    }
    file_->writeAt(0, std::as_bytes(std::span(header)));
  }
  file_->finish();
}

}  // namespace sfilter::cli
