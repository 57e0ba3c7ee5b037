#include "cli/verbs/array_files.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/files/file_operations.h"
#include "npy/npy.h"
#include "host/zq_abort.h"

namespace sfilter::cli {
namespace {

struct ClassMapping {
  npy::DType dtype;
  zqClassID classId;
  bool complex;
};

constexpr std::array<ClassMapping, 13> kMappings{{
    {npy::DType::Bool, zqLogicalClass, false},
    {npy::DType::Int8, zqInt8Class, false},
    {npy::DType::UInt8, zqUint8Class, false},
    {npy::DType::Int16, zqInt16Class, false},
    {npy::DType::UInt16, zqUint16Class, false},
    {npy::DType::Int32, zqInt32Class, false},
    {npy::DType::UInt32, zqUint32Class, false},
    {npy::DType::Int64, zqInt64Class, false},
    {npy::DType::UInt64, zqUint64Class, false},
    {npy::DType::Float32, zqSingleClass, false},
    {npy::DType::Float64, zqDoubleClass, false},
    {npy::DType::Complex64, zqSingleClass, true},
    {npy::DType::Complex128, zqDoubleClass, true},
}};

const ClassMapping& mappingOf(npy::DType dtype) {
  for (const ClassMapping& m : kMappings) {
    if (m.dtype == dtype) return m;
  }
  throw std::runtime_error("dtype " + std::string(npy::dtypeName(dtype)) + " has no host class");
}

const ClassMapping& mappingOf(const zq::Array& array) {
  for (const ClassMapping& m : kMappings) {
    if (m.classId == array.classId() && m.complex == array.isComplex()) return m;
  }
  throw std::runtime_error(std::string("class ") + zq::className(array.classId()) +
                           (array.isComplex() ? " (complex)" : "") + " has no NPY dtype");
}

// NPY keeps each complex value as a (real, imaginary) pair; the host keeps
// the two parts in separate buffers.
void splitPairs(std::span<const std::byte> pairs, std::span<std::byte> real,
                std::span<std::byte> imag, std::size_t partSize) {
  for (std::size_t i = 0, n = real.size() / partSize; i < n; ++i) {
    std::memcpy(real.data() + i * partSize, pairs.data() + 2 * i * partSize, partSize);
    std::memcpy(imag.data() + i * partSize, pairs.data() + (2 * i + 1) * partSize, partSize);
  }
}

std::vector<std::byte> joinPairs(std::span<const std::byte> real, std::span<const std::byte> imag,
                                 std::size_t partSize) {
  std::vector<std::byte> pairs(real.size() * 2);
  for (std::size_t i = 0, n = real.size() / partSize; i < n; ++i) {
    std::memcpy(pairs.data() + 2 * i * partSize, real.data() + i * partSize, partSize);
    std::memcpy(pairs.data() + (2 * i + 1) * partSize, imag.data() + i * partSize, partSize);
  }
  return pairs;
}

}  // namespace

zq::ArrayPtr readArrayFile(const std::filesystem::path& path) {
  const std::string content = files::readWholeFile(path.string(), path.string());
  const npy::Array file = npy::readBytes(
      {reinterpret_cast<const std::byte*>(content.data()), content.size()}, path.string());
  try {
    const ClassMapping& mapping = mappingOf(file.header.dtype);
    // The host pads the shape to two dims with trailing 1s: () is 1-by-1, (n,) n-by-1.
    zq::ArrayPtr array =
        zq::Array::create(mapping.classId, mapping.complex ? zqComplex : zqReal, file.header.shape);
    const std::vector<std::byte> data = npy::columnMajorData(file);
    if (mapping.complex) {
      splitPairs(data, array->realBytes(), array->imagBytes(), zq::elementSize(mapping.classId));
    } else {
      std::copy(data.begin(), data.end(), array->realBytes().begin());
    }
    return array;
  } catch (const zq::HostAbort& abort) {
    throw std::runtime_error(path.string() + ": cannot hold this array: " + abort.what());
  } catch (const std::exception& error) {
    throw std::runtime_error(path.string() + ": " + error.what());
  }
}

void writeArrayFile(files::OutputFile& file, const zq::Array& array) {
  const ClassMapping& mapping = mappingOf(array);
  std::vector<std::byte> bytes;
  if (mapping.complex) {
    const std::vector<std::byte> pairs =
        joinPairs(array.realBytes(), array.imagBytes(), zq::elementSize(mapping.classId));
    bytes = npy::encode(mapping.dtype, array.dims(), pairs);
  } else {
    bytes = npy::encode(mapping.dtype, array.dims(), array.realBytes());
  }
  file.write(bytes);
  file.finish();
}

}  // namespace sfilter::cli
