#include "python/native/profile_layout_bindings.h"

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/profiles/coefficient_layouts.h"
#include "engine/profiles/explain.h"

namespace py = pybind11;

namespace sfilter::python {
namespace {

using Doubles = py::array_t<double, py::array::c_style | py::array::forcecast>;
using Words = py::array_t<std::uint32_t, py::array::c_style>;

std::string elementName(profiles::Element element) {
  switch (element) {
    case profiles::Element::binary32: return "binary32";
    case profiles::Element::q15: return "q15";
    case profiles::Element::q31: return "q31";
  }
  return "?";
}

ExplainElement explainElementNamed(const std::string& name) {
  if (name == "binary32") return ExplainElement::binary32;
  if (name == "int16") return ExplainElement::int16;
  if (name == "int32") return ExplainElement::int32;
  throw py::value_error("element \"" + name + "\"; expected binary32, int16 or int32");
}

std::vector<double> valuesOf(const Doubles& array) {
  return {array.data(), array.data() + array.size()};
}

}  // namespace

void addProfileLayoutBindings(py::module_& m) {
  m.def("coefficient_layouts", [] {
    py::list layouts;
    for (const CoefficientLayout& layout : coefficientLayouts()) {
      layouts.append(py::make_tuple(std::string(layout.name), std::string(layout.description),
                                    elementName(layout.element), layout.valuesPerStage,
                                    layout.profile.has_value()));
    }
    return layouts;
  });
  // sos: float64 values, rows of 6 in order. Returns (values, postShift),
  // the values as doubles, exactly.
  m.def("layout_of_sos", [](const std::string& name, const Doubles& sos,
                            std::optional<std::int32_t> postShift) {
    const LayoutCoefficients out = layoutOfSos(layoutNamed(name), valuesOf(sos), postShift);
    return py::make_tuple(Doubles(static_cast<py::ssize_t>(out.values.size()), out.values.data()),
                          out.postShift);
  });
  m.def("sos_of_layout", [](const std::string& name, const Doubles& values, std::int32_t postShift) {
    const std::vector<double> sos = sosOfLayout(layoutNamed(name), valuesOf(values), postShift);
    return Doubles(static_cast<py::ssize_t>(sos.size()), sos.data());
  });
  // x, device: the signals' 32-bit words, channel-major. Returns the JSON
  // report and the text, as `sfilter explain` prints them.
  m.def("explain", [](const Doubles& sos, std::vector<std::uint32_t> bLengths,
                      std::vector<std::uint32_t> aLengths, std::optional<std::int32_t> postShift,
                      std::optional<std::uint32_t> block, const std::string& element,
                      const Words& x, const Words& device, std::uint64_t frames,
                      std::uint64_t channels) {
    ExplainRequest request;
    request.sos = valuesOf(sos);
    request.bLengths = std::move(bLengths);
    request.aLengths = std::move(aLengths);
    request.postShift = postShift;
    request.block = block;
    request.element = explainElementNamed(element);
    request.frames = frames;
    request.channels = channels;
    request.x.assign(x.data(), x.data() + x.size());
    request.deviceY.assign(device.data(), device.data() + device.size());
    Explanation explanation;
    {
      py::gil_scoped_release unlocked;
      explanation = explain(request);
    }
    return py::make_tuple(explanationJson(explanation), explanationText(explanation));
  });
}

}  // namespace sfilter::python
