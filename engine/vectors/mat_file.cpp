#include "engine/vectors/mat_file.h"

#include <matio.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "engine/text/text_limits.h"
#include "engine/vectors/text_formats.h"
#include "engine/vectors/vector_lines.h"

namespace sfilter::vectors::detail {
namespace {

// libmatio reports through a log function, by default to stderr; its last
// message goes into the error thrown instead.
thread_local std::string lastMatMessage;

void keepMatMessage(int, char* message) { lastMatMessage = message == nullptr ? "" : message; }

void quietMatio() {
  static std::once_flag once;
  std::call_once(once, [] { Mat_LogInitFunc("sfilter", keepMatMessage); });
}

std::string matMessage() {
  return lastMatMessage.empty() ? std::string() : " (" + lastMatMessage + ")";
}

struct MatClose {
  void operator()(mat_t* mat) const { Mat_Close(mat); }
};
struct VarFree {
  void operator()(matvar_t* var) const { Mat_VarFree(var); }
};
using MatFile = std::unique_ptr<mat_t, MatClose>;
using MatVar = std::unique_ptr<matvar_t, VarFree>;

std::string className(matio_classes type) {
  switch (type) {
    case MAT_C_SINGLE: return "single";
    case MAT_C_DOUBLE: return "double";
    case MAT_C_INT8: return "int8";
    case MAT_C_UINT8: return "uint8";
    case MAT_C_INT16: return "int16";
    case MAT_C_UINT16: return "uint16";
    case MAT_C_INT32: return "int32";
    case MAT_C_UINT32: return "uint32";
    case MAT_C_INT64: return "int64";
    case MAT_C_UINT64: return "uint64";
    case MAT_C_CHAR: return "char";
    case MAT_C_STRUCT: return "struct";
    case MAT_C_CELL: return "cell";
    case MAT_C_SPARSE: return "sparse";
    default: return "another class";
  }
}

// Element `index` of a part of `class` as a word; doubles rounded and noted.
std::uint32_t wordOf(const void* data, std::size_t index, matio_classes type, Rounding& rounding,
                     const std::string& where) {
  switch (type) {
    case MAT_C_SINGLE: {
      std::uint32_t bits = 0;
      std::memcpy(&bits, static_cast<const char*>(data) + 4 * index, 4);
      return bits;
    }
    case MAT_C_INT16: {
      std::int16_t value = 0;
      std::memcpy(&value, static_cast<const char*>(data) + 2 * index, 2);
      return static_cast<std::uint32_t>(static_cast<std::int32_t>(value));
    }
    case MAT_C_INT32: {
      std::uint32_t bits = 0;
      std::memcpy(&bits, static_cast<const char*>(data) + 4 * index, 4);
      return bits;
    }
    default: {
      double value = 0;
      std::memcpy(&value, static_cast<const char*>(data) + 8 * index, 8);
      const float single = static_cast<float>(value);
      const bool kept = std::isnan(value)
                            ? (std::bit_cast<std::uint64_t>(value) & 0x1fffffffu) == 0
                            : static_cast<double>(single) == value;
      if (!kept) {
        char shown[40];
        std::snprintf(shown, sizeof shown, "%.17g", value);
        rounding.noteChanged(shown, single, where);
      }
      return std::bit_cast<std::uint32_t>(single);
    }
  }
}

WordType wordTypeOf(matio_classes type) {
  return type == MAT_C_INT16 ? WordType::Int16
         : type == MAT_C_INT32 ? WordType::Int32
                               : WordType::Binary32;
}

}  // namespace

VectorSignal readMat(const std::string& path, const std::string& name,
                     const ReadOptions& options) {
  quietMatio();
  lastMatMessage.clear();
  const MatFile mat(Mat_Open(path.c_str(), MAT_ACC_RDONLY));
  if (!mat) {
    throw std::runtime_error(name + ": is not a MAT file libmatio reads (expected MAT v5)" +
                             matMessage());
  }
  std::vector<std::string> names;
  std::vector<std::uint64_t> sizes;  // each variable's elements, by its dimensions
  while (const MatVar info{Mat_VarReadNextInfo(mat.get())}) {
    if (info->name == nullptr) continue;
    names.emplace_back(info->name);
    std::uint64_t elements = 1;
    for (int d = 0; d < info->rank; ++d) {
      if (__builtin_mul_overflow(elements, std::uint64_t{info->dims[d]}, &elements)) {
        elements = UINT64_MAX;
      }
    }
    sizes.push_back(elements);
  }
  std::string chosen = options.variable;
  if (chosen.empty() && names.size() != 1 && !options.preferred.empty() &&
      std::find(names.begin(), names.end(), options.preferred) != names.end()) {
    chosen = options.preferred;
  }
  if (chosen.empty()) {
    if (names.size() != 1) {
      std::string listed;
      for (const std::string& n : names) listed += (listed.empty() ? "" : ", ") + n;
      throw std::runtime_error(name + ": holds " + std::to_string(names.size()) +
                               " variables (" + listed + "); name one as FILE:NAME");
    }
    chosen = names[0];
  }
  // A compressed variable can hold far more than the file's bytes: its
  // dimensions are checked before it is read.
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (names[k] == chosen && sizes[k] > kMostTextFileBytes / sizeof(float)) {
      throw std::runtime_error(name + ": variable " + chosen + " holds " +
                               std::to_string(sizes[k]) + " values, more than a test-vector "
                               "file may (" + std::to_string(kMostTextFileBytes / sizeof(float)) +
                               "); write a signal that large as .npy or raw");
    }
  }
  const MatVar var(Mat_VarRead(mat.get(), chosen.c_str()));
  if (!var) {
    std::string listed;
    for (const std::string& n : names) listed += (listed.empty() ? "" : ", ") + n;
    throw std::runtime_error(name + ": holds no variable named '" + chosen + "' (it holds " +
                             (listed.empty() ? "none" : listed) + ")" + matMessage());
  }
  const std::string where = name + ": variable " + chosen;
  const matio_classes type = var->class_type;
  if (type != MAT_C_SINGLE && type != MAT_C_DOUBLE && type != MAT_C_INT16 &&
      type != MAT_C_INT32) {
    throw std::runtime_error(where + " is " + className(type) +
                             "; expected a single, double, int16 or int32 matrix");
  }
  if (var->rank != 2) {
    throw std::runtime_error(where + " has " + std::to_string(var->rank) +
                             " dimensions; expected a matrix (2)");
  }
  if (var->isComplex && type != MAT_C_SINGLE && type != MAT_C_DOUBLE) {
    throw std::runtime_error(where + " is complex " + className(type) +
                             "; expected real integers, or complex single or double");
  }
  VectorSignal signal;
  signal.type = wordTypeOf(type);
  requireType(name, options, signal.type, "variable " + chosen);
  signal.complex = var->isComplex != 0;
  const std::size_t rows = var->dims[0];
  const std::size_t columns = var->dims[1];
  // A vector is one channel; a matrix has frames down its rows, or across
  // them with --time-axis 1.
  const bool vector = rows == 1 || columns == 1;
  const bool rowsAreFrames = vector ? columns == 1 : options.timeAxis == 0;
  signal.frames = rowsAreFrames ? rows : columns;
  signal.channels = rowsAreFrames ? columns : rows;
  if (vector) signal.channels = rows * columns == 0 ? 0 : 1;
  if (vector) signal.frames = rows * columns;
  const void* real = var->data;
  const void* imag = nullptr;
  if (signal.complex) {
    const auto* parts = static_cast<const mat_complex_split_t*>(var->data);
    real = parts->Re;
    imag = parts->Im;
  }
  if (rows * columns > 0 && real == nullptr) throw std::runtime_error(where + " holds no data");
  Rounding rounding(name, options, signal);
  signal.words.reserve(rows * columns * (signal.complex ? 2 : 1));
  for (std::uint64_t f = 0; f < signal.frames; ++f) {
    for (std::uint64_t c = 0; c < signal.channels; ++c) {
      // Column-major: element (row, column) at column * rows + row.
      const std::size_t index = vector ? f : rowsAreFrames ? c * rows + f : f * rows + c;
      const std::string at = "variable " + chosen + ", frame " + std::to_string(f) +
                             ", channel " + std::to_string(c);
      signal.words.push_back(wordOf(real, index, type, rounding, at));
      if (signal.complex) signal.words.push_back(wordOf(imag, index, type, rounding, at));
    }
  }
  rounding.into(signal);
  return signal;
}

void writeMat(const std::string& path, const VectorSignal& signal, const WriteOptions& options) {
  quietMatio();
  lastMatMessage.clear();
  const std::string variable = options.variable.empty() ? "signal" : options.variable;
  const std::size_t count = signal.frames * signal.channels;
  const std::size_t bytes = signal.type == WordType::Int16 ? 2 : 4;
  std::vector<char> real(count * bytes), imag(signal.complex ? count * bytes : 0);
  const std::uint64_t step = signal.complex ? 2 : 1;
  const std::size_t rows = options.channelsFirst ? signal.channels : signal.frames;
  for (std::uint64_t f = 0; f < signal.frames; ++f) {
    for (std::uint64_t c = 0; c < signal.channels; ++c) {
      const std::size_t index = options.channelsFirst ? f * rows + c : c * rows + f;
      const std::uint32_t* sample = &signal.words[(f * signal.channels + c) * step];
      if (signal.type == WordType::Int16) {
        if (static_cast<std::int32_t>(sample[0]) != static_cast<std::int16_t>(sample[0])) {
          throw std::runtime_error("the int16 word " + integerText(sample[0]) +
                                   " lies outside int16");
        }
        const auto value = static_cast<std::int16_t>(sample[0]);
        std::memcpy(&real[index * 2], &value, 2);
      } else {
        std::memcpy(&real[index * 4], &sample[0], 4);
        if (signal.complex) std::memcpy(&imag[index * 4], &sample[1], 4);
      }
    }
  }
  size_t dims[2] = {rows, options.channelsFirst ? signal.frames : signal.channels};
  const matio_classes type = signal.type == WordType::Int16   ? MAT_C_INT16
                             : signal.type == WordType::Int32 ? MAT_C_INT32
                                                              : MAT_C_SINGLE;
  const matio_types data = signal.type == WordType::Int16   ? MAT_T_INT16
                           : signal.type == WordType::Int32 ? MAT_T_INT32
                                                            : MAT_T_SINGLE;
  mat_complex_split_t parts{real.data(), imag.data()};
  const MatFile mat(Mat_CreateVer(path.c_str(), "MATLAB 5.0 MAT-file, written by sfilter", MAT_FT_MAT5));
  if (!mat) throw std::runtime_error(path + ": libmatio could not make the file" + matMessage());
  const MatVar var(Mat_VarCreate(variable.c_str(), type, data, 2, dims,
                                 signal.complex ? static_cast<void*>(&parts) : real.data(),
                                 MAT_F_DONT_COPY_DATA | (signal.complex ? MAT_F_COMPLEX : 0)));
  if (!var || Mat_VarWrite(mat.get(), var.get(), MAT_COMPRESSION_NONE) != 0) {
    throw std::runtime_error("variable " + variable + ": libmatio could not write it" +
                             matMessage());
  }
}

}  // namespace sfilter::vectors::detail
