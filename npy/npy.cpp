#include "npy/npy.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <system_error>

namespace sfilter::npy {

// Native order is where data ends up; the writer emits '<' descrs as is.
static_assert(std::endian::native == std::endian::little);

namespace {

struct DTypeInfo {
  DType dtype;
  std::string_view name;
  std::string_view code;  // descr without the byte-order mark
  std::size_t size;
  std::size_t swapUnit;  // complex values swap each part on its own
};

constexpr std::array<DTypeInfo, 13> kDTypes{{
    {DType::Bool, "bool", "b1", 1, 1},
    {DType::Int8, "int8", "i1", 1, 1},
    {DType::UInt8, "uint8", "u1", 1, 1},
    {DType::Int16, "int16", "i2", 2, 2},
    {DType::UInt16, "uint16", "u2", 2, 2},
    {DType::Int32, "int32", "i4", 4, 4},
    {DType::UInt32, "uint32", "u4", 4, 4},
    {DType::Int64, "int64", "i8", 8, 8},
    {DType::UInt64, "uint64", "u8", 8, 8},
    {DType::Float32, "float32", "f4", 4, 4},
    {DType::Float64, "float64", "f8", 8, 8},
    {DType::Complex64, "complex64", "c8", 8, 4},
    {DType::Complex128, "complex128", "c16", 16, 8},
}};

// info() indexes the table by enum value.
static_assert([] {
  for (std::size_t i = 0; i < kDTypes.size(); ++i) {
    if (static_cast<std::size_t>(kDTypes[i].dtype) != i) return false;
  }
  return true;
}());

const DTypeInfo& info(DType dtype) {
  const auto index = static_cast<std::size_t>(dtype);
  if (index >= kDTypes.size()) {
    throw Error("unknown dtype code " + std::to_string(static_cast<std::int32_t>(dtype)));
  }
  return kDTypes[index];
}

std::string dtypeList() {
  std::string list;
  for (const DTypeInfo& entry : kDTypes) {
    if (!list.empty()) list += ", ";
    list += entry.name;
  }
  return list;
}

constexpr std::string_view kMagic = "\x93NUMPY";
constexpr std::size_t kAlignment = 64;  // data starts on this boundary, as numpy writes it

std::string prefix(std::string_view name) { return std::string(name) + ": "; }

std::string errnoMessage() { return std::generic_category().message(errno); }

// A printable rendering of bytes from the file, for messages.
std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '\\') {
      out += c;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xf];
    }
  }
  return out;
}

std::string formatShape(std::span<const std::uint64_t> shape) {
  std::string out = "(";
  for (std::size_t i = 0; i < shape.size(); ++i) {
    if (i > 0) out += ", ";
    out += std::to_string(shape[i]);
  }
  if (shape.size() == 1) out += ',';
  return out + ")";
}

struct Sizes {
  std::uint64_t elements;
  std::uint64_t bytes;
};

// Nonzero dims alone must not overflow either: offsets and strides derived
// from the shape then stay in range even when some dim is 0.
std::optional<Sizes> arraySizes(std::span<const std::uint64_t> shape, std::size_t item) {
  std::uint64_t nonzero = 1;
  bool empty = false;
  for (const std::uint64_t dim : shape) {
    empty = empty || dim == 0;
    if (__builtin_mul_overflow(nonzero, std::max<std::uint64_t>(dim, 1), &nonzero)) {
      return std::nullopt;
    }
  }
  std::uint64_t bytes = 0;
  if (__builtin_mul_overflow(nonzero, std::uint64_t{item}, &bytes)) return std::nullopt;
  return empty ? Sizes{0, 0} : Sizes{nonzero, bytes};
}

std::uint32_t readLittleEndian(std::span<const std::byte> bytes) {
  std::uint32_t value = 0;
  for (std::size_t i = bytes.size(); i-- > 0;) {
    value = (value << 8) | std::to_integer<std::uint32_t>(bytes[i]);
  }
  return value;
}

struct Preamble {
  std::size_t size;          // magic, version and header length
  std::uint64_t dataOffset;  // end of the header text
};

// `bytes` is the start of an input of `inputSize` bytes; the header must fit in the input.
Preamble parsePreamble(std::span<const std::byte> bytes, std::uint64_t inputSize,
                       std::string_view name) {
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string_view start = text.substr(0, kMagic.size());
  if (start != kMagic.substr(0, start.size()) || start.empty()) {
    throw Error(prefix(name) + "not an NPY file: expected the magic string '" + printable(kMagic) +
                "', found '" + printable(start) + "'");
  }
  if (text.size() < kMagic.size() + 2) {
    throw Error(prefix(name) + "truncated: " + std::to_string(inputSize) +
                " bytes end inside the NPY preamble");
  }
  const auto major = static_cast<unsigned char>(text[6]);
  const auto minor = static_cast<unsigned char>(text[7]);
  if (major < 1 || major > 3 || minor != 0) {
    throw Error(prefix(name) + "unsupported NPY format version " + std::to_string(major) + "." +
                std::to_string(minor) + " (expected 1.0, 2.0 or 3.0)");
  }
  const std::size_t lengthSize = major == 1 ? 2 : 4;
  const std::size_t size = 8 + lengthSize;
  if (text.size() < size) {
    throw Error(prefix(name) + "truncated: " + std::to_string(inputSize) +
                " bytes end inside the NPY preamble");
  }
  const std::uint64_t headerLength = readLittleEndian(bytes.subspan(8, lengthSize));
  if (headerLength > inputSize - size) {
    throw Error(prefix(name) + "header length " + std::to_string(headerLength) +
                " runs past the end of the input (" + std::to_string(inputSize - size) +
                " bytes follow the preamble)");
  }
  return {size, size + headerLength};
}

struct DescrInfo {
  DType dtype;
  bool bigEndian;
};

std::optional<DescrInfo> parseDescr(std::string_view descr) {
  bool bigEndian = false;
  if (!descr.empty() && std::string_view("<>|=").find(descr[0]) != std::string_view::npos) {
    bigEndian = descr[0] == '>';
    descr.remove_prefix(1);
  }
  for (const DTypeInfo& entry : kDTypes) {
    if (entry.code == descr) return DescrInfo{entry.dtype, bigEndian && entry.swapUnit > 1};
  }
  return std::nullopt;
}

// The header text is a Python dict literal; only what numpy writes for a
// plain array is accepted, with Python's freedom in spacing, quotes and
// trailing commas.
class HeaderParser {
 public:
  HeaderParser(std::string_view text, std::uint64_t offset, std::string_view name)
      : text_(text), offset_(offset), name_(name) {}

  struct Fields {
    std::string descr;
    bool fortranOrder = false;
    std::vector<std::uint64_t> shape;
  };

  Fields parse() {
    Fields fields;
    std::array<bool, 3> seen{};
    skipSpace();
    expect('{', "to open the header dictionary");
    skipSpace();
    while (!at('}')) {
      const std::size_t keyStart = pos_;
      const std::string_view key = parseString("a key or '}'");
      const std::size_t index = keyIndex(key);
      if (index == kKeys.size()) {
        failAt(keyStart, "unknown key '" + printable(key) +
                             "' (expected 'descr', 'fortran_order' and 'shape')");
      }
      if (seen[index]) failAt(keyStart, "duplicate key '" + std::string(key) + "'");
      seen[index] = true;
      skipSpace();
      expect(':', "after the key '" + std::string(key) + "'");
      skipSpace();
      switch (index) {
        case 0:
          if (at('[')) fail("structured dtypes are not supported");
          fields.descr = parseString("a dtype string for 'descr'");
          break;
        case 1:
          fields.fortranOrder = parseBool();
          break;
        default:
          fields.shape = parseShape();
          break;
      }
      skipSpace();
      if (at(',')) {
        ++pos_;
        skipSpace();
      } else if (!at('}')) {
        fail("expected ',' or '}' after the value of '" + std::string(key) + "', found " + found());
      }
    }
    ++pos_;
    skipSpace();
    if (pos_ < text_.size()) fail("unexpected " + found() + " after the closing '}'");
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!seen[i]) fail("missing key '" + std::string(kKeys[i]) + "'");
    }
    return fields;
  }

 private:
  static constexpr std::array<std::string_view, 3> kKeys{"descr", "fortran_order", "shape"};

  static std::size_t keyIndex(std::string_view key) {
    return static_cast<std::size_t>(std::find(kKeys.begin(), kKeys.end(), key) - kKeys.begin());
  }

  [[noreturn]] void failAt(std::size_t pos, const std::string& what) const {
    throw Error(prefix(name_) + "malformed header at byte " + std::to_string(offset_ + pos) + ": " +
                what);
  }
  [[noreturn]] void fail(const std::string& what) const { failAt(pos_, what); }

  std::string found() const {
    if (pos_ >= text_.size()) return "the end of the header";
    std::string quoted = "'";
    quoted += printable(text_.substr(pos_, 1));
    return quoted + "'";
  }

  bool at(char c) const { return pos_ < text_.size() && text_[pos_] == c; }

  void skipSpace() {
    while (pos_ < text_.size() &&
           std::string_view(" \t\r\n").find(text_[pos_]) != std::string_view::npos) {
      ++pos_;
    }
  }

  void expect(char c, const std::string& context) {
    if (!at(c)) fail("expected '" + std::string(1, c) + "' " + context + ", found " + found());
    ++pos_;
  }

  std::string_view parseString(const std::string& what) {
    if (!at('\'') && !at('"')) fail("expected " + what + ", found " + found());
    const char quote = text_[pos_++];
    const std::size_t start = pos_;
    for (; pos_ < text_.size() && text_[pos_] != quote; ++pos_) {
      const auto byte = static_cast<unsigned char>(text_[pos_]);
      if (byte == '\\') fail("escape sequences in strings are not supported");
      if (byte < 0x20 || byte >= 0x7f) fail("unexpected " + found() + " in a string");
    }
    if (pos_ >= text_.size()) failAt(start - 1, "unterminated string");
    return text_.substr(start, pos_++ - start);
  }

  // A run of identifier or number characters: what the next value looks like.
  std::string_view word() const {
    std::size_t end = pos_;
    while (end < text_.size()) {
      const char c = text_[end];
      const bool wordChar = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                            (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '+' || c == '.';
      if (!wordChar) break;
      ++end;
    }
    return text_.substr(pos_, end - pos_);
  }

  bool parseBool() {
    const std::string_view value = word();
    if (value != "True" && value != "False") {
      fail("expected True or False for 'fortran_order', found " +
           (value.empty() ? found() : "'" + std::string(value) + "'"));
    }
    pos_ += value.size();
    return value == "True";
  }

  std::vector<std::uint64_t> parseShape() {
    expect('(', "to open the tuple for 'shape'");
    std::vector<std::uint64_t> shape;
    skipSpace();
    bool comma = false;
    while (!at(')')) {
      shape.push_back(parseDim());
      skipSpace();
      comma = at(',');
      if (comma) {
        ++pos_;
        skipSpace();
      } else if (!at(')')) {
        fail("expected ',' or ')' in 'shape', found " + found());
      }
    }
    // Python reads '(3)' as the integer 3, which numpy rejects.
    if (shape.size() == 1 && !comma)
      fail("'shape' (n) is not a tuple: a 1-tuple needs a trailing comma");
    ++pos_;
    return shape;
  }

  std::uint64_t parseDim() {
    std::string_view digits = word();
    if (digits.empty()) fail("expected a dimension in 'shape', found " + found());
    const std::size_t start = pos_;
    pos_ += digits.size();
    // Headers written under Python 2 may carry long-integer suffixes.
    if (digits.size() > 1 && (digits.back() == 'L' || digits.back() == 'l')) {
      digits.remove_suffix(1);
    }
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      failAt(start, "shape entries must be non-negative integers, found '" +
                        std::string(text_.substr(start, pos_ - start)) + "'");
    }
    std::uint64_t value = 0;
    for (const char c : digits) {
      if (__builtin_mul_overflow(value, std::uint64_t{10}, &value) ||
          __builtin_add_overflow(value, static_cast<std::uint64_t>(c - '0'), &value)) {
        failAt(start, "shape entry " + std::string(digits) + " does not fit in 64 bits");
      }
    }
    return value;
  }

  std::string_view text_;
  std::uint64_t offset_;  // of text_ in the input, for messages
  std::string_view name_;
  std::size_t pos_ = 0;
};

void swapBytes(std::span<std::byte> data, std::size_t unit) {
  if (unit <= 1) return;
  for (std::size_t i = 0; i + unit <= data.size(); i += unit) {
    std::reverse(data.begin() + static_cast<std::ptrdiff_t>(i),
                 data.begin() + static_cast<std::ptrdiff_t>(i + unit));
  }
}

void toNativeOrder(const Header& header, std::span<std::byte> data) {
  if (header.bigEndian) swapBytes(data, info(header.dtype).swapUnit);
}

void checkDataBytes(const Header& header, std::uint64_t available, std::string_view name) {
  const std::string expected = std::to_string(header.dataBytes) + " bytes of data for shape " +
                               formatShape(header.shape) + " of " +
                               std::string(dtypeName(header.dtype));
  if (available < header.dataBytes) {
    throw Error(prefix(name) + "truncated: the header promises " + expected + ", found " +
                std::to_string(available));
  }
  if (available > header.dataBytes) {
    throw Error(prefix(name) + std::to_string(available - header.dataBytes) +
                " trailing bytes after the data (the header promises " + expected + ")");
  }
}

// The whole preamble and header, padded with spaces so that the data starts
// on a 64-byte boundary, and at least `minimumSize` bytes long (a multiple of 64).
std::string formatHeader(DType dtype, bool fortranOrder, std::span<const std::uint64_t> shape,
                         std::size_t minimumSize = 0) {
  const DTypeInfo& entry = info(dtype);
  const std::string descr = (entry.size == 1 ? "|" : "<") + std::string(entry.code);
  const std::string dict = "{'descr': '" + descr +
                           "', 'fortran_order': " + (fortranOrder ? "True" : "False") +
                           ", 'shape': " + formatShape(shape) + ", }";
  auto totalFor = [&](std::size_t preamble) {
    const std::size_t natural =
        (preamble + dict.size() + 1 + kAlignment - 1) / kAlignment * kAlignment;
    return std::max(natural, minimumSize);
  };
  std::size_t preamble = 10;
  std::size_t total = totalFor(preamble);
  if (total - preamble > std::numeric_limits<std::uint16_t>::max()) {
    preamble = 12;
    total = totalFor(preamble);
    if (total - preamble > std::numeric_limits<std::uint32_t>::max()) {
      throw Error("shape " + formatShape(shape) + " does not fit in an NPY header");
    }
  }
  const std::size_t headerLength = total - preamble;
  std::string out(kMagic);
  out += static_cast<char>(preamble == 10 ? 1 : 2);
  out += '\0';
  for (std::size_t i = 0; i < preamble - 8; ++i) {
    out += static_cast<char>((headerLength >> (8 * i)) & 0xff);
  }
  out += dict;
  out.append(total - out.size() - 1, ' ');
  out += '\n';
  return out;
}

Sizes checkedSizes(DType dtype, std::span<const std::uint64_t> dims, std::size_t dataSize,
                   std::string_view name) {
  const std::optional<Sizes> sizes = arraySizes(dims, itemSize(dtype));
  if (!sizes) {
    throw Error(prefix(name) + "shape " + formatShape(dims) + " of " +
                std::string(dtypeName(dtype)) + " overflows 64 bits");
  }
  if (sizes->bytes != dataSize) {
    throw Error(prefix(name) + "shape " + formatShape(dims) + " of " +
                std::string(dtypeName(dtype)) + " needs " + std::to_string(sizes->bytes) +
                " bytes of data, given " + std::to_string(dataSize));
  }
  return *sizes;
}

// With at most one dim above 1, C and Fortran order are the same layout;
// plain C order is what other tools expect then.
bool needsFortranOrder(std::span<const std::uint64_t> dims) {
  return std::count_if(dims.begin(), dims.end(), [](std::uint64_t d) { return d > 1; }) > 1;
}

struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;

FilePtr openFile(const std::filesystem::path& path, const char* mode, const std::string& name) {
  FilePtr file(std::fopen(path.c_str(), mode));
  if (!file) {
    throw Error(prefix(name) + "cannot open for " + (mode[0] == 'r' ? "reading" : "writing") +
                ": " + errnoMessage());
  }
  return file;
}

void seek(std::FILE* file, std::uint64_t offset, const std::string& name) {
  if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
      fseeko(file, static_cast<off_t>(offset), SEEK_SET) != 0) {
    throw Error(prefix(name) + "cannot seek to byte " + std::to_string(offset) + ": " +
                errnoMessage());
  }
}

std::uint64_t fileSize(std::FILE* file, const std::string& name) {
  off_t size = -1;
  if (fseeko(file, 0, SEEK_END) == 0) size = ftello(file);
  if (size < 0) throw Error(prefix(name) + "cannot determine the file size: " + errnoMessage());
  return static_cast<std::uint64_t>(size);
}

void readAtOffset(std::FILE* file, std::uint64_t offset, std::span<std::byte> out,
                  const std::string& name) {
  seek(file, offset, name);
  if (out.empty()) return;  // data() may be null
  if (std::fread(out.data(), 1, out.size(), file) != out.size()) {
    if (std::feof(file)) {
      throw Error(prefix(name) + "truncated: the file ends before byte " +
                  std::to_string(offset + out.size()));
    }
    throw Error(prefix(name) + "read failed at byte " + std::to_string(offset) + ": " +
                errnoMessage());
  }
}

void writeAll(std::FILE* file, std::span<const std::byte> bytes, const std::string& name) {
  if (bytes.empty()) return;  // data() may be null
  if (std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
    throw Error(prefix(name) + "write failed: " + errnoMessage());
  }
}

void writeAll(std::FILE* file, std::string_view text, const std::string& name) {
  writeAll(file, std::as_bytes(std::span(text.data(), text.size())), name);
}

void closeChecked(FilePtr file, const std::string& name) {
  const bool flushed = std::fflush(file.get()) == 0;
  const int flushError = errno;
  const bool closed = std::fclose(file.release()) == 0;
  if (!flushed || !closed) {
    if (!flushed) errno = flushError;
    throw Error(prefix(name) + "write failed: " + errnoMessage());
  }
}

// Reads and checks the header of an open file, and that the file holds
// exactly the data the header promises.
Header readHeader(std::FILE* file, const std::string& name) {
  const std::uint64_t size = fileSize(file, name);
  std::array<std::byte, kLongestPreamble> start{};
  const std::span<std::byte> present(start.data(), std::min<std::uint64_t>(size, start.size()));
  readAtOffset(file, 0, present, name);
  const Preamble preamble = parsePreamble(present, size, name);
  // Bounded by the file size, checked above.
  std::vector<std::byte> headerBytes(preamble.dataOffset);
  readAtOffset(file, 0, headerBytes, name);
  Header header = parseHeader(headerBytes, name);
  checkDataBytes(header, size - header.dataOffset, name);
  return header;
}

template <std::size_t N>
void transposeFixed(std::span<const std::uint64_t> shape, const std::byte* source,
                    std::byte* target, std::uint64_t count) {
  // Walk the source in C order (last index fastest), tracking the
  // column-major offset of each element.
  struct Axis {
    std::uint64_t extent;
    std::uint64_t stride;  // in the column-major target
    std::uint64_t index = 0;
  };
  std::vector<Axis> axes;
  axes.reserve(shape.size());
  std::uint64_t step = 1;
  for (const std::uint64_t extent : shape) {
    axes.push_back({extent, step});
    step *= extent;  // cannot overflow: the header's size was checked
  }
  std::uint64_t offset = 0;
  for (std::uint64_t n = 0; n < count; ++n, source += N) {
    std::memcpy(target + offset * N, source, N);
    for (auto axis = axes.rbegin(); axis != axes.rend(); ++axis) {
      offset += axis->stride;
      if (++axis->index < axis->extent) break;
      offset -= axis->stride * axis->extent;
      axis->index = 0;
    }
  }
}

}  // namespace

std::size_t itemSize(DType dtype) { return info(dtype).size; }

void toNative(const Header& header, std::span<std::byte> data) { toNativeOrder(header, data); }

void checkDataSize(const Header& header, std::uint64_t available, std::string_view name) {
  checkDataBytes(header, available, name);
}

std::string streamHeader(DType dtype, std::uint64_t frames, std::uint64_t channels,
                         std::size_t minimumSize, bool channelsFirst) {
  const std::array<std::uint64_t, 2> shape =
      channelsFirst ? std::array{channels, frames} : std::array{frames, channels};
  return formatHeader(dtype, channelsFirst, shape, minimumSize);
}

std::string_view dtypeName(DType dtype) { return info(dtype).name; }

std::optional<DType> dtypeNamed(std::string_view name) {
  for (const DTypeInfo& entry : kDTypes) {
    if (entry.name == name) return entry.dtype;
  }
  return std::nullopt;
}

std::optional<std::uint64_t> headerSize(std::span<const std::byte> start) {
  // Checked as parseHeader will check it, against an input of unknown length.
  try {
    return parsePreamble(start, std::numeric_limits<std::uint64_t>::max(), {}).dataOffset;
  } catch (const Error&) {
    return std::nullopt;
  }
}

Header parseHeader(std::span<const std::byte> bytes, std::string_view sourceName) {
  const Preamble preamble = parsePreamble(bytes, bytes.size(), sourceName);
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()) + preamble.size,
                              preamble.dataOffset - preamble.size);
  const HeaderParser::Fields fields = HeaderParser(text, preamble.size, sourceName).parse();

  const std::optional<DescrInfo> descr = parseDescr(fields.descr);
  if (!descr) {
    throw Error(prefix(sourceName) + "unsupported dtype '" + printable(fields.descr) +
                "' (expected one of " + dtypeList() + ")");
  }
  const std::optional<Sizes> sizes = arraySizes(fields.shape, itemSize(descr->dtype));
  std::uint64_t end = 0;
  if (!sizes || __builtin_add_overflow(preamble.dataOffset, sizes->bytes, &end)) {
    throw Error(prefix(sourceName) + "shape " + formatShape(fields.shape) + " of " +
                std::string(dtypeName(descr->dtype)) + " is too large: its size overflows 64 bits");
  }
  return Header{descr->dtype,        fields.shape, fields.fortranOrder, sizes->elements,
                preamble.dataOffset, sizes->bytes, descr->bigEndian};
}

Array readBytes(std::span<const std::byte> bytes, std::string_view sourceName) {
  Header header = parseHeader(bytes, sourceName);
  checkDataBytes(header, bytes.size() - header.dataOffset, sourceName);
  const auto data = bytes.subspan(header.dataOffset);
  Array array{std::move(header), std::vector<std::byte>(data.begin(), data.end())};
  toNativeOrder(array.header, array.data);
  return array;
}

Array readFile(const std::filesystem::path& path) {
  const std::string name = path.string();
  const FilePtr file = openFile(path, "rb", name);
  Header header = readHeader(file.get(), name);
  // The size was checked against the file's.
  std::vector<std::byte> data(header.dataBytes);
  readAtOffset(file.get(), header.dataOffset, data, name);
  toNativeOrder(header, data);
  return Array{std::move(header), std::move(data)};
}

std::vector<std::byte> columnMajorData(const Array& array) {
  const Header& header = array.header;
  if (array.data.size() != header.dataBytes) {
    throw Error("array data holds " + std::to_string(array.data.size()) + " bytes, its header " +
                std::to_string(header.dataBytes));
  }
  if (header.fortranOrder || !needsFortranOrder(header.shape)) return array.data;
  std::vector<std::byte> out(array.data.size());
  const std::byte* source = array.data.data();
  switch (itemSize(header.dtype)) {
    case 1:
      transposeFixed<1>(header.shape, source, out.data(), header.elementCount);
      break;
    case 2:
      transposeFixed<2>(header.shape, source, out.data(), header.elementCount);
      break;
    case 4:
      transposeFixed<4>(header.shape, source, out.data(), header.elementCount);
      break;
    case 8:
      transposeFixed<8>(header.shape, source, out.data(), header.elementCount);
      break;
    default:
      transposeFixed<16>(header.shape, source, out.data(), header.elementCount);
      break;
  }
  return out;
}

std::vector<std::byte> encode(DType dtype, std::span<const std::uint64_t> dims,
                              std::span<const std::byte> columnMajorData) {
  checkedSizes(dtype, dims, columnMajorData.size(), "<memory>");
  const std::string header = formatHeader(dtype, needsFortranOrder(dims), dims);
  std::vector<std::byte> out(header.size() + columnMajorData.size());
  std::memcpy(out.data(), header.data(), header.size());
  std::copy(columnMajorData.begin(), columnMajorData.end(),
            out.begin() + static_cast<std::ptrdiff_t>(header.size()));
  return out;
}

void writeFile(const std::filesystem::path& path, DType dtype, std::span<const std::uint64_t> dims,
               std::span<const std::byte> columnMajorData) {
  const std::string name = path.string();
  checkedSizes(dtype, dims, columnMajorData.size(), name);
  FilePtr file = openFile(path, "wb", name);
  writeAll(file.get(), formatHeader(dtype, needsFortranOrder(dims), dims), name);
  writeAll(file.get(), columnMajorData, name);
  closeChecked(std::move(file), name);
}

}  // namespace sfilter::npy
