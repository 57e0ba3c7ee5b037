// Accessors compiled into a plug-in: they read the array record directly and
// cost no host operation.
#pragma once

#include "zq/zq.h"

inline bool zqIsComplex(const zqArray_tag* array) {
  return array->complexFlag != 0 && array->imagData != nullptr;
}
inline void* zqGetRealData(const zqArray_tag* array) { return array->realData; }
inline void* zqGetImagData(const zqArray_tag* array) { return array->imagData; }
inline std::int32_t zqGetNumberOfDimensions(const zqArray_tag* array) {
  return array->dimensionCount;
}
