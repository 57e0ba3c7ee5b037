// Element types by their NumPy names, and the host class and complexity each
// one is: the one table that NPY files, NumPy arrays and the host's own class
// names and element sizes are read from.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "zq/zq.h"

namespace zq {

struct ElementType {
  std::string_view dtype;      // NumPy's name: "float32", "complex64", ...
  char kind;                   // NumPy's kind: b(ool), i(nt), u(nsigned), f(loat), c(omplex)
  std::size_t itemSize;        // bytes per element, both parts of a complex one
  zqClassID classId;
  bool complex;                // two parts of itemSize / 2 bytes, kept apart by the host
  std::string_view className;  // the host's name for the class
};

inline constexpr std::array<ElementType, 13> kElementTypes{{
    {"bool", 'b', 1, zqLogicalClass, false, "logical"},
    {"int8", 'i', 1, zqInt8Class, false, "int8"},
    {"uint8", 'u', 1, zqUint8Class, false, "uint8"},
    {"int16", 'i', 2, zqInt16Class, false, "int16"},
    {"uint16", 'u', 2, zqUint16Class, false, "uint16"},
    {"int32", 'i', 4, zqInt32Class, false, "int32"},
    {"uint32", 'u', 4, zqUint32Class, false, "uint32"},
    {"int64", 'i', 8, zqInt64Class, false, "int64"},
    {"uint64", 'u', 8, zqUint64Class, false, "uint64"},
    {"float32", 'f', 4, zqSingleClass, false, "single"},
    {"float64", 'f', 8, zqDoubleClass, false, "double"},
    {"complex64", 'c', 8, zqSingleClass, true, "single"},
    {"complex128", 'c', 16, zqDoubleClass, true, "double"},
}};

// The row of a NumPy dtype name, of a class and complexity, or of a NumPy
// kind and item size; null when there is none.
constexpr const ElementType* elementTypeNamed(std::string_view dtype) {
  for (const ElementType& type : kElementTypes) {
    if (type.dtype == dtype) return &type;
  }
  return nullptr;
}
constexpr const ElementType* elementTypeOf(zqClassID classId, bool complex) {
  for (const ElementType& type : kElementTypes) {
    if (type.classId == classId && type.complex == complex) return &type;
  }
  return nullptr;
}
constexpr const ElementType* elementTypeOf(char kind, std::size_t itemSize) {
  for (const ElementType& type : kElementTypes) {
    if (type.kind == kind && type.itemSize == itemSize) return &type;
  }
  return nullptr;
}

// Bytes of one part of an element of the class.
constexpr std::size_t partSize(const ElementType& type) {
  return type.complex ? type.itemSize / 2 : type.itemSize;
}

}  // namespace zq
