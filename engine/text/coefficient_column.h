// A coefficient list as the plug-in takes it: a single-precision column
// (nb x 1 or na x 1), complex when the list is.
#pragma once

#include "engine/text/coefficient_list.h"
#include "host/zq_array.h"

namespace sfilter {

zq::ArrayPtr coefficientColumn(const CoefficientList& list);

}  // namespace sfilter
