#include "cli/formats/npy_signal_file.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sfilter::cli {

NpyReader::NpyReader(const std::filesystem::path& path) : stream_(path) {
  const npy::DType dtype = stream_.header().dtype;
  if (dtype != npy::DType::Float32 && dtype != npy::DType::Complex64) {
    throw std::runtime_error(path.string() + ": the signal is " +
                             std::string(npy::dtypeName(dtype)) +
                             "; the filter takes float32 or complex64");
  }
  if (stream_.channels() == 0)
    throw std::runtime_error(path.string() + ": the signal has no channels");
  layout_.channels = stream_.channels();
  layout_.complex = dtype == npy::DType::Complex64;
  layout_.frames = stream_.frames();
}

std::uint64_t NpyReader::read(std::uint64_t frames, std::span<float> out) {
  const std::uint64_t fit = std::min<std::uint64_t>(frames, out.size() / layout_.floatsPerFrame());
  return stream_.read(fit, std::as_writable_bytes(out));
}

NpyWriter::NpyWriter(const std::filesystem::path& path, std::uint64_t channels, bool complex)
    : stream_(path, complex ? npy::DType::Complex64 : npy::DType::Float32, channels) {}

void NpyWriter::write(std::span<const float> frames) { stream_.write(std::as_bytes(frames)); }

}  // namespace sfilter::cli
