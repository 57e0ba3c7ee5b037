// The AVX2 peak: built with -mavx2 only, so multiplies and adds stay apart.
#include "bench/independent_chains.h"
#include "bench/machine_limits.h"
#include "numerics/targets/avx2.h"

namespace bench::detail {

double independentChainsAvx2(long rounds) { return independentChains<Avx2>(rounds); }

}  // namespace bench::detail
