// The plug-in's two entry points, the only symbols it exports.
#include <type_traits>

#include "zq/zq_plugin.h"
#include "plugin/call_contract.h"
#include "plugin/run_filter.h"

ZQ_PLUGIN_EXPORT void jovFunction(std::int32_t outputCount, zqArray_tag** outputs,
                                  std::int32_t inputCount, const zqArray_tag** inputs) {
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
