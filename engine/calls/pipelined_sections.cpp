#include "engine/calls/pipelined_sections.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>

#include "numerics/kernels.h"
#include "numerics/pipelined_sections.h"
#include "numerics/targets.h"

namespace sfilter {
namespace {

std::mutex ownPluginsLock;
std::vector<std::filesystem::path>& ownPlugins() {
  static std::vector<std::filesystem::path> files;
  return files;
}

std::filesystem::path canonicalOf(const std::filesystem::path& file) {
  std::error_code error;
  std::filesystem::path canonical = std::filesystem::weakly_canonical(file, error);
  return error ? file.lexically_normal() : canonical;
}

bool realSingle(const zq::Array& array) {
  return array.classId() == zqSingleClass && !array.isComplex();
}

std::uint64_t rowsOf(const zq::Array& array) {
  return array.dims().empty() ? 0 : array.dims()[0];
}
std::uint64_t columnsOf(const zq::Array& array) {
  return array.dims().size() < 2 ? 1 : array.dims()[1];
}

std::optional<std::uint32_t> positionIn(const zq::Array& position) {
  if (position.classId() != zqDoubleClass || position.elementCount() == 0) return std::nullopt;
  return zq::positionOf(position);
}

}  // namespace

void markOwnPlugin(const std::filesystem::path& file) {
  const std::lock_guard lock(ownPluginsLock);
  std::vector<std::filesystem::path>& files = ownPlugins();
  const std::filesystem::path canonical = canonicalOf(file);
  if (std::find(files.begin(), files.end(), canonical) == files.end()) files.push_back(canonical);
}

bool isOwnPlugin(const zq::Plugin& plugin) {
  const std::lock_guard lock(ownPluginsLock);
  const std::vector<std::filesystem::path>& files = ownPlugins();
  return std::find(files.begin(), files.end(), canonicalOf(plugin.file())) != files.end();
}

std::optional<zq::FilterOutputs> filterPipelined(std::vector<zq::FilterInputs>& sections,
                                                 const zq::Array& block,
                                                 const zq::ArrayPlacement& into) {
  constexpr std::uint64_t limit = std::uint64_t{1} << 31;
  const std::uint64_t S = sections.size(), M = rowsOf(block), N = columnsOf(block);
  if (S < 2 || !realSingle(block) || block.dims().size() > 2 || M == 0 || N == 0 ||
      M * N >= limit) {
    return std::nullopt;
  }
  const zq::FilterInputs& first = sections.front();
  if (!realSingle(*first.b) || !realSingle(*first.a) || first.b->elementCount() == 0 ||
      first.a->elementCount() == 0) {
    return std::nullopt;
  }
  const auto nb = static_cast<std::uint32_t>(std::min<std::uint64_t>(first.b->elementCount(), limit));
  const auto na = static_cast<std::uint32_t>(std::min<std::uint64_t>(first.a->elementCount(), limit));
  const std::optional<std::uint32_t> p = positionIn(*first.inputPosition);
  const std::optional<std::uint32_t> q = positionIn(*first.outputPosition);
  if (!p || !q || *p >= nb || (na >= 2 && *q >= na - 1)) return std::nullopt;
  const Target& target = dispatchedTarget();
  if (nb > kPipelinedSlots || na > kPipelinedSlots ||
      !pipelinesSections(target, static_cast<std::uint32_t>(N), static_cast<std::uint32_t>(S),
                         static_cast<std::uint32_t>(M))) {
    return std::nullopt;
  }
  std::vector<PipelinedSection> lanes;
  std::optional<bool> applyScale;
  for (zq::FilterInputs& section : sections) {
    const zq::Array &b = *section.b, &a = *section.a, &xh = *section.inputHistory,
                    &yh = *section.outputHistory;
    if (!realSingle(b) || !realSingle(a) || !realSingle(xh) || !realSingle(yh) ||
        b.elementCount() != nb || a.elementCount() != na || xh.dims().size() != 2 ||
        yh.dims().size() != 2 || columnsOf(xh) != N || columnsOf(yh) != N ||
        rowsOf(xh) < nb || rowsOf(yh) < na - 1 || rowsOf(xh) * N >= limit ||
        rowsOf(yh) * N >= limit || positionIn(*section.inputPosition) != p ||
        positionIn(*section.outputPosition) != q) {
      return std::nullopt;
    }
    const RealScale front = realFrontOutsideCall(a.real<float>()[0]);
    if (applyScale && *applyScale != front.applyScale) return std::nullopt;
    applyScale = front.applyScale;
    lanes.push_back({b.real<float>().data(), a.real<float>().data(), front.scale,
                     section.inputHistory->real<float>().data(),
                     section.outputHistory->real<float>().data(),
                     static_cast<std::uint32_t>(rowsOf(xh)), static_cast<std::uint32_t>(rowsOf(yh))});
  }

  const std::array<std::uint64_t, 2> dims{M, N};
  const bool fits = into.real != nullptr && into.classId == zqSingleClass &&
                    into.complexity == zqReal && into.dims == dims;
  zq::FilterOutputs result;
  result.signal = fits ? zq::Array::over(zqSingleClass, zqReal, dims, into.real, nullptr)
                       : zq::Array::create(zqSingleClass, zqReal, dims, zq::Fill::unspecified);
  if (fits) result.stats.arraysPlaced = 1;
  SectionsCall call{lanes.data(),
                    static_cast<std::uint32_t>(S),
                    *applyScale,
                    nb,
                    na,
                    static_cast<std::uint32_t>(M),
                    static_cast<std::uint32_t>(N),
                    block.real<float>().data(),
                    result.signal->real<float>().data(),
                    *p,
                    *q};
  runSections(target, call);
  for (zq::FilterInputs& section : sections) {
    section.inputPosition = zq::Array::createDoubleScalar(call.inputPosition);
    section.outputPosition = zq::Array::createDoubleScalar(call.outputPosition);
  }
  return result;
}

}  // namespace sfilter
