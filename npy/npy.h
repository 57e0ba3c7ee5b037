// NPY files: the command-line program's array format. Reads versions 1.0,
// 2.0 and 3.0, little- or big-endian; writes little-endian, version 1.0 (2.0
// only when the header needs it). Every failure is an npy::Error whose
// message starts with the file name when one is known.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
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

// Magic string, version and header length, in the versions that have the longest.
constexpr std::size_t kLongestPreamble = 12;

// The bytes the preamble and header take, read from the preamble at the
// start of `start` (kLongestPreamble bytes are enough): how much of an
// input that arrives in order to gather before parseHeader. None when these
// bytes begin no preamble a header can follow; parseHeader then says why.
std::optional<std::uint64_t> headerSize(std::span<const std::byte> start);

// `bytes` holds at least the whole header (data may follow).
Header parseHeader(std::span<const std::byte> bytes, std::string_view sourceName = "<memory>");

// `data`, in the file's byte order, into native order.
void toNative(const Header& header, std::span<std::byte> data);

// That `available` bytes of data are exactly what the header promises;
// throws "truncated: ..." or "... trailing bytes ..." naming `name`.
void checkDataSize(const Header& header, std::uint64_t available, std::string_view name);

// The preamble and header of a 2-d (frames, channels) C-order array of
// `dtype`, padded with spaces to at least `minimumSize` bytes: written
// ahead of data that arrives frame by frame. With `channelsFirst`, the
// same data as a (channels, frames) array in Fortran order.
std::string streamHeader(DType dtype, std::uint64_t frames, std::uint64_t channels,
                         std::size_t minimumSize = 0, bool channelsFirst = false);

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

}  // namespace sfilter::npy
