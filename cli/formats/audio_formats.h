// The audio file formats an output can take: a container (wav, flac, ...)
// and a sample subtype (float, pcm16, ...), as libsndfile codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/formats/signal_stream.h"

namespace sfilter::cli {

struct AudioEncoding {
  int format = 0;           // libsndfile container | subtype
  std::string description;  // "wav, float"
  std::string subtype;      // "float", "pcm16", ...
  // Integer PCM subtypes: their bits per sample (8 to 32), else 0. Those
  // samples are quantised here, explicitly, so that what is stored is known.
  int integerBits = 0;
  // Integer and lossy subtypes hold only [-1, 1]: samples beyond are clipped.
  bool clips = false;
  // Written as RF64, which libsndfile turns into plain WAV if it stays small.
  bool rf64WhenLong = false;
  // What a container with 32-bit sizes holds; writing more is an error.
  std::optional<std::uint64_t> mostFrames;
  // Instead of clipping a sample, fail: the output would not hold the filter's value.
  bool clipIsAnError = false;
  // The input's title, comment, ... and channel map, set where the container takes them.
  AudioTags carried;
};

// The container a file extension names ("wav", "aif", "flac", ...; without
// the dot, any case), if any.
std::optional<std::string> audioContainerForExtension(std::string_view extension);
bool isAudioContainer(std::string_view name);

// The subtype an output takes when none is named: float, the filter's own
// binary32, whatever the input's, where the container holds it; else the
// first of pcm24, pcm16, pcm8, vorbis, opus that it does, and `why` says
// why ("flac files hold no float samples").
std::string defaultSubtype(std::string_view container, std::uint64_t channels, int sampleRate,
                           std::string& why);

// Has the output take on the input's strings and channel map. A plain WAV
// file holds no channel map, so a WAV output of an input that has one is
// written as WAVE_FORMAT_EXTENSIBLE (wavex), which does (an RF64 that stays
// small is written so already).
void carryAudioTags(AudioEncoding& encoding, const AudioTags& input);

// Checks with libsndfile that the container holds this subtype, channel
// count and rate; throws std::runtime_error saying what it does take.
AudioEncoding chooseAudioEncoding(std::string_view container, std::string_view subtype,
                                  std::uint64_t channels, int sampleRate);

// Fits the encoding to the output's length, before any work. A WAV that
// would pass 4 GiB becomes RF64 (or, with the length unknown, is written as
// RF64 that stays plain WAV while it fits); the other containers with 32-bit
// sizes (wavex, aiff, au) are refused when the length is known to be too
// much, and otherwise stop with an error when it is reached.
void fitAudioLength(AudioEncoding& encoding, std::string_view container, std::uint64_t channels,
                    std::optional<std::uint64_t> frames);

// Whether libsndfile writes the container front to back, with no going back
// to amend a header: only those can go to a pipe, a FIFO or a device.
bool isStreamableAudio(std::string_view container);

// For help texts: "wav, wavex, ..." and "float, double, ...".
std::string audioContainerNames();
std::string audioSubtypeNames();

}  // namespace sfilter::cli
