// Float32 signals written as the program's inputs: raw bytes, a
// (frames, channels) NPY file and a 48 kHz float WAV file, each from
// frame-major values.
#pragma once

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "npy/npy.h"

namespace sft {

inline std::string rawBytes(const std::vector<float>& values) {
  return {reinterpret_cast<const char*>(values.data()), values.size() * sizeof(float)};
}

// npy::writeFile takes column-major data: the frames are transposed.
inline void writeNpySignal(const std::filesystem::path& path, const std::vector<float>& frameMajor,
                           std::uint64_t channels) {
  const std::uint64_t frames = frameMajor.size() / channels;
  std::vector<float> columns(frameMajor.size());
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint64_t c = 0; c < channels; ++c) columns[c * frames + f] = frameMajor[f * channels + c];
  }
  sfilter::npy::writeFile(path, sfilter::npy::DType::Float32,
                          std::vector<std::uint64_t>{frames, channels},
                          std::as_bytes(std::span(columns)));
}

inline void writeWavSignal(const std::filesystem::path& path, const std::vector<float>& frames,
                           int channels) {
  SF_INFO info{};
  info.samplerate = 48000;
  info.channels = channels;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
  ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
  sf_writef_float(sound, frames.data(), static_cast<sf_count_t>(frames.size() / channels));
  sf_close(sound);
}

}  // namespace sft
