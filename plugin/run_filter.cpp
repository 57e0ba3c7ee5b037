#include "plugin/run_filter.h"

#include "zq/zq_accessors.h"
#include "numerics/kernels.h"
#include "plugin/host_block.h"
#include "zq/positions.h"
#include "plugin/working_set.h"

namespace {

double firstDouble(const zqArray_tag* array) {
  return *static_cast<const double*>(zqGetRealData(array));
}

// Runs the kernel the complexity flags select, through its front.
void runSelectedKernel(FilterWorkingSet& w, std::uint32_t& p, std::uint32_t& q) {
  const std::uint32_t nb = w.numeratorLength, na = w.denominatorLength;
  const std::uint32_t M = w.signalRows, N = w.signalColumns;
  const std::uint32_t Rx = w.inputHistoryRows, Ry = w.outputHistoryRows;
  if (w.coefficientsComplex != 0) {
    const ComplexScale s = complexFront(w.denominatorPairs[0]);
    if (w.signalComplex != 0) {
      kernelCCC(w.outputPairs, w.inputHistoryPairs, w.outputHistoryPairs, w.numeratorPairs,
                w.denominatorPairs, w.signalPairs, s.scale, s.applyScale, p, q, nb, na, M, N,
                Rx, Ry);
    } else {
      kernelCRC(w.outputPairs, w.inputHistoryPairs, w.outputHistoryPairs, w.numeratorPairs,
                w.denominatorPairs, w.signalData, s.scale, s.applyScale, p, q, nb, na, M, N, Rx,
                Ry);
    }
    return;
  }
  const RealScale s = realFront(w.denominatorData[0]);
  if (w.signalComplex != 0) {
    kernelRCC(w.outputPairs, w.inputHistoryPairs, w.outputHistoryPairs, w.numeratorData,
              w.denominatorData, w.signalPairs, s.scale, s.applyScale, p, q, nb, na, M, N, Rx,
              Ry);
  } else if (w.historiesComplex != 0) {
    kernelRRC(w.outputPairs, w.inputHistoryPairs, w.outputHistoryPairs, w.numeratorData,
              w.denominatorData, w.signalData, s.scale, s.applyScale, p, q, nb, na, M, N, Rx,
              Ry);
  } else {
    kernelRRR(w.outputData, w.inputHistoryData, w.outputHistoryData, w.numeratorData,
              w.denominatorData, w.signalData, s.scale, s.applyScale, p, q, nb, na, M, N, Rx,
              Ry);
  }
}

}  // namespace

void runFilter(zqArray_tag** outputs, const zqArray_tag** inputs, zqClassID classId) {
  HostBlock<std::uint32_t> inputPosition(1);
  *inputPosition = positionFromDouble(firstDouble(inputs[5]));
  HostBlock<std::uint32_t> outputPosition(1);
  *outputPosition = positionFromDouble(firstDouble(inputs[6]));

  // Input 1 is tested only when input 0 is real, input 4 only when input 3 is.
  const std::int32_t coefficientsComplex = zqIsComplex(inputs[0]) || zqIsComplex(inputs[1]);
  const std::int32_t historiesComplex = zqIsComplex(inputs[3]) || zqIsComplex(inputs[4]);

  FilterWorkingSet workingSet(inputs[0], inputs[3], inputs[2], coefficientsComplex,
                              historiesComplex, inputs[1], inputs[4]);
  runSelectedKernel(workingSet, *inputPosition, *outputPosition);

  outputs[0] = workingSet.outputSignal(classId);
  outputs[1] = workingSet.outputInputHistory(classId);
  outputs[2] = workingSet.outputOutputHistory(classId);
  outputs[3] = zqCreateDoubleScalar(positionToDouble(*inputPosition));
  outputs[4] = zqCreateDoubleScalar(positionToDouble(*outputPosition));

  inputPosition.release();
  outputPosition.release();
  // The working set goes last: feedback layer first, then feed-forward.
}
