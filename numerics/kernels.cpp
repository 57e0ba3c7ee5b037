// Each kernel is the one recursion instantiated over its element types, on
// the first target of numerics/targets.h that this processor runs.
#include "numerics/kernels.h"

#include "numerics/targets.h"

// Forwards each of the five public kernels to its counterpart on the target chosen for this
// processor. The target is asked for on every call, and the arguments pass through unchanged and
// unchecked, so the limits in numerics/kernels.h remain the caller's duty. The two positions
// travel by reference, which is how the final slots get back to the caller for the next call.
void kernelRRR(float* output, float* inputHistory, float* outputHistory, const float* b,
               const float* a, const float* x, float scale, bool applyScale,
               std::uint32_t& inputPosition, std::uint32_t& outputPosition, std::uint32_t nb,
               std::uint32_t na, std::uint32_t M, std::uint32_t N, std::uint32_t Rx,
               std::uint32_t Ry) {
  // Many neighbouring arguments share a type, such as b and a or the six sizes, so a swapped pair
  // would still compile. With nb = 3, M = 4 and inputPosition 1, the slots run 1, 2, 0, 1 and the
  // position ends at 2.
  dispatchedTarget().kernels.rrr(output, inputHistory, outputHistory, b, a, x, scale, applyScale,
                                 inputPosition, outputPosition, nb, na, M, N, Rx, Ry);
}

// A real sample enters the complex history with imaginary part +0.0, so 2.5 is stored as (2.5,
// +0.0). The real scale multiplies each part separately.
void kernelRRC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const float* b, const float* a, const float* x, float scale, bool applyScale,
               std::uint32_t& inputPosition, std::uint32_t& outputPosition, std::uint32_t nb,
               std::uint32_t na, std::uint32_t M, std::uint32_t N, std::uint32_t Rx,
               std::uint32_t Ry) {
  dispatchedTarget().kernels.rrc(output, inputHistory, outputHistory, b, a, x, scale, applyScale,
                                 inputPosition, outputPosition, nb, na, M, N, Rx, Ry);
}

// Samples are stored as they come; only the real coefficients are promoted, once per term.
void kernelRCC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const float* b, const float* a, const ComplexSingle* x, float scale,
               bool applyScale, std::uint32_t& inputPosition, std::uint32_t& outputPosition,
               std::uint32_t nb, std::uint32_t na, std::uint32_t M, std::uint32_t N,
               std::uint32_t Rx, std::uint32_t Ry) {
  dispatchedTarget().kernels.rcc(output, inputHistory, outputHistory, b, a, x, scale, applyScale,
                                 inputPosition, outputPosition, nb, na, M, N, Rx, Ry);
}

// Here the scale is complex too, and applying it is a full complex product with the scale on the
// left.
void kernelCRC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const ComplexSingle* b, const ComplexSingle* a, const float* x,
               ComplexSingle scale, bool applyScale, std::uint32_t& inputPosition,
               std::uint32_t& outputPosition, std::uint32_t nb, std::uint32_t na,
               std::uint32_t M, std::uint32_t N, std::uint32_t Rx, std::uint32_t Ry) {
  dispatchedTarget().kernels.crc(output, inputHistory, outputHistory, b, a, x, scale, applyScale,
                                 inputPosition, outputPosition, nb, na, M, N, Rx, Ry);
}

// All operands are complex, so nothing is promoted. When applyScale is false the sum is the output
// and scale is not used.
void kernelCCC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const ComplexSingle* b, const ComplexSingle* a, const ComplexSingle* x,
               ComplexSingle scale, bool applyScale, std::uint32_t& inputPosition,
               std::uint32_t& outputPosition, std::uint32_t nb, std::uint32_t na,
               std::uint32_t M, std::uint32_t N, std::uint32_t Rx, std::uint32_t Ry) {
  dispatchedTarget().kernels.ccc(output, inputHistory, outputHistory, b, a, x, scale, applyScale,
                                 inputPosition, outputPosition, nb, na, M, N, Rx, Ry);
}
