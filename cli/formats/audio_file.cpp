#include "cli/formats/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace sfilter::cli {
namespace {

std::string describeError(SNDFILE* file) { return sf_strerror(file); }

}  // namespace

void CloseSoundFile::operator()(sf_private_tag* file) const { sf_close(file); }

AudioReader::AudioReader(const std::filesystem::path& path, bool strict) : name_(path.string()) {
  SF_INFO info{};
  file_.reset(sf_open(path.c_str(), SFM_READ, &info));
  if (!file_) {
    throw std::runtime_error(name_ + ": cannot read it as audio: " + describeError(nullptr));
  }
  if (info.channels < 1) throw std::runtime_error(name_ + ": the audio file has no channels");
  layout_.channels = static_cast<std::uint64_t>(info.channels);
  layout_.sampleRate = info.samplerate;
  if (info.frames >= 0 && info.frames != SF_COUNT_MAX) {
    layout_.frames = static_cast<std::uint64_t>(info.frames);
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  checkRounding_ = strict && (subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_DOUBLE ||
                              subtype == SF_FORMAT_ALAC_32);
}

std::uint64_t AudioReader::readChecked(std::int64_t wanted, std::span<float> out) {
  wide_.resize(static_cast<std::size_t>(wanted) * layout_.channels);
  const sf_count_t got = sf_readf_double(file_.get(), wide_.data(), wanted);
  const std::size_t values = static_cast<std::size_t>(got > 0 ? got : 0) * layout_.channels;
  for (std::size_t i = 0; i < values; ++i) {
    const double d = wide_[i];
    out[i] = static_cast<float>(d);  // rounded to nearest
    if (static_cast<double>(out[i]) != d && !std::isnan(d)) {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g would become %.9g", d, static_cast<double>(out[i]));
      throw std::runtime_error(
          "--strict: " + name_ + ": frame " + std::to_string(framesRead_ + i / layout_.channels) +
          ", channel " + std::to_string(i % layout_.channels) + ": the sample " + text +
          " in binary32; leave out --strict to round to nearest");
    }
  }
  return static_cast<std::uint64_t>(got);
}

std::uint64_t AudioReader::read(std::uint64_t frames, std::span<float> out) {
  const sf_count_t wanted =
      static_cast<sf_count_t>(std::min<std::uint64_t>(frames, out.size() / layout_.channels));
  const sf_count_t got = checkRounding_
                            ? static_cast<sf_count_t>(readChecked(wanted, out))
                            : sf_readf_float(file_.get(), out.data(), wanted);
  if (got < wanted && sf_error(file_.get()) != SF_ERR_NO_ERROR) {
    throw std::runtime_error(name_ + ": cannot read: " + describeError(file_.get()));
  }
  framesRead_ += static_cast<std::uint64_t>(got > 0 ? got : 0);
  return static_cast<std::uint64_t>(got);
}

AudioWriter::AudioWriter(const std::filesystem::path& path, std::string name,
                         const AudioEncoding& encoding, std::uint64_t channels, int sampleRate)
    : name_(std::move(name)), channels_(channels), clips_(encoding.clips) {
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = static_cast<int>(channels);
  info.format = encoding.format;
  file_.reset(sf_open(path.c_str(), SFM_WRITE, &info));
  if (!file_) {
    throw std::runtime_error(name_ + ": cannot write it as " + encoding.description + ": " +
                             describeError(nullptr));
  }
  // The samples arrive already within [-1, 1]; this only makes libsndfile
  // saturate full scale in its integer conversion instead of overflowing.
  if (clips_) sf_command(file_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
}

void AudioWriter::write(std::span<const float> frames) {
  std::span<const float> samples = frames;
  if (clips_) {
    scratch_.resize(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      const float x = frames[i];
      const float kept = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
      if (std::isnan(x) || kept != x) ++clipped_;
      scratch_[i] = kept;
    }
    samples = scratch_;
  }
  const sf_count_t count = static_cast<sf_count_t>(samples.size() / channels_);
  if (sf_writef_float(file_.get(), samples.data(), count) != count) {
    throw std::runtime_error(name_ + ": cannot write: " + describeError(file_.get()));
  }
}

void AudioWriter::finish() {
  const int code = sf_close(file_.release());
  if (code != 0) {
    throw std::runtime_error(name_ + ": cannot complete the file: " + sf_error_number(code));
  }
}

}  // namespace sfilter::cli
