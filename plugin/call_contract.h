// The limits a filter call must meet before any of its data is touched.
// A call outside them is refused through the host's abort, naming the input,
// what it held and what was needed; nothing is made or written.
#pragma once

#include <cstdint>

#include "zq/zq.h"

void checkCallContract(std::int32_t outputCount, std::int32_t inputCount,
                       const zqArray_tag** inputs);
