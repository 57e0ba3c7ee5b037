#include "cli/formats/audio_formats.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <limits>
#include <stdexcept>
#include <vector>

namespace sfilter::cli {
namespace {

struct Container {
  std::string_view name;
  int major;
  std::array<std::string_view, 3> extensions;  // empty entries unused
};

constexpr std::array<Container, 9> kContainers{{
    {"wav", SF_FORMAT_WAV, {"wav", "", ""}},
    {"wavex", SF_FORMAT_WAVEX, {"", "", ""}},
    {"w64", SF_FORMAT_W64, {"w64", "", ""}},
    {"rf64", SF_FORMAT_RF64, {"rf64", "", ""}},
    {"aiff", SF_FORMAT_AIFF, {"aiff", "aif", "aifc"}},
    {"caf", SF_FORMAT_CAF, {"caf", "", ""}},
    {"au", SF_FORMAT_AU, {"au", "snd", ""}},
    {"flac", SF_FORMAT_FLAC, {"flac", "", ""}},
    {"ogg", SF_FORMAT_OGG, {"ogg", "oga", ""}},
}};

struct Subtype {
  std::string_view name;
  std::array<int, 2> codes;  // the first the container takes; 0 unused
  bool clips;
  std::uint64_t bytes;  // per sample; 0 for the compressed ones
  int integerBits;      // linear PCM's bits per sample, else 0
};

// pcm8 is signed in some containers and unsigned in others.
constexpr std::array<Subtype, 10> kSubtypes{{
    {"float", {SF_FORMAT_FLOAT, 0}, false, 4, 0},
    {"double", {SF_FORMAT_DOUBLE, 0}, false, 8, 0},
    {"pcm8", {SF_FORMAT_PCM_S8, SF_FORMAT_PCM_U8}, true, 1, 8},
    {"pcm16", {SF_FORMAT_PCM_16, 0}, true, 2, 16},
    {"pcm24", {SF_FORMAT_PCM_24, 0}, true, 3, 24},
    {"pcm32", {SF_FORMAT_PCM_32, 0}, true, 4, 32},
    {"ulaw", {SF_FORMAT_ULAW, 0}, true, 1, 0},
    {"alaw", {SF_FORMAT_ALAW, 0}, true, 1, 0},
    {"vorbis", {SF_FORMAT_VORBIS, 0}, true, 0, 0},
    {"opus", {SF_FORMAT_OPUS, 0}, true, 0, 0},
}};

std::string lowercase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

const Container* containerNamed(std::string_view name) {
  for (const Container& c : kContainers) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// The libsndfile code of this subtype in this container, or 0.
int accepted(const Container& container, const Subtype& subtype, std::uint64_t channels,
             int sampleRate) {
  for (const int code : subtype.codes) {
    if (code == 0) continue;
    SF_INFO info{};
    info.samplerate = sampleRate;
    info.channels = static_cast<int>(channels);
    info.format = container.major | code;
    if (sf_format_check(&info) != 0) return info.format;
  }
  return 0;
}

template <std::size_t N, class T>
std::string namesOf(const std::array<T, N>& table) {
  std::string names;
  for (const T& entry : table) names += (names.empty() ? "" : ", ") + std::string(entry.name);
  return names;
}

}  // namespace

std::string defaultSubtype(std::string_view containerName, std::uint64_t channels,
                           int sampleRate, std::string& why) {
  why.clear();
  const std::string_view preferred = "float";
  const Container* container = containerNamed(containerName);
  if (container == nullptr || channels > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    return std::string(preferred);  // chooseAudioEncoding says what is wrong
  }
  const auto takes = [&](std::string_view name) {
    return accepted(*container, *std::ranges::find(kSubtypes, name, &Subtype::name), channels,
                    sampleRate) != 0;
  };
  if (takes(preferred)) return std::string(preferred);
  for (const std::string_view fallback : {"pcm24", "pcm16", "pcm8", "vorbis", "opus"}) {
    if (takes(fallback)) {
      why = std::string(container->name) + " files hold no " + std::string(preferred) + " samples";
      return std::string(fallback);
    }
  }
  return std::string(preferred);
}

void carryAudioTags(AudioEncoding& encoding, const AudioTags& input) {
  encoding.carried = input;
  const bool plainWav = (encoding.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_WAV;
  if (plainWav && !input.channelMap.empty()) {
    encoding.format = (encoding.format & ~SF_FORMAT_TYPEMASK) | SF_FORMAT_WAVEX;
    encoding.description = "wavex" + encoding.description.substr(3) + "; wavex keeps the channel map";
  }
}

std::optional<std::string> audioContainerForExtension(std::string_view extension) {
  const std::string lower = lowercase(extension);
  for (const Container& c : kContainers) {
    if (!lower.empty() && std::ranges::find(c.extensions, lower) != c.extensions.end()) {
      return std::string(c.name);
    }
  }
  return std::nullopt;
}

bool isAudioContainer(std::string_view name) { return containerNamed(name) != nullptr; }

AudioEncoding chooseAudioEncoding(std::string_view containerName, std::string_view subtypeName,
                                  std::uint64_t channels, int sampleRate) {
  const Container* container = containerNamed(containerName);
  if (container == nullptr) {
    throw std::runtime_error("'" + std::string(containerName) +
                             "' is not an audio format this program writes (" +
                             audioContainerNames() + ")");
  }
  const auto subtype = std::ranges::find(kSubtypes, subtypeName, &Subtype::name);
  if (subtype == kSubtypes.end()) {
    throw std::runtime_error("'" + std::string(subtypeName) + "' is not a sample subtype (" +
                             audioSubtypeNames() + ")");
  }
  if (channels > static_cast<std::uint64_t>(std::numeric_limits<int>::max())) {
    throw std::runtime_error(std::to_string(channels) +
                             " channels are more than an audio file holds");
  }
  const int format = accepted(*container, *subtype, channels, sampleRate);
  if (format != 0) {
    AudioEncoding encoding;
    encoding.format = format;
    encoding.description = std::string(container->name) + ", " + std::string(subtype->name);
    encoding.subtype = std::string(subtype->name);
    encoding.clips = subtype->clips;
    encoding.integerBits = subtype->integerBits;
    return encoding;
  }
  std::vector<std::string_view> takes;
  for (const Subtype& other : kSubtypes) {
    if (accepted(*container, other, channels, sampleRate) != 0) takes.push_back(other.name);
  }
  std::string message = std::string(container->name) + " files cannot hold " +
                        std::to_string(channels) + " channel(s) of " + std::string(subtype->name) +
                        " samples at " + std::to_string(sampleRate) + " Hz";
  if (takes.empty()) throw std::runtime_error(message);
  message += "; choose --subtype ";
  for (std::size_t i = 0; i < takes.size(); ++i) {
    message += (i == 0 ? "" : i + 1 == takes.size() ? " or " : ", ") + std::string(takes[i]);
  }
  throw std::runtime_error(message + " (subtypes other than float and double clip to [-1, 1])");
}

void fitAudioLength(AudioEncoding& encoding, std::string_view container, std::uint64_t channels,
                    std::optional<std::uint64_t> frames) {
  if (container != "wav" && container != "wavex" && container != "aiff" && container != "au") {
    return;
  }
  const auto subtype = std::ranges::find_if(kSubtypes, [&](const Subtype& s) {
    return std::ranges::find(s.codes, encoding.format & SF_FORMAT_SUBMASK) != s.codes.end();
  });
  if (subtype == kSubtypes.end() || subtype->bytes == 0 || channels == 0) return;
  // The sizes are 32-bit, and the header and its chunks take some of it.
  constexpr std::uint64_t kMostBytes = (std::uint64_t{1} << 32) - 1 - 65536;
  const std::uint64_t most = kMostBytes / (subtype->bytes * channels);
  if (container == "wav") {
    if (!frames) {
      encoding.format = SF_FORMAT_RF64 | (encoding.format & SF_FORMAT_SUBMASK);
      encoding.rf64WhenLong = true;
    } else if (*frames > most) {
      encoding.format = SF_FORMAT_RF64 | (encoding.format & SF_FORMAT_SUBMASK);
      encoding.description = "rf64 (a wav over 4 GiB), " + std::string(subtype->name);
    }
    return;
  }
  if (frames && *frames > most) {
    throw std::runtime_error(std::to_string(*frames) + " frames of " + std::to_string(channels) +
                             " channel(s) of " + std::string(subtype->name) + " are more than " +
                             std::string(container) + " files hold (4 GiB, " +
                             std::to_string(most) + " frames); write a .rf64, .w64, .caf or "
                             ".flac file instead");
  }
  encoding.mostFrames = most;
}

bool isStreamableAudio(std::string_view container) {
  return container == "au" || container == "flac" || container == "ogg";
}

std::string audioContainerNames() { return namesOf(kContainers); }
std::string audioSubtypeNames() { return namesOf(kSubtypes); }

}  // namespace sfilter::cli
