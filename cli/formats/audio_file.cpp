#include "cli/formats/audio_file.h"

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "engine/files/file_operations.h"

namespace sfilter::cli {
namespace {

VirtualFile& fileOf(void* data) { return *static_cast<VirtualFile*>(data); }

sf_count_t virtualLength(void* data) { return static_cast<sf_count_t>(fileOf(data).length); }

sf_count_t virtualSeek(sf_count_t offset, int whence, void* data) {
  VirtualFile& file = fileOf(data);
  const sf_count_t base = whence == SEEK_SET   ? 0
                          : whence == SEEK_CUR ? static_cast<sf_count_t>(file.position)
                                               : static_cast<sf_count_t>(file.length);
  if (base + offset < 0) return -1;
  file.position = static_cast<std::uint64_t>(base + offset);
  return static_cast<sf_count_t>(file.position);
}

sf_count_t virtualTell(void* data) { return static_cast<sf_count_t>(fileOf(data).position); }

sf_count_t virtualRead(void* buffer, sf_count_t count, void* data) {
  VirtualFile& file = fileOf(data);
  if (!file.error.empty() || count <= 0) return 0;
  const std::span<std::byte> out(static_cast<std::byte*>(buffer), static_cast<std::size_t>(count));
  try {
    std::size_t got = 0;
    if (file.input != nullptr) {
      got = file.input->readAt(file.position, out);
    } else if (file.stream) {
      got = 0;  // what went out cannot be read back
    } else {
      // libsndfile reads back what it wrote, to amend a header.
      got = files::readFullyAt(file.output->descriptor(), file.position, out, file.output->name());
    }
    file.position += got;
    return static_cast<sf_count_t>(got);
  } catch (const std::exception& error) {
    file.error = error.what();
    return 0;
  }
}

sf_count_t virtualWrite(const void* buffer, sf_count_t count, void* data) {
  VirtualFile& file = fileOf(data);
  if (!file.error.empty()) return 0;
  try {
    const std::span<const std::byte> bytes(static_cast<const std::byte*>(buffer),
                                           static_cast<std::size_t>(count));
    if (!file.stream) {
      file.output->writeAt(file.position, bytes);
    } else if (file.position == file.length) {
      file.output->write(bytes);
    } else if (file.position + bytes.size() > file.length) {
      throw std::runtime_error(file.output->name() +
                               ": cannot write it: the encoder went back in a stream");
    }
    // Else an amendment of a header already sent, which the stream keeps as
    // it was first written: a FLAC's STREAMINFO then says its length, frame
    // sizes and MD5 are unknown (zeros), as a streamed FLAC may.
    file.position += static_cast<std::uint64_t>(count);
    file.length = std::max(file.length, file.position);
    return count;
  } catch (const std::exception& error) {
    file.error = error.what();
    return 0;
  }
}

SF_VIRTUAL_IO virtualIo{virtualLength, virtualSeek, virtualRead, virtualWrite, virtualTell};

std::string describeError(SNDFILE* file) { return sf_strerror(file); }

// Bytes per sample of the subtypes whose data is plain samples, else 0.
std::uint64_t sampleBytes(int format) {
  switch (format & SF_FORMAT_SUBMASK) {
    case SF_FORMAT_PCM_S8: case SF_FORMAT_PCM_U8: case SF_FORMAT_ULAW: case SF_FORMAT_ALAW:
      return 1;
    case SF_FORMAT_PCM_16: return 2;
    case SF_FORMAT_PCM_24: return 3;
    case SF_FORMAT_PCM_32: case SF_FORMAT_FLOAT: return 4;
    case SF_FORMAT_DOUBLE: return 8;
    default: return 0;
  }
}

// The bytes of `frames` frames' samples where the container stores them as
// they are (so that the file holds at least these), else nothing.
std::optional<std::uint64_t> plainSampleBytes(int format, std::uint64_t channels,
                                              std::uint64_t frames) {
  switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV: case SF_FORMAT_WAVEX: case SF_FORMAT_RF64: case SF_FORMAT_AIFF:
    case SF_FORMAT_W64: case SF_FORMAT_CAF: case SF_FORMAT_AU:
      break;
    default:
      return std::nullopt;  // compressed, or of a layout not known here
  }
  std::uint64_t samples = 0, bytes = 0;
  const std::uint64_t width = sampleBytes(format);
  if (width == 0 || __builtin_mul_overflow(frames, channels, &samples) ||
      __builtin_mul_overflow(samples, width, &bytes)) {
    return std::nullopt;
  }
  return bytes;
}

SF_CHUNK_ITERATOR* chunkNamed(SNDFILE* sound, const char* id, SF_CHUNK_INFO& found) {
  SF_CHUNK_INFO wanted{};
  std::strncpy(wanted.id, id, sizeof wanted.id - 1);
  wanted.id_size = static_cast<unsigned>(std::strlen(id));
  SF_CHUNK_ITERATOR* iterator = sf_get_chunk_iterator(sound, &wanted);
  if (iterator == nullptr || sf_get_chunk_size(iterator, &found) != SF_ERR_NO_ERROR) return nullptr;
  return iterator;
}

// A chunk's size as its header gives it.
std::optional<std::uint64_t> chunkSize(SNDFILE* sound, const char* id) {
  SF_CHUNK_INFO found{};
  if (chunkNamed(sound, id, found) == nullptr) return std::nullopt;
  return found.datalen;
}

std::optional<std::vector<std::byte>> chunkBytes(SNDFILE* sound, const char* id) {
  SF_CHUNK_INFO found{};
  SF_CHUNK_ITERATOR* iterator = chunkNamed(sound, id, found);
  if (iterator == nullptr) return std::nullopt;
  std::vector<std::byte> bytes(found.datalen);
  found.data = bytes.data();
  if (sf_get_chunk_data(iterator, &found) != SF_ERR_NO_ERROR) return std::nullopt;
  return bytes;
}

std::uint64_t littleEndian64(const std::byte* bytes) {
  std::uint64_t value = 0;
  for (int i = 7; i >= 0; --i) value = value << 8 | static_cast<std::uint64_t>(bytes[i]);
  return value;
}

// The frames the header promises, where the container says and the
// subtype has a fixed size: libsndfile itself trusts the file's length.
std::optional<std::uint64_t> declaredFrames(SNDFILE* sound, const SF_INFO& info) {
  const std::uint64_t frameBytes = sampleBytes(info.format) * static_cast<std::uint64_t>(info.channels);
  if (frameBytes == 0) return std::nullopt;
  const int major = info.format & SF_FORMAT_TYPEMASK;
  std::optional<std::uint64_t> dataBytes;
  if (major == SF_FORMAT_WAV || major == SF_FORMAT_WAVEX) {
    dataBytes = chunkSize(sound, "data");
    // 0 and 0xffffffff mark a stream whose length was never written.
    if (dataBytes == 0u || dataBytes == 0xffffffffu) return std::nullopt;
  } else if (major == SF_FORMAT_RF64) {
    if (const auto ds64 = chunkBytes(sound, "ds64"); ds64 && ds64->size() >= 16) {
      dataBytes = littleEndian64(ds64->data() + 8);
    }
  } else if (major == SF_FORMAT_AIFF) {
    // The sound data chunk starts with an offset and a block size.
    if (const auto bytes = chunkSize(sound, "SSND"); bytes && *bytes >= 8) dataBytes = *bytes - 8;
  }
  if (!dataBytes) return std::nullopt;
  return *dataBytes / frameBytes;
}

std::uint64_t bigEndian(std::span<const std::byte> bytes) {
  std::uint64_t value = 0;
  for (const std::byte b : bytes) value = value << 8 | static_cast<std::uint64_t>(b);
  return value;
}

std::uint64_t littleEndian(std::span<const std::byte> bytes) {
  std::uint64_t value = 0;
  for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) value = value << 8 | static_cast<std::uint64_t>(*b);
  return value;
}

bool startsWith(std::span<const std::byte> bytes, std::string_view text) {
  return bytes.size() >= text.size() &&
         std::memcmp(bytes.data(), text.data(), text.size()) == 0;
}

struct StatedData {
  std::uint64_t offset = 0;  // where the sound data starts
  std::uint64_t bytes = 0;   // its size
};

// Where a W64, CAF or AU file's sound data starts and how many bytes its
// header says the data holds, read from the file itself: for these,
// libsndfile counts the frames the file's length holds, so a file cut
// short would read as a shorter one. Nothing for other files, and for a
// length the header leaves open (a CAF data size of -1, an AU one of
// 0xffffffff: a stream's, to the end of the file).
std::optional<StatedData> statedData(files::InputFile& file) {
  std::array<std::byte, 40> head{};
  const std::size_t got = file.readAt(0, head);
  const std::span<const std::byte> bytes = std::span(head).first(got);
  constexpr std::string_view kRiffGuid("riff\x2e\x91\xcf\x11\xa5\xd6\x28\xdb\x04\xc1\x00\x00", 16);
  constexpr std::string_view kDataGuid("data\xf3\xac\xd3\x11\x8c\xd1\x00\xc0\x4f\x8e\xdb\x8a", 16);
  const std::uint64_t size = *file.size();
  if (startsWith(bytes, ".snd") || startsWith(bytes, "dns.")) {
    if (got < 12) return std::nullopt;
    const bool big = startsWith(bytes, ".snd");
    const auto field = [&](std::size_t at) {
      return big ? bigEndian(bytes.subspan(at, 4)) : littleEndian(bytes.subspan(at, 4));
    };
    if (field(8) == 0xffffffffu) return std::nullopt;
    return StatedData{field(4), field(8)};
  }
  // Chunk after chunk: W64 ones have a 16-byte GUID and a little-endian
  // size that counts their 24-byte head, 8-byte aligned; CAF ones a 4-byte
  // type and a big-endian size that does not count their 12-byte head.
  const bool w64 = startsWith(bytes, kRiffGuid);
  if (!w64 && !startsWith(bytes, "caff")) return std::nullopt;
  const std::uint64_t headBytes = w64 ? 24 : 12;
  for (std::uint64_t at = w64 ? 40 : 8; at + headBytes <= size;) {
    std::array<std::byte, 24> chunk{};
    if (file.readAt(at, std::span(chunk).first(headBytes)) < headBytes) return std::nullopt;
    if (w64) {
      const std::uint64_t length = littleEndian(std::span(chunk).subspan(16, 8));
      if (startsWith(chunk, kDataGuid)) {
        if (length < headBytes) return std::nullopt;
        return StatedData{at + headBytes, length - headBytes};
      }
      if (length < headBytes || length > size) return std::nullopt;
      at += (length + 7) / 8 * 8;
    } else {
      const std::uint64_t length = bigEndian(std::span(chunk).subspan(4, 8));
      if (startsWith(chunk, "data")) {
        // It starts with a 4-byte edit count.
        if (length == ~std::uint64_t{0} || length < 4) return std::nullopt;
        return StatedData{at + headBytes + 4, length - 4};
      }
      if (length > size) return std::nullopt;
      at += headBytes + length;
    }
  }
  return std::nullopt;
}

// The subtype, strings (title, comment, ...) and channel map the file holds.
AudioTags tagsOf(SNDFILE* sound, const SF_INFO& info) {
  AudioTags tags;
  tags.subtype = info.format & SF_FORMAT_SUBMASK;
  for (int code = SF_STR_FIRST; code <= SF_STR_LAST; ++code) {
    if (const char* text = sf_get_string(sound, code)) tags.strings.emplace_back(code, text);
  }
  std::vector<int> map(static_cast<std::size_t>(info.channels));
  if (sf_command(sound, SFC_GET_CHANNEL_MAP_INFO, map.data(),
                 static_cast<int>(map.size() * sizeof(int))) == SF_TRUE) {
    tags.channelMap = std::move(map);
  }
  return tags;
}

}  // namespace

void CloseSoundFile::operator()(sf_private_tag* file) const { sf_close(file); }

AudioReader::AudioReader(std::unique_ptr<files::InputFile> file, bool strict, bool integers)
    : file_(std::move(file)) {
  const std::string& name = file_->name();
  SF_INFO info{};
  if (file_->regular()) {
    io_.input = file_.get();
    io_.length = *file_->size();
    sound_.reset(sf_open_virtual(&virtualIo, SFM_READ, &info, &io_));
  } else {
    sound_.reset(sf_open_fd(file_->descriptor(), SFM_READ, &info, SF_FALSE));
  }
  if (!io_.error.empty()) throw std::runtime_error(io_.error);
  const std::optional<StatedData> stated =
      file_->regular() ? statedData(*file_) : std::nullopt;
  if (!sound_) {
    if (stated && stated->offset + stated->bytes > io_.length) {
      const std::uint64_t held = io_.length - std::min(io_.length, stated->offset);
      throw std::runtime_error(name + ": the file ends after " + std::to_string(held) +
                               " of the " + std::to_string(stated->bytes) +
                               " bytes of sound its header announces (is it cut short?)");
    }
    throw std::runtime_error(name + ": cannot read it as audio: " + describeError(nullptr));
  }
  if (info.channels < 1) throw std::runtime_error(name + ": the audio file has no channels");
  layout_.channels = static_cast<std::uint64_t>(info.channels);
  layout_.sampleRate = info.samplerate;
  if (info.frames >= 0 && info.frames != SF_COUNT_MAX) {
    layout_.frames = static_cast<std::uint64_t>(info.frames);
  }
  layout_.audioTags = tagsOf(sound_.get(), info);
  if (file_->regular() && layout_.frames) {
    const std::uint64_t frameBytes =
        sampleBytes(info.format) * static_cast<std::uint64_t>(info.channels);
    const std::optional<std::uint64_t> promised =
        stated && frameBytes > 0 ? std::optional(stated->bytes / frameBytes)
                                 : declaredFrames(sound_.get(), info);
    if (promised && *promised > *layout_.frames) {
      throw std::runtime_error(name + ": the file ends after " + std::to_string(*layout_.frames) +
                               " of the " + std::to_string(*promised) +
                               " frames its header announces (is it cut short?)");
    }
  }
  const int subtype = info.format & SF_FORMAT_SUBMASK;
  if (integers && subtype == SF_FORMAT_PCM_16) layout_.sample = SampleType::Int16;
  if (integers && subtype == SF_FORMAT_PCM_32) layout_.sample = SampleType::Int32;
  checkRounding_ = layout_.sample == SampleType::Binary32 && strict && (subtype == SF_FORMAT_PCM_32 || subtype == SF_FORMAT_DOUBLE ||
                              subtype == SF_FORMAT_ALAC_32);
}

std::uint64_t AudioReader::readChecked(std::int64_t wanted, std::span<float> out) {
  wide_.resize(static_cast<std::size_t>(wanted) * layout_.channels);
  const sf_count_t got = sf_readf_double(sound_.get(), wide_.data(), wanted);
  const std::size_t values = static_cast<std::size_t>(got > 0 ? got : 0) * layout_.channels;
  for (std::size_t i = 0; i < values; ++i) {
    const double d = wide_[i];
    out[i] = static_cast<float>(d);  // rounded to nearest
    if (static_cast<double>(out[i]) != d && !std::isnan(d)) {
      char text[64];
      std::snprintf(text, sizeof text, "%.17g would become %.9g", d, static_cast<double>(out[i]));
      throw std::runtime_error("--strict: " + file_->name() + ": frame " +
                               std::to_string(framesRead_ + i / layout_.channels) + ", channel " +
                               std::to_string(i % layout_.channels) + ": the sample " + text +
                               " in binary32; leave out --strict to round to nearest");
    }
  }
  return static_cast<std::uint64_t>(got);
}

std::uint64_t AudioReader::read(std::uint64_t frames, std::span<float> out) {
  const sf_count_t wanted =
      static_cast<sf_count_t>(std::min<std::uint64_t>(frames, out.size() / layout_.channels));
  sf_count_t got = 0;
  if (layout_.sample == SampleType::Int16) {
    // libsndfile's short reads of 16-bit PCM are the stored integers.
    narrow_.resize(static_cast<std::size_t>(wanted) * layout_.channels);
    got = sf_readf_short(sound_.get(), narrow_.data(), wanted);
    for (std::size_t i = 0; i < static_cast<std::size_t>(got > 0 ? got : 0) * layout_.channels; ++i) {
      out[i] = wordOfInteger(narrow_[i]);
    }
  } else if (layout_.sample == SampleType::Int32) {
    // libsndfile's int reads of 32-bit PCM are the stored integers.
    integers_.resize(static_cast<std::size_t>(wanted) * layout_.channels);
    got = sf_readf_int(sound_.get(), integers_.data(), wanted);
    for (std::size_t i = 0; i < static_cast<std::size_t>(got > 0 ? got : 0) * layout_.channels; ++i) {
      out[i] = wordOfInteger(integers_[i]);
    }
  } else {
    got = checkRounding_ ? static_cast<sf_count_t>(readChecked(wanted, out))
                         : sf_readf_float(sound_.get(), out.data(), wanted);
  }
  if (!io_.error.empty()) throw std::runtime_error(io_.error);
  if (got < wanted && sf_error(sound_.get()) != SF_ERR_NO_ERROR) {
    throw std::runtime_error(file_->name() + ": cannot read: " + describeError(sound_.get()));
  }
  framesRead_ += static_cast<std::uint64_t>(got > 0 ? got : 0);
  return static_cast<std::uint64_t>(got);
}

AudioWriter::AudioWriter(std::unique_ptr<files::OutputFile> file, const AudioEncoding& encoding,
                         std::uint64_t channels, int sampleRate, SampleType sample,
                         std::optional<std::uint64_t> frames)
    : file_(std::move(file)), channels_(channels), encoding_(encoding), sample_(sample) {
  // The samples' blocks set aside before they are written, as for NPY and
  // raw outputs: the header's few bytes beyond them are left to the writes.
  if (const auto bytes = frames ? plainSampleBytes(encoding.format, channels, *frames) : std::nullopt) {
    file_->reserve(*bytes);
  }
  SF_INFO info{};
  info.samplerate = sampleRate;
  info.channels = static_cast<int>(channels);
  info.format = encoding.format;
  bool readWrite = false;
  const int container = encoding.format & SF_FORMAT_TYPEMASK;
  if (!file_->seekable() && container == SF_FORMAT_FLAC) {
    // Given a descriptor, libsndfile's FLAC encoder amends its header at the
    // end by seeking back, which a stream cannot: the amendment lands after
    // the last frame, where it breaks the file for every reader.
    io_.output = file_.get();
    io_.stream = true;
    sound_.reset(sf_open_virtual(&virtualIo, SFM_WRITE, &info, &io_));
  } else if (file_->seekable()) {
    io_.output = file_.get();
    // libsndfile writes a WAV header at open, with room for a peak chunk in
    // float files; turned off after, that room stays as a "PAD " chunk, which
    // readers such as SciPy's warn about on every read. Opened to read and
    // write, an empty file gets no peak chunk to begin with. (RF64 is left
    // as it is: its small-file downgrade pads the header in any case.)
    readWrite = container == SF_FORMAT_WAV || container == SF_FORMAT_WAVEX;
    sound_.reset(sf_open_virtual(&virtualIo, readWrite ? SFM_RDWR : SFM_WRITE, &info, &io_));
  } else {
    sound_.reset(sf_open_fd(file_->descriptor(), SFM_WRITE, &info, SF_FALSE));
  }
  if (!sound_) {
    if (!io_.error.empty()) throw std::runtime_error(io_.error);
    throw std::runtime_error(file_->name() + ": cannot write it as " + encoding.description +
                             ": " + describeError(nullptr));
  }
  failIfError("cannot write");
  // The peak chunk holds the time of writing: without it, one run makes the
  // same bytes every time. (Not asked for where there is none: libsndfile
  // takes turning off an absent chunk as a request to add one.)
  if (!readWrite) sf_command(sound_.get(), SFC_SET_ADD_PEAK_CHUNK, nullptr, SF_FALSE);
  // Plain WAV while it fits, RF64 once it would not.
  if (encoding.rf64WhenLong) sf_command(sound_.get(), SFC_RF64_AUTO_DOWNGRADE, nullptr, SF_TRUE);
  // The samples arrive already within [-1, 1]; this only makes libsndfile
  // saturate full scale in its conversion (to ulaw, alaw, vorbis, opus)
  // instead of overflowing.
  if (encoding.clips) sf_command(sound_.get(), SFC_SET_CLIPPING, nullptr, SF_TRUE);
  // Where the format holds them; libsndfile refuses, harmlessly, where it does not.
  const AudioTags& tags = encoding.carried;
  if (tags.channelMap.size() == channels) {
    std::vector<int> map = tags.channelMap;
    sf_command(sound_.get(), SFC_SET_CHANNEL_MAP_INFO, map.data(),
               static_cast<int>(map.size() * sizeof(int)));
  }
  for (const auto& [code, text] : tags.strings) sf_set_string(sound_.get(), code, text.c_str());
}

void AudioWriter::failIfError(const std::string& what) {
  if (!io_.error.empty()) throw std::runtime_error(io_.error);
  if (sound_ && sf_error(sound_.get()) != SF_ERR_NO_ERROR) {
    throw std::runtime_error(file_->name() + ": " + what + ": " + describeError(sound_.get()));
  }
}

void AudioWriter::write(std::span<const float> frames) {
  std::span<const float> samples = frames;
  const std::uint64_t count = samples.size() / channels_;
  if (encoding_.mostFrames && frames_ + count > *encoding_.mostFrames) {
    throw std::runtime_error(file_->name() + ": " + encoding_.description +
                             " files hold at most " + std::to_string(*encoding_.mostFrames) +
                             " frames of " + std::to_string(channels_) +
                             " channel(s) (4 GiB); nothing is kept. Write a .rf64, .w64, .caf "
                             "or .flac file instead");
  }
  const sf_count_t wanted = static_cast<sf_count_t>(count);
  sf_count_t written = 0;
  if (sample_ == SampleType::Int16) {
    std::vector<short> narrow(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) {
      narrow[i] = static_cast<short>(integerOfWord(frames[i]));
    }
    written = sf_writef_short(sound_.get(), narrow.data(), wanted);
  } else if (sample_ == SampleType::Int32) {
    std::vector<int> words(frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) words[i] = integerOfWord(frames[i]);
    written = sf_writef_int(sound_.get(), words.data(), wanted);
  } else if (encoding_.integerBits > 0) {
    written = sf_writef_int(sound_.get(), quantise(frames).data(), wanted);
  } else {
    if (encoding_.clips) {
      scratch_.resize(frames.size());
      for (std::size_t i = 0; i < frames.size(); ++i) {
        const float x = frames[i];
        const float kept = std::isnan(x) ? 0.0f : std::clamp(x, -1.0f, 1.0f);
        if (std::isnan(x) || kept != x) {
          if (encoding_.clipIsAnError) refuseToClip(i, x);
          ++clipped_;
        }
        scratch_[i] = kept;
      }
      samples = scratch_;
    }
    written = sf_writef_float(sound_.get(), samples.data(), wanted);
  }
  failIfError("cannot write");
  if (written != wanted) {
    throw std::runtime_error(file_->name() + ": cannot write: " + describeError(sound_.get()));
  }
  frames_ += count;
}

// A sample x of b-bit PCM is stored as the integer q = x * 2^(b-1), rounded
// to nearest (ties to even) and kept within [-2^(b-1), 2^(b-1) - 1], and
// read back as q / 2^(b-1): every value k / 2^(b-1) that fits is kept
// exactly. libsndfile's own conversion scales by 2^(b-1) - 1, which moves
// even those, so it is handed the integers (in the top bits of 32, the form
// its integer writes take for every width, unscaled).
std::span<const std::int32_t> AudioWriter::quantise(std::span<const float> frames) {
  const int bits = encoding_.integerBits;
  const double scale = std::ldexp(1.0, bits - 1);
  const std::int64_t shift = std::int64_t{1} << (32 - bits);
  integers_.resize(frames.size());
  for (std::size_t i = 0; i < frames.size(); ++i) {
    const float x = frames[i];
    const bool beyond = std::isnan(x) || x < -1.0f || x > 1.0f;
    if (beyond) {
      if (encoding_.clipIsAnError) refuseToClip(i, x);
      ++clipped_;
    }
    const double kept = std::isnan(x) ? 0.0 : std::clamp(static_cast<double>(x), -1.0, 1.0);
    const double q = std::min(std::nearbyint(kept * scale), scale - 1.0);
    if (q / scale != static_cast<double>(x)) ++quantised_;
    integers_[i] = static_cast<std::int32_t>(static_cast<std::int64_t>(q) * shift);
  }
  return integers_;
}

void AudioWriter::refuseToClip(std::size_t index, float value) const {
  const std::string sample = "frame " + std::to_string(frames_ + index / channels_) +
                             ", channel " + std::to_string(index % channels_);
  std::array<char, 32> shortest{};
  const auto end = std::to_chars(shortest.data(), shortest.data() + shortest.size(), value).ptr;
  throw std::runtime_error(file_->name() + ": the output at " + sample + " is " +
                           std::string(shortest.data(), end) + ", outside the [-1, 1] that a " +
                           encoding_.description +
                           " file holds; nothing is written (without --on-clip error, such "
                           "samples are clipped and counted)");
}

void AudioWriter::finish() {
  // The last blocks (a FLAC's, say) are written here: its errors are in io_.
  const int code = sf_close(sound_.release());
  if (!io_.error.empty()) throw std::runtime_error(io_.error);
  if (code != 0) {
    throw std::runtime_error(file_->name() + ": cannot complete the file: " + sf_error_number(code));
  }
  file_->finish();
}

}  // namespace sfilter::cli
