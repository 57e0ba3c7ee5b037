// The audio file formats an output can take: a container (wav, flac, ...)
// and a sample subtype (float, pcm16, ...), as libsndfile codes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sfilter::cli {

struct AudioEncoding {
  int format = 0;           // libsndfile container | subtype
  std::string description;  // "wav, float"
  // Integer and lossy subtypes hold only [-1, 1]: samples beyond are clipped.
  bool clips = false;
  // Instead of clipping a sample, fail: the output would not hold the filter's value.
  bool clipIsAnError = false;
};

// The container a file extension names ("wav", "aif", "flac", ...; without
// the dot, any case), if any.
std::optional<std::string> audioContainerForExtension(std::string_view extension);
bool isAudioContainer(std::string_view name);

// Checks with libsndfile that the container holds this subtype, channel
// count and rate; throws std::runtime_error saying what it does take.
AudioEncoding chooseAudioEncoding(std::string_view container, std::string_view subtype,
                                  std::uint64_t channels, int sampleRate);

// For help texts: "wav, wavex, ..." and "float, double, ...".
std::string audioContainerNames();
std::string audioSubtypeNames();

}  // namespace sfilter::cli
