// The filter driver: positions in, working set, one kernel, five outputs.
#pragma once

#include "zq/zq.h"

// Fills outputs[0..4]: filtered signal, input history, output history (of
// class classId), new input position, new output position. Reads inputs
// 0..6: b, a, signal, input history, output history, input position, output
// position. The call must already satisfy the call contract.
void runFilter(zqArray_tag** outputs, const zqArray_tag** inputs, zqClassID classId);
