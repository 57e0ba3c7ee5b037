// The plug-in's two entry points, the only symbols it exports.
#include <type_traits>

#include "zq/zq_plugin.h"
#include "plugin/call_contract.h"
#include "plugin/run_filter.h"

ZQ_PLUGIN_EXPORT void jovFunction(std::int32_t outputCount, zqArray_tag** outputs,
                                  std::int32_t inputCount, const zqArray_tag** inputs) {
  // The contract and the driver each read what they need (classes, sizes,
  // positions) through their own host operations, so some facts are read
  // twice. That is deliberate: the host sees every operation, and their
  // sequence is part of the plug-in's behaviour, which passing the facts on
  // from one to the other would change.
  checkCallContract(outputCount, inputCount, inputs);
  runFilter(outputs, inputs, zqSingleClass);
}

ZQ_PLUGIN_EXPORT void jovfilerequiredapiversion(std::int32_t* first, std::int32_t* second) {
  *first = zqApiVersionFirst;
  *second = zqApiVersionSecond;
}

// The entry points must keep the signatures the host calls them with.
static_assert(std::is_same_v<decltype(&jovFunction), zqFunctionEntry>);
static_assert(std::is_same_v<decltype(&jovfilerequiredapiversion), zqVersionEntry>);
