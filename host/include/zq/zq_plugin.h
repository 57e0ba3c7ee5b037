// The plug-in boundary: the two entry points a plug-in exports, by name and
// signature.
#pragma once

#include <cstdint>

#include "zq/zq.h"

// The filter call. outputs: outputCount slots, all null on entry, that the
// plug-in fills with arrays it created during the call. inputs: inputCount
// handles the plug-in reads and never writes. Both arrays stay valid for the
// call only.
using zqFunctionEntry = void (*)(std::int32_t outputCount, zqArray_tag** outputs,
                                 std::int32_t inputCount, const zqArray_tag** inputs);
// Writes the host interface version the plug-in was built against.
using zqVersionEntry = void (*)(std::int32_t* first, std::int32_t* second);

inline constexpr const char* zqFunctionEntryName = "jovFunction";
inline constexpr const char* zqVersionEntryName = "jovfilerequiredapiversion";

// The host interface version this tree implements.
inline constexpr std::int32_t zqApiVersionFirst = 131435;
inline constexpr std::int32_t zqApiVersionSecond = 117440512;
