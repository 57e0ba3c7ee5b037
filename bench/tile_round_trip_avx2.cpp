// Built with -mavx2 only, like the kernels it measures.
#include "bench/tile_round_trip.h"
#include "numerics/lanes/float_lanes.h"
#include "numerics/lanes/lane_transfer.h"
#include "numerics/targets.h"
#include "numerics/targets/avx2.h"

namespace bench {
namespace {

// GroupLanes: the lanes of the widest group the kernels form for T.
template <class GroupLanes, class T>
bool roundTrip(const T* x, T* y, std::uint32_t M, std::uint32_t N) {
  if (!targetRuns("avx2")) return false;
  constexpr std::uint32_t tileSamples = Avx2::tileSamples;
  GroupLanes tile[tileSamples];
  for (std::uint32_t c0 = 0; c0 + GroupLanes::width <= N; c0 += GroupLanes::width) {
    for (std::uint32_t n0 = 0; n0 < M; n0 += tileSamples) {
      const std::uint32_t count = M - n0 < tileSamples ? M - n0 : tileSamples;
      loadTile<Avx2>(tile, x, c0, M, n0, count);
      storeTile<Avx2>(tile, y, c0, M, n0, count);
    }
  }
  return true;
}

}  // namespace

bool tileRoundTripAvx2(const float* x, float* y, std::uint32_t M, std::uint32_t N) {
  return roundTrip<FloatLanes<Avx2, 8>>(x, y, M, N);
}
bool tileRoundTripAvx2(const ComplexSingle* x, ComplexSingle* y, std::uint32_t M,
                       std::uint32_t N) {
  return roundTrip<ComplexLanes<Avx2, 2>>(x, y, M, N);
}

}  // namespace bench
