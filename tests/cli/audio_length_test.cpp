// The 4 GiB a 32-bit audio header can count: how each container's encoding
// is fitted to the output's length (WAV becomes RF64; AIFF, AU and WAVEX are
// refused, or stopped when the limit is reached), worked out on lengths
// that would take gigabytes to write.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sndfile.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/files/output_file.h"
#include "cli/formats/audio_file.h"
#include "cli/formats/audio_formats.h"

namespace {

using namespace sfilter::cli;

constexpr std::uint64_t kChannels = 2;
constexpr std::uint64_t kFloatFramesIn4GiB = ((std::uint64_t{1} << 32) - 1 - 65536) / 8;

TEST(AudioLength, EachContainerIsFittedToTheLengthOrRefused) {
  const struct {
    const char* container;
    std::optional<std::uint64_t> frames;
    int major;           // the container written
    bool rf64WhenLong;   // RF64 that stays WAV while it fits
    bool stopsAtLimit;   // an error once the limit is reached
    bool refused;
  } cases[] = {
      {"wav", 48000, SF_FORMAT_WAV, false, false, false},
      {"wav", kFloatFramesIn4GiB, SF_FORMAT_WAV, false, false, false},
      {"wav", kFloatFramesIn4GiB + 1, SF_FORMAT_RF64, false, false, false},
      {"wav", std::nullopt, SF_FORMAT_RF64, true, false, false},
      {"aiff", kFloatFramesIn4GiB, SF_FORMAT_AIFF, false, true, false},
      {"aiff", kFloatFramesIn4GiB + 1, 0, false, false, true},
      {"aiff", std::nullopt, SF_FORMAT_AIFF, false, true, false},
      {"au", kFloatFramesIn4GiB + 1, 0, false, false, true},
      {"wavex", std::nullopt, SF_FORMAT_WAVEX, false, true, false},
      {"w64", kFloatFramesIn4GiB * 4, SF_FORMAT_W64, false, false, false},
      {"caf", kFloatFramesIn4GiB * 4, SF_FORMAT_CAF, false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.container) + ", " +
                 (c.frames ? std::to_string(*c.frames) + " frames" : "length unknown"));
    AudioEncoding encoding = chooseAudioEncoding(c.container, "float", kChannels, 48000);
    if (c.refused) {
      EXPECT_THROW(fitAudioLength(encoding, c.container, kChannels, c.frames), std::runtime_error);
      continue;
    }
    fitAudioLength(encoding, c.container, kChannels, c.frames);
    EXPECT_EQ(encoding.format & SF_FORMAT_TYPEMASK, c.major);
    EXPECT_EQ(encoding.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    EXPECT_EQ(encoding.rf64WhenLong, c.rf64WhenLong);
    EXPECT_EQ(encoding.mostFrames.has_value(), c.stopsAtLimit);
    if (c.stopsAtLimit) {
      EXPECT_EQ(*encoding.mostFrames, kFloatFramesIn4GiB);
    }
  }
}

// The writer stops at the limit, before writing the block that would pass it.
TEST(AudioLength, AWriterReachingItsLimitStopsWithAnError) {
  char folder[] = "/tmp/sfilter_audio_length_XXXXXX";
  ASSERT_NE(::mkdtemp(folder), nullptr);
  const std::string path = std::string(folder) + "/out.aiff";
  AudioEncoding encoding = chooseAudioEncoding("aiff", "pcm16", kChannels, 48000);
  fitAudioLength(encoding, "aiff", kChannels, std::nullopt);
  encoding.mostFrames = 10;  // as if 4 GiB were 10 frames
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  AudioWriter writer(std::make_unique<sfilter::files::OutputFile>(fd, path, true, true), encoding, kChannels,
                     48000);
  const std::vector<float> frames(8 * kChannels, 0.25f);
  writer.write(frames);
  try {
    writer.write(std::span(frames).first(4 * kChannels));
    ADD_FAILURE() << "12 frames written where 10 fit";
  } catch (const std::runtime_error& error) {
    EXPECT_NE(std::string(error.what()).find("hold at most 10 frames"), std::string::npos)
        << error.what();
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
