#include "python/native/split_rule_bindings.h"

#include <pybind11/stl.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/calls/channel_split.h"
#include "engine/calls/processors.h"

namespace py = pybind11;

namespace sfilter::python {

void addSplitRule(py::module_& m) {
  m.attr("LANE_CHANNELS") = kLaneChannels;
  m.def("usable_processors", &usableProcessors,
        "The processors this process may use: the fewer of its affinity mask's and its\n"
        "cgroup's CPU quota's, at least 1.");
  m.def(
      "channel_groups",
      [](std::uint64_t rows, std::uint64_t channels, const std::vector<std::uint64_t>& coefficients,
         bool complex, std::uint64_t most, bool choose, bool sideBySide) {
        const CallShape shape{rows, channels, coefficients, complex, sideBySide};
        std::vector<std::pair<std::uint64_t, std::uint64_t>> groups;
        for (const IndexRange& range : channelGroups(shape, most, choose)) {
          groups.emplace_back(range.first, range.first + range.count);
        }
        return groups;
      },
      py::arg("rows"), py::arg("channels"), py::arg("coefficients"), py::arg("complex"),
      py::arg("most"), py::arg("choose"), py::arg("side_by_side") = false,
      "[first, end) channel ranges of a call of `rows` samples of `channels` channels through\n"
      "sections of these coefficient counts (nb + na each): at most `most` groups, fewer with\n"
      "`choose` when the work does not pay for more threads. `side_by_side`: a real call whose\n"
      "every section is first-order or a biquad (nb <= 3, na 2 or 3).");
  m.def("block_rows", &blockRows, py::arg("groups"), py::arg("width"), py::arg("complex"),
        "Rows of each plug-in call of a group `width` channels wide in a call cut into `groups`.");
  m.def(
      "row_work",
      [](const std::vector<std::uint64_t>& coefficients, bool complex) {
        return rowWork(coefficients, complex);
      },
      py::arg("coefficients"), py::arg("complex"),
      "Multiply-adds of one channel's sample through sections of these coefficient counts\n"
      "(nb + na each), four times as many complex.");
  m.def("speculation_pays", &speculationPays, py::arg("rows"), py::arg("width"), py::arg("threads"),
        py::arg("row_work"),
        "Whether `rows` rows of a group `width` channels wide, `row_work` multiply-adds a row of\n"
        "a channel (row_work), may be filtered along their length on `threads` threads (when the\n"
        "filter converges, which the call measures).");
  m.def("threads_beyond_groups", &threadsBeyondGroups, py::arg("rows"), py::arg("width"),
        py::arg("groups"), py::arg("threads"),
        "Threads each of `groups` groups of whole lanes `width` wide is also cut along its\n"
        "length on when the groups leave some of `threads` idle (1: not cut).");
}

}  // namespace sfilter::python
