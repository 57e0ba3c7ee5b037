// NPY inputs built byte by byte for the suites that read them: the header
// text is taken literally (no padding added), so malformed headers can be
// written too.
#pragma once

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace npytest {

inline std::vector<std::byte> bytesOf(std::string_view text) {
  const auto* p = reinterpret_cast<const std::byte*>(text.data());
  return {p, p + text.size()};
}

template <class T>
std::vector<std::byte> bytesOf(const std::vector<T>& values) {
  const auto* p = reinterpret_cast<const std::byte*>(values.data());
  return {p, p + values.size() * sizeof(T)};
}

template <class T>
std::vector<T> valuesOf(std::span<const std::byte> bytes) {
  std::vector<T> values(bytes.size() / sizeof(T));
  std::memcpy(values.data(), bytes.data(), values.size() * sizeof(T));
  return values;
}

inline std::string npyText(std::string_view dict, std::string_view data = {}, int major = 1) {
  std::string out = "\x93NUMPY";
  out += static_cast<char>(major);
  out += '\0';
  const std::size_t lengthBytes = major == 1 ? 2 : 4;
  for (std::size_t i = 0; i < lengthBytes; ++i) {
    out += static_cast<char>((dict.size() >> (8 * i)) & 0xff);
  }
  out += dict;
  out += data;
  return out;
}

inline std::string dictFor(std::string_view descr, bool fortran, std::string_view shape) {
  return "{'descr': '" + std::string(descr) +
         "', 'fortran_order': " + (fortran ? "True" : "False") +
         ", 'shape': " + std::string(shape) + ", }\n";
}

inline std::vector<std::byte> npyFile(std::string_view descr, bool fortran, std::string_view shape,
                                      std::span<const std::byte> data) {
  std::string text = npyText(dictFor(descr, fortran, shape));
  text.append(reinterpret_cast<const char*>(data.data()), data.size());
  return bytesOf(text);
}

inline std::vector<std::byte> pattern(std::size_t size) {
  std::vector<std::byte> out(size);
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<std::byte>(i * 37 + 11);
  return out;
}

inline void writeRaw(const std::filesystem::path& file, std::span<const std::byte> bytes) {
  std::ofstream(file, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

}  // namespace npytest
