// `sfilter filter --profile NAME` run as a user runs it, against one
// runProfile call over the whole signal (tests/support/profile_reference.h):
// every profile in blocks of 1 to many and on one to three threads, runs
// resumed at several points, the state files they save, integer samples
// in NPY, raw and PCM WAV files (never scaled), and the refusals.
#include <gtest/gtest.h>
#include <sndfile.h>

#include <bit>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "engine/text/state_file.h"
#include "npy/npy.h"
#include "tests/support/profile_reference.h"
#include "tests/support/run_program.h"
#include "tests/support/test_folder.h"

namespace {

using profiles::Element;
using profiles::Profile;
using profiles::ProfileTraits;
namespace npy = sfilter::npy;

constexpr std::uint64_t kChannels = 11;  // more than a lane: --threads makes groups
constexpr std::uint64_t kFrames = 301;
constexpr std::uint32_t kStages = 3;

enum class Container { Raw, Npy, Wav, Aiff };

const char* extensionOf(Container container) {
  switch (container) {
    case Container::Raw: return ".raw";
    case Container::Npy: return ".npy";
    case Container::Wav: return ".wav";
    case Container::Aiff: return ".aiff";
  }
  return "";
}

// The sos rows as --sos text, each value its binary32 bit pattern.
std::string sosText(const std::vector<double>& sos) {
  std::string text;
  for (std::size_t i = 0; i < sos.size(); ++i) {
    char word[16];
    std::snprintf(word, sizeof word, "0x%08x",
                  std::bit_cast<std::uint32_t>(static_cast<float>(sos[i])));
    text += (i == 0 ? "" : i % 6 == 0 ? ";" : ",") + std::string(word);
  }
  return text;
}

npy::DType dtypeOf(Element element) {
  return element == Element::q15   ? npy::DType::Int16
         : element == Element::q31 ? npy::DType::Int32
                                   : npy::DType::Float32;
}

// Frame-major words to a file of the profile's samples.
void writeSignal(const std::filesystem::path& path, Container container, Element element,
                 const std::vector<std::int32_t>& words, std::uint64_t channels) {
  const std::uint64_t frames = words.size() / channels;
  std::vector<std::int16_t> narrow(words.begin(), words.end());
  if (container == Container::Wav || container == Container::Aiff) {
    SF_INFO info{};
    info.samplerate = 48000;
    info.channels = static_cast<int>(channels);
    info.format = (container == Container::Wav ? SF_FORMAT_WAV : SF_FORMAT_AIFF) | (element == Element::q15 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_32);
    SNDFILE* sound = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(sound, nullptr) << sf_strerror(nullptr);
    if (element == Element::q15) {
      sf_writef_short(sound, narrow.data(), static_cast<sf_count_t>(frames));
    } else {
      std::vector<int> wide(words.begin(), words.end());
      sf_writef_int(sound, wide.data(), static_cast<sf_count_t>(frames));
    }
    sf_close(sound);
    return;
  }
  if (container == Container::Raw) {
    sft::writeFile(path, element == Element::q15
                             ? std::string(reinterpret_cast<const char*>(narrow.data()), narrow.size() * 2)
                             : std::string(reinterpret_cast<const char*>(words.data()), words.size() * 4));
    return;
  }
  std::vector<std::int32_t> columns(words.size());
  for (std::uint64_t f = 0; f < frames; ++f)
    for (std::uint64_t c = 0; c < channels; ++c) columns[c * frames + f] = words[f * channels + c];
  const std::vector<std::uint64_t> dims{frames, channels};
  if (element == Element::q15) {
    const std::vector<std::int16_t> narrowColumns(columns.begin(), columns.end());
    npy::writeFile(path, npy::DType::Int16, dims, std::as_bytes(std::span(narrowColumns)));
  } else {
    npy::writeFile(path, dtypeOf(element), dims, std::as_bytes(std::span(columns)));
  }
}

// The file's samples as frame-major words, checking they are of the profile's type.
std::vector<std::int32_t> readSignal(const std::filesystem::path& path, Container container,
                                     Element element, std::uint64_t channels) {
  std::vector<std::int32_t> words;
  if (container == Container::Wav || container == Container::Aiff) {
    SF_INFO info{};
    SNDFILE* sound = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(sound, nullptr) << sf_strerror(nullptr);
    if (sound == nullptr) return words;
    EXPECT_EQ(info.format & SF_FORMAT_SUBMASK,
              element == Element::q15 ? SF_FORMAT_PCM_16 : SF_FORMAT_PCM_32);
    std::vector<int> wide(static_cast<std::size_t>(info.frames) * channels);
    std::vector<short> narrow(wide.size());
    if (element == Element::q15) {
      sf_readf_short(sound, narrow.data(), info.frames);
      words.assign(narrow.begin(), narrow.end());
    } else {
      sf_readf_int(sound, wide.data(), info.frames);
      words.assign(wide.begin(), wide.end());
    }
    sf_close(sound);
    return words;
  }
  const std::string bytes = sft::slurp(path);
  if (container == Container::Raw) {
    if (element == Element::q15) {
      std::vector<std::int16_t> narrow(bytes.size() / 2);
      std::memcpy(narrow.data(), bytes.data(), bytes.size());
      return {narrow.begin(), narrow.end()};
    }
    words.resize(bytes.size() / 4);
    std::memcpy(words.data(), bytes.data(), bytes.size());
    return words;
  }
  const npy::Array array = npy::readFile(path);
  EXPECT_EQ(array.header.dtype, dtypeOf(element));
  const std::vector<std::byte> columns = npy::columnMajorData(array);
  const std::uint64_t frames = array.header.shape[0];
  words.resize(frames * channels);
  for (std::uint64_t f = 0; f < frames; ++f) {
    for (std::uint64_t c = 0; c < channels; ++c) {
      const std::size_t i = c * frames + f;
      if (element == Element::q15) {
        std::int16_t v;
        std::memcpy(&v, columns.data() + 2 * i, 2);
        words[f * channels + c] = v;
      } else {
        std::memcpy(&words[f * channels + c], columns.data() + 4 * i, 4);
      }
    }
  }
  return words;
}

class FilterProfile : public sft::TestInFolder {
 protected:
  FilterProfile() : TestInFolder("sfilter_profile_") {}

  sft::Finished filter(std::vector<std::string> args) const {
    args.insert(args.begin(), "filter");
    args.push_back("--quiet");
    return sft::ProgramRunner(dir_).run(SFILTER_CLI_PATH, args);
  }

  // The input's options for a raw file of the profile's samples.
  static std::vector<std::string> rawOptions(Container container, Element element) {
    if (container != Container::Raw) return {};
    return {"--channels", std::to_string(kChannels), "--raw-type",
            element == Element::q15 ? "i16" : element == Element::q31 ? "i32" : "f32"};
  }
};

TEST_F(FilterProfile, EveryProfileInBlocksAndThreadsGivesOneCallsBits) {
  const std::vector<double> sos = sft::sosRows(kStages, false, 21);
  for (const ProfileTraits& traits : profiles::allProfiles()) {
    sfilter::ProfileSetup setup = sfilter::profileSetupOf(traits.profile, sos, std::nullopt);
    setup.channels = kChannels;
    const std::vector<std::int32_t> x = sft::seededWords(traits.profile, kChannels * kFrames, 3, true);
    const sft::ProfileRun whole = sft::referenceRun(setup, x);
    const Container container = traits.profile < Profile::cmsisDf2tF32 || traits.element == Element::q15
                                    ? Container::Raw
                                    : Container::Npy;
    const std::string in = path(std::string("in") + extensionOf(container));
    writeSignal(in, container, traits.element, x, kChannels);
    for (const std::uint64_t block : {1, 7, 64, 100000}) {
      for (const int threads : {1, 2, 3}) {
        SCOPED_TRACE(std::string(traits.name) + ", --block " + std::to_string(block) +
                     ", --threads " + std::to_string(threads));
        const std::string out = path(std::string("out") + extensionOf(container));
        std::vector<std::string> args{"--profile", std::string(traits.name), "--sos", sosText(sos),
                                      "--block", std::to_string(block), "--threads",
                                      std::to_string(threads), "--force"};
        const auto raw = rawOptions(container, traits.element);
        args.insert(args.end(), raw.begin(), raw.end());
        args.insert(args.end(), {in, out});
        const sft::Finished run = filter(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        EXPECT_TRUE(sft::sameWords(traits.profile, whole.y,
                                   readSignal(out, container, traits.element, kChannels)));
      }
    }
  }
}

TEST_F(FilterProfile, RunsResumedAtSeveralSplitsGiveOneRunsBitsAndState) {
  const std::vector<double> sos = sft::sosRows(2, false, 5);
  for (const ProfileTraits& traits : profiles::allProfiles()) {
    sfilter::ProfileSetup setup = sfilter::profileSetupOf(traits.profile, sos, std::nullopt);
    setup.channels = kChannels;
    const std::vector<std::int32_t> x = sft::seededWords(traits.profile, kChannels * kFrames, 9);
    const sft::ProfileRun whole = sft::referenceRun(setup, x);
    for (const std::uint64_t split : {4, 100, traits.splitsAnywhere ? 257 : 256}) {
      SCOPED_TRACE(std::string(traits.name) + ", split after " + std::to_string(split));
      std::vector<std::int32_t> y;
      std::string resume;
      int part = 0;
      for (const auto& [first, frames] : {std::pair<std::uint64_t, std::uint64_t>{0, split},
                                          {split, kFrames - split}}) {
        const std::string in = path("part" + std::to_string(part) + ".npy");
        const std::string out = path("out" + std::to_string(part) + ".npy");
        const std::string state = path("s" + std::to_string(part) + ".state");
        writeSignal(in, Container::Npy, traits.element,
                    {x.begin() + first * kChannels, x.begin() + (first + frames) * kChannels},
                    kChannels);
        std::vector<std::string> args{"--profile", std::string(traits.name), "--sos", sosText(sos),
                                      "--block", "7", "--state-out", state, "--force", in, out};
        if (!resume.empty()) args.insert(args.end() - 2, {"--resume", resume});
        const sft::Finished run = filter(args);
        ASSERT_EQ(run.exitCode, 0) << run.err;
        const std::vector<std::int32_t> piece = readSignal(out, Container::Npy, traits.element, kChannels);
        y.insert(y.end(), piece.begin(), piece.end());
        resume = state;
        ++part;
      }
      EXPECT_TRUE(sft::sameWords(traits.profile, whole.y, y));
      sfilter::ProfileState expected = sfilter::restingProfileState(setup);
      expected.state = whole.state;
      expected.framesFiltered = kFrames;
      EXPECT_EQ(sft::slurp(resume), sfilter::profileStateText(expected));
    }
  }
}

TEST_F(FilterProfile, IntegerSamplesGoThroughUnscaledInTheirOwnContainer) {
  // b0 = 1: the converter's post-shift of 1 makes the filter the identity.
  struct Case {
    Profile profile;
    Container container;
  };
  const Case cases[] = {
      {Profile::cmsisDf1Q15, Container::Npy}, {Profile::cmsisDf1Q15, Container::Raw},
      {Profile::cmsisDf1Q15, Container::Wav}, {Profile::cmsisDf1Q31, Container::Npy},
      {Profile::cmsisDf1Q31, Container::Raw}, {Profile::cmsisDf1Q31, Container::Wav},
      {Profile::cmsisDf1Q15Mve, Container::Aiff}, {Profile::cmsisDf1Q31, Container::Aiff},
  };
  for (const Case& c : cases) {
    const ProfileTraits& traits = profiles::traitsOf(c.profile);
    SCOPED_TRACE(std::string(traits.name) + " " + extensionOf(c.container));
    std::vector<std::int32_t> x = sft::seededWords(c.profile, kChannels * 50, 4);
    x[0] = traits.element == Element::q15 ? -32768 : INT32_MIN;
    x[1] = traits.element == Element::q15 ? 32767 : INT32_MAX - 1;
    const std::string in = path(std::string("in") + extensionOf(c.container));
    const std::string out = path(std::string("out") + extensionOf(c.container));
    writeSignal(in, c.container, traits.element, x, kChannels);
    std::vector<std::string> args{"--profile", std::string(traits.name), "--sos", "1,0,0,1,0,0",
                                  "--force"};
    const auto raw = rawOptions(c.container, traits.element);
    args.insert(args.end(), raw.begin(), raw.end());
    args.insert(args.end(), {in, out});
    const sft::Finished run = filter(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readSignal(out, c.container, traits.element, kChannels), x);
  }
}

TEST_F(FilterProfile, ABinary32ProfileReadsPcmAudioScaledAsTheDefaultFilterDoes) {
  const std::vector<std::int32_t> x = sft::seededWords(Profile::cmsisDf1Q15, kChannels * 60, 12);
  writeSignal(path("in.wav"), Container::Wav, Element::q15, x, kChannels);
  std::vector<std::int32_t> scaled;
  for (const std::int32_t v : x) scaled.push_back(std::bit_cast<std::int32_t>(v / 32768.0f));
  const std::vector<double> sos = sft::sosRows(2, false, 3);
  sfilter::ProfileSetup setup = sfilter::profileSetupOf(Profile::espBiquadF32, sos, std::nullopt);
  setup.channels = kChannels;
  const sft::Finished run = filter({"--profile", "esp-biquad-f32", "--sos", sosText(sos),
                                    path("in.wav"), path("out.npy")});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(sft::sameWords(setup.profile, sft::referenceRun(setup, scaled).y,
                             readSignal(path("out.npy"), Container::Npy, Element::binary32, kChannels)));
}

TEST_F(FilterProfile, Refusals) {
  const std::vector<double> sos = sft::sosRows(1, false, 2);
  const std::string sosArg = sosText(sos);
  writeSignal(path("f.npy"), Container::Npy, Element::binary32,
              sft::seededWords(Profile::cmsisDf1F32, kChannels * 20, 1), kChannels);
  writeSignal(path("i16.npy"), Container::Npy, Element::q15,
              sft::seededWords(Profile::cmsisDf1Q15, kChannels * 20, 1), kChannels);
  writeSignal(path("i16.raw"), Container::Raw, Element::q15,
              sft::seededWords(Profile::cmsisDf1Q15, kChannels * 20, 1), kChannels);
  writeSignal(path("short.npy"), Container::Npy, Element::q15,
              sft::seededWords(Profile::cmsisDf1Q15, kChannels * 3, 1), kChannels);
  writeSignal(path("odd.npy"), Container::Npy, Element::binary32,
              sft::seededWords(Profile::cmsisDf1F32, kChannels * 7, 1), kChannels);
  ASSERT_EQ(filter({"--profile", "cmsis-df1-q15", "--sos", sosArg, "--state-out", path("q15.state"),
                    path("i16.npy"), path("o1.npy")}).exitCode, 0);
  ASSERT_EQ(filter({"--sos", sosArg, "--state-out", path("default.state"), path("f.npy"),
                    path("o2.npy")}).exitCode, 0);
  ASSERT_EQ(filter({"--profile", "cmsis-df1-f32-neon", "--sos", sosArg, "--state-out",
                    path("neon.state"), path("odd.npy"), path("o3.npy")}).exitCode, 0);
  struct Case {
    std::vector<std::string> args;
    std::string expected;
  };
  const Case cases[] = {
      {{"--profile", "cmsis-df1-q15-mve", "--sos", sosArg, "--resume", path("q15.state"),
        path("i16.npy"), path("x.npy")},
       "it is a state of profile \"cmsis-df1-q15\", and this run filters with profile "
       "\"cmsis-df1-q15-mve\""},
      {{"--profile", "cmsis-df1-q15", "--sos", sosArg, "--resume", path("default.state"),
        path("i16.npy"), path("x.npy")},
       "it is a state of the default filter, and this run filters with profile \"cmsis-df1-q15\""},
      {{"--sos", sosArg, "--resume", path("q15.state"), path("f.npy"), path("x.npy")},
       "it is a state of profile \"cmsis-df1-q15\", which the default filter cannot continue"},
      {{"--profile", "cmsis-df1-f32-neon", "--sos", sosArg, "--resume", path("neon.state"),
        path("odd.npy"), path("x.npy")},
       "profile \"cmsis-df1-f32-neon\" works in groups of 4 samples from the start of each call: "
       "stopped after 7 samples"},
      {{"--profile", "cmsis-df1-f32", "--sos", sosArg, path("i16.npy"), path("x.npy")},
       "holds int16 samples (as read"},
      {{"--profile", "cmsis-df1-q15", "--sos", sosArg, path("f.npy"), path("x.npy")},
       "and profile \"cmsis-df1-q15\" takes int16 samples"},
      {{"--profile", "cmsis-df1-q31", "--sos", sosArg, path("i16.npy"), path("x.npy")},
       "holds int16 samples (as read: NPY int16/int32 and, for a fixed-point profile, PCM "
       "16/32-bit audio are integers; raw files are what --raw-type says), and profile "
       "\"cmsis-df1-q31\" takes int32 samples"},
      {{"--sos", sosArg, "--channels", std::to_string(kChannels), "--raw-type", "i16", path("i16.raw"),
        path("x.npy")},
       "holds integer samples, which only a fixed-point --profile takes"},
      {{"--profile", "cmsis-df1-q15-mve", "--sos", sosArg, path("short.npy"), path("x.npy")},
       "profile \"cmsis-df1-q15-mve\" filters blocks of at least 4 samples; this run has 3"},
      {{"--profile", "cmsis-df1-f32", "--sos", sosArg, "--post-shift", "1", path("f.npy"),
        path("x.npy")},
       "\"cmsis-df1-f32\" is binary32 and takes no post-shift"},
      {{"--profile", "cmsis-df1-q15", "--encoded", "1,0,2,3,4", path("i16.npy"),
        path("x.npy")},
       "5 coefficients for 0 stages; expected 6 a stage"},
      {{"--profile", "cmsis-df1-q15", "--encoded", "1,1,2,3,4,5", path("i16.npy"),
        path("x.npy")},
       "(the pad after b0) is 1; expected 0"},
      {{"--profile", "dsp-nothing", "--sos", sosArg, path("f.npy"), path("x.npy")},
       "profile \"dsp-nothing\" is not one of cmsis-df1-f32,"},
      {{"--profile", "cmsis-df1-f32", "--b", "1,2,3,4", path("f.npy"), path("x.npy")},
       "filters biquad sections: section 0 has 4 b and 1 a coefficients"},
  };
  for (const Case& c : cases) {
    const sft::Finished run = filter(c.args);
    EXPECT_EQ(run.exitCode, 1) << c.expected;
    EXPECT_NE(run.err.find(c.expected), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(path("x.npy")));
  }
}

TEST_F(FilterProfile, CoefficientsInTheProfilesOwnLayoutFilterAsTheConvertedOnes) {
  const std::vector<double> sos = sft::sosRows(2, false, 8);
  for (const Profile profile : {Profile::cmsisDf1Q15, Profile::cmsisDf1FastQ31, Profile::tiBiquadF32}) {
    const ProfileTraits& traits = profiles::traitsOf(profile);
    SCOPED_TRACE(traits.name);
    const bool fixed = traits.element != Element::binary32;
    sfilter::ProfileSetup setup =
        sfilter::profileSetupOf(profile, sos, fixed ? std::optional(2) : std::nullopt);
    setup.channels = kChannels;
    std::string list;
    for (const std::int32_t w : setup.coefficients) {
      char word[16];
      std::snprintf(word, sizeof word, traits.element == Element::binary32 ? "0x%08x" : "%d", w);
      list += (list.empty() ? "" : ",") + std::string(word);
    }
    const std::vector<std::int32_t> x = sft::seededWords(profile, kChannels * 40, 6);
    writeSignal(path("in.npy"), Container::Npy, traits.element, x, kChannels);
    std::vector<std::string> args{"--profile", std::string(traits.name), "--encoded",
                                  list, "--force", path("in.npy"), path("out.npy")};
    if (fixed) args.insert(args.begin() + 4, {"--post-shift", "2"});
    const sft::Finished run = filter(args);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_TRUE(sft::sameWords(profile, sft::referenceRun(setup, x).y,
                               readSignal(path("out.npy"), Container::Npy, traits.element, kChannels)));
  }
}

}  // namespace
