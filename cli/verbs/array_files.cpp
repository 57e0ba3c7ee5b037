#include "cli/verbs/array_files.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/files/file_operations.h"
#include "host/element_types.h"
#include "host/zq_abort.h"
#include "npy/npy.h"

namespace sfilter::cli {
namespace {

const zq::ElementType& elementTypeOf(npy::DType dtype) {
  const zq::ElementType* type = zq::elementTypeNamed(npy::dtypeName(dtype));
  if (type == nullptr) {
    throw std::runtime_error("dtype " + std::string(npy::dtypeName(dtype)) + " has no host class");
  }
  return *type;
}

npy::DType dtypeOf(const zq::Array& array) {
  const zq::ElementType* type = zq::elementTypeOf(array.classId(), array.isComplex());
  const std::optional<npy::DType> dtype =
      type != nullptr ? npy::dtypeNamed(type->dtype) : std::nullopt;
  if (!dtype) {
    throw std::runtime_error(std::string("class ") + zq::className(array.classId()) +
                             (array.isComplex() ? " (complex)" : "") + " has no NPY dtype");
  }
  return *dtype;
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
    const zq::ElementType& type = elementTypeOf(file.header.dtype);
    // The host pads the shape to two dims with trailing 1s: () is 1-by-1, (n,) n-by-1.
    zq::ArrayPtr array =
        zq::Array::create(type.classId, type.complex ? zqComplex : zqReal, file.header.shape);
    const std::vector<std::byte> data = npy::columnMajorData(file);
    if (type.complex) {
      splitPairs(data, array->realBytes(), array->imagBytes(), zq::partSize(type));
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
  const npy::DType dtype = dtypeOf(array);
  std::vector<std::byte> bytes;
  if (array.isComplex()) {
    const std::vector<std::byte> pairs =
        joinPairs(array.realBytes(), array.imagBytes(), zq::elementSize(array.classId()));
    bytes = npy::encode(dtype, array.dims(), pairs);
  } else {
    bytes = npy::encode(dtype, array.dims(), array.realBytes());
  }
  file.write(bytes);
  file.finish();
}

}  // namespace sfilter::cli
