// Each kernel is the one recursion instantiated over its element types, on
// the lanes of the widest instruction set this processor has.
#include "numerics/kernels.h"

#include "numerics/run_kernel.h"

#define SFILTER_KERNEL_BODY(C, S, H, Scale)                                                  \
  runKernel<C, S, H, Scale>(dispatchedLanes(), output, inputHistory, outputHistory, b, a, x, \
                            scale, applyScale, inputPosition, outputPosition, nb, na, M, N,  \
                            Rx, Ry)

void kernelRRR(float* output, float* inputHistory, float* outputHistory, const float* b,
               const float* a, const float* x, float scale, bool applyScale,
               std::uint32_t& inputPosition, std::uint32_t& outputPosition, std::uint32_t nb,
               std::uint32_t na, std::uint32_t M, std::uint32_t N, std::uint32_t Rx,
               std::uint32_t Ry) {
  SFILTER_KERNEL_BODY(float, float, float, float);
}

void kernelRRC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const float* b, const float* a, const float* x, float scale, bool applyScale,
               std::uint32_t& inputPosition, std::uint32_t& outputPosition, std::uint32_t nb,
               std::uint32_t na, std::uint32_t M, std::uint32_t N, std::uint32_t Rx,
               std::uint32_t Ry) {
  SFILTER_KERNEL_BODY(float, float, ComplexSingle, float);
}

void kernelRCC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const float* b, const float* a, const ComplexSingle* x, float scale,
               bool applyScale, std::uint32_t& inputPosition, std::uint32_t& outputPosition,
               std::uint32_t nb, std::uint32_t na, std::uint32_t M, std::uint32_t N,
               std::uint32_t Rx, std::uint32_t Ry) {
  SFILTER_KERNEL_BODY(float, ComplexSingle, ComplexSingle, float);
}

void kernelCRC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const ComplexSingle* b, const ComplexSingle* a, const float* x,
               ComplexSingle scale, bool applyScale, std::uint32_t& inputPosition,
               std::uint32_t& outputPosition, std::uint32_t nb, std::uint32_t na,
               std::uint32_t M, std::uint32_t N, std::uint32_t Rx, std::uint32_t Ry) {
  SFILTER_KERNEL_BODY(ComplexSingle, float, ComplexSingle, ComplexSingle);
}

void kernelCCC(ComplexSingle* output, ComplexSingle* inputHistory, ComplexSingle* outputHistory,
               const ComplexSingle* b, const ComplexSingle* a, const ComplexSingle* x,
               ComplexSingle scale, bool applyScale, std::uint32_t& inputPosition,
               std::uint32_t& outputPosition, std::uint32_t nb, std::uint32_t na,
               std::uint32_t M, std::uint32_t N, std::uint32_t Rx, std::uint32_t Ry) {
  SFILTER_KERNEL_BODY(ComplexSingle, ComplexSingle, ComplexSingle, ComplexSingle);
}
