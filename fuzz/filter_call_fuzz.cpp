// Arbitrary bytes decoded into a filter call (input and output counts,
// classes, complexity, shapes, positions, values) and made through the
// loader. Any crash, sanitizer report, leak or unbalanced call is a finding.
#include <cstdint>
#include <cstring>
#include <vector>

#include "host/loader.h"
#include "host/zq_array.h"

namespace {

class Bytes {
 public:
  Bytes(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  std::uint8_t byte() { return at_ < size_ ? data_[at_++] : 0; }
  void copy(void* out, std::size_t n) {
    auto* bytes = static_cast<std::uint8_t*>(out);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = byte();
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t at_ = 0;
};

constexpr zqClassID kClasses[] = {zqSingleClass, zqSingleClass, zqSingleClass, zqSingleClass,
                                  zqDoubleClass, zqDoubleClass, zqInt8Class,   zqUint16Class,
                                  zqInt32Class,  zqUint64Class, zqLogicalClass, zqSingleClass};

zq::ArrayPtr decodeArray(Bytes& in, bool position) {
  const std::uint8_t kind = in.byte();
  const zqClassID classId = position && (kind & 0x80) == 0 ? zqDoubleClass : kClasses[kind % 12];
  const bool complex = (kind & 0x40) != 0 && classId != zqLogicalClass;
  std::vector<std::uint64_t> dims(2 + in.byte() % 3);
  for (auto& d : dims) d = position ? 1 : in.byte() % 9;
  if (position && (kind & 0x20) != 0) dims[0] = 0;
  auto array = zq::Array::create(classId, complex ? zqComplex : zqReal, dims);
  // Small integers as positions most of the time, raw bytes otherwise.
  if (position && classId == zqDoubleClass && array->elementCount() > 0 && (kind & 0x10) == 0) {
    array->real<double>()[0] = static_cast<double>(static_cast<std::int8_t>(in.byte()));
    return array;
  }
  const std::size_t bytes = array->realBytes().size();
  in.copy(array->realBytes().data(), bytes < 64 ? bytes : 64);
  if (complex) in.copy(array->imagBytes().data(), bytes < 64 ? bytes : 64);
  return array;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const zq::Plugin plugin = zq::Plugin::open(SFILTER_PLUGIN_PATH);
  Bytes in(data, size);
  const int inputCount = in.byte() % 10;
  const int outputCount = in.byte() % 8;
  std::vector<zq::ArrayPtr> arrays;
  std::vector<const zqArray_tag*> handles;
  for (int i = 0; i < inputCount; ++i) {
    arrays.push_back(decodeArray(in, i >= 5));
    handles.push_back(arrays.back()->handle());
  }
  std::vector<zq::ArrayPtr> before;
  for (const auto& a : arrays) before.push_back(a->clone());
  try {
    const zq::CallResult result = plugin.call(handles, outputCount);
    if (!result.stats.balanced()) __builtin_trap();
  } catch (const zq::CallError& error) {
    if (!error.stats().balanced()) __builtin_trap();
  }
  // Inputs are never written.
  for (std::size_t i = 0; i < arrays.size(); ++i) {
    const auto x = arrays[i]->realBytes(), y = before[i]->realBytes();
    if (x.size() != y.size() || std::memcmp(x.data(), y.data(), x.size()) != 0) __builtin_trap();
  }
  return 0;
}
