#include "engine/analysis/double_reference.h"

#include <algorithm>
#include <stdexcept>
#include <string>

namespace sfilter {

DoubleReference::DoubleReference(const std::vector<Section>& sections, std::uint64_t channels)
    : channels_(channels) {
  for (std::size_t s = 0; s < sections.size(); ++s) {
    const Section& section = sections[s];
    const std::string which = sections.size() > 1 ? "section " + std::to_string(s) + " " : "";
    if (section.b.complex || section.a.complex) {
      throw std::invalid_argument(which + "coefficients are complex; the binary64 reference "
                                          "filters real coefficients only");
    }
    if (section.a.size() == 0 || section.a.real[0] == 0 || section.b.size() == 0) {
      throw std::invalid_argument(which + "has no b or an a[0] of 0; the binary64 reference "
                                          "needs b and a nonzero a[0]");
    }
    Stage stage;
    stage.b.assign(section.b.real.begin(), section.b.real.end());
    stage.a.assign(section.a.real.begin(), section.a.real.end());
    stage.x.assign(stage.b.size() * channels, 0.0);
    stage.y.assign(stage.a.size() * channels, 0.0);
    stages_.push_back(std::move(stage));
  }
}

void DoubleReference::filter(std::uint64_t frames, std::span<const float> input,
                             std::span<double> output) {
  for (std::uint64_t i = 0; i < frames * channels_; ++i) output[i] = input[i];
  for (Stage& stage : stages_) {
    const std::size_t nb = stage.b.size(), na = stage.a.size();
    for (std::uint64_t f = 0; f < frames; ++f) {
      for (std::uint64_t c = 0; c < channels_; ++c) {
        double* x = stage.x.data() + c * nb;
        double* y = stage.y.data() + c * na;
        double& value = output[f * channels_ + c];
        std::copy_backward(x, x + nb - 1, x + nb);
        x[0] = value;
        double sum = 0;
        for (std::size_t k = 0; k < nb; ++k) sum += stage.b[k] * x[k];
        // y[0] holds y[n-1], y[k-1] holds y[n-k].
        for (std::size_t k = 1; k < na; ++k) sum -= stage.a[k] * y[k - 1];
        const double out = sum / stage.a[0];
        if (na > 1) {
          std::copy_backward(y, y + na - 2, y + na - 1);
          y[0] = out;
        }
        value = out;
      }
    }
  }
}

}  // namespace sfilter
