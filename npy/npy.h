// NPY files: the command-line program's array format. Reads versions 1.0,
// 2.0 and 3.0, little- or big-endian; writes little-endian, version 1.0 (2.0
// only when the header needs it). Every failure is an npy::Error whose
// message starts with the file name when one is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <span>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace sfilter::npy {

enum class DType : std::int32_t {
  Bool,
  Int8,
  UInt8,
  Int16,
  UInt16,
  Int32,
  UInt32,
  Int64,
  UInt64,
  Float32,
  Float64,
  Complex64,
  Complex128
};

std::size_t itemSize(DType dtype);        // bytes per element (complex64 = 8)
std::string_view dtypeName(DType dtype);  // "float32", "complex64", ...
std::optional<DType> dtypeNamed(std::string_view name);  // the inverse; none for other names

class Error : public std::runtime_error {
  using runtime_error::runtime_error;
};

struct Header {
  DType dtype;
  std::vector<std::uint64_t> shape;  // as written in the file ('()' is 0-d)
  bool fortranOrder;
  std::uint64_t elementCount;   // product of shape (1 for 0-d)
  std::uint64_t dataOffset;     // byte offset of the data
  std::uint64_t dataBytes = 0;  // elementCount * itemSize
  bool bigEndian = false;       // the file's data needs swapping into native order
};

// `bytes` holds at least the whole header (data may follow).
Header parseHeader(std::span<const std::byte> bytes, std::string_view sourceName = "<memory>");

// `data`, in the file's byte order, into native order.
void toNative(const Header& header, std::span<std::byte> data);

// That `available` bytes of data are exactly what the header promises;
// throws "truncated: ..." or "... trailing bytes ..." naming `name`.
void checkDataSize(const Header& header, std::uint64_t available, std::string_view name);

// The preamble and header of a 2-d (frames, channels) C-order array of
// `dtype`, padded with spaces to at least `minimumSize` bytes: written
// ahead of data that arrives frame by frame.
std::string streamHeader(DType dtype, std::uint64_t frames, std::uint64_t channels,
                         std::size_t minimumSize = 0);

// Data in native byte order, in the file's element order.
struct Array {
  Header header;
  std::vector<std::byte> data;
};

// The input must be exactly one array: short data and trailing bytes are both errors.
Array readBytes(std::span<const std::byte> bytes, std::string_view sourceName = "<memory>");
Array readFile(const std::filesystem::path& path);

// Elements in column-major order whatever the file's order: a C-order array
// of shape (d0, ..., dk) is transposed.
std::vector<std::byte> columnMajorData(const Array& array);

// `columnMajorData` holds the elements of an array of shape `dims` in
// column-major order. Written with fortran_order True, or as C order when at
// most one dim exceeds 1 (the same layout).
std::vector<std::byte> encode(DType dtype, std::span<const std::uint64_t> dims,
                              std::span<const std::byte> columnMajorData);
void writeFile(const std::filesystem::path& path, DType dtype, std::span<const std::uint64_t> dims,
               std::span<const std::byte> columnMajorData);

namespace detail {
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};
using FilePtr = std::unique_ptr<std::FILE, CloseFile>;
}  // namespace detail

// Frame-by-frame reading of a 1-d (frames,) or 2-d (frames, channels) file,
// in either order, without loading it whole.
class StreamReader {
 public:
  explicit StreamReader(const std::filesystem::path& path);

  const Header& header() const { return header_; }
  std::uint64_t frames() const { return header_.shape.empty() ? 0 : header_.shape[0]; }
  std::uint64_t channels() const { return header_.shape.size() == 2 ? header_.shape[1] : 1; }

  // Reads up to `count` frames from the current one into `out`, frame-major
  // (frame f, channel c at f * channels + c), native byte order. Returns the
  // frames read: fewer than `count` only at the end of the file.
  std::uint64_t read(std::uint64_t count, std::span<std::byte> out);

 private:
  void readAt(std::uint64_t offset, std::span<std::byte> out);

  std::string name_;
  detail::FilePtr file_;
  Header header_;
  std::uint64_t position_ = 0;      // next frame
  std::vector<std::byte> scratch_;  // one channel's block, for Fortran order
};

// Writes a 2-d (frames, channels) C-order file frame by frame. The header
// is written first with room for any frame count, which finish() fills in.
class StreamWriter {
 public:
  StreamWriter(const std::filesystem::path& path, DType dtype, std::uint64_t channels);

  // Whole frames, frame-major, native byte order.
  void write(std::span<const std::byte> frameMajorElements);
  // Patches the frame count into the header, flushes and closes. Without it
  // the destructor only closes, leaving a file whose header disagrees with
  // its size (so readers reject it).
  void finish();

 private:
  std::string name_;
  detail::FilePtr file_;
  DType dtype_;
  std::uint64_t channels_;
  std::uint64_t frameBytes_;
  std::uint64_t frames_ = 0;
  std::size_t headerSize_;
};

}  // namespace sfilter::npy
