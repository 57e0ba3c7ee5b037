/*
 * Runs all sections of a cascade over one block in a single kernel call, and keeps the list of
 * plug-in files that callers consult before asking for it. A block first passes checks on class,
 * shape, sizes and positions, since one set of counts and positions describes every section to the
 * kernel. Real data is worked on in the host's arrays directly, complex data through interleaved
 * copies. Either way the sections end with the histories and positions the next block starts from.
 */
#include "engine/calls/pipelined_sections.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <mutex>
#include <span>

#include "numerics/kernels.h"
#include "numerics/pipelined_sections.h"
#include "numerics/targets.h"

namespace sfilter {
namespace {

std::mutex ownPluginsLock;
// Hands out the bare list, so hold ownPluginsLock for as long as the reference is used. Being a
// local static, it exists from the first call on.
std::vector<std::filesystem::path>& ownPlugins() {
  static std::vector<std::filesystem::path> files;
  return files;
}

// Marking and lookup both go through here, so a file reached by a link and by its real path
// compares equal. On an error the path is only tidied as text, which resolves no links.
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

// Empty stands for a position that is missing or not a double, and makes filterPipelined decline
// the block.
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

namespace {

bool single(const zq::Array& array) { return array.classId() == zqSingleClass; }

// A host array's values as the kernels take them: floats, or complex pairs
// from its two parts (a real array's imaginary parts +0, as the plug-in
// promotes it).
std::vector<ComplexSingle> pairsOf(const zq::Array& array) {
  const std::span<const float> re = array.real<float>();
  std::vector<ComplexSingle> pairs(re.size());
  const std::span<const float> im = array.imag<float>();
  for (std::size_t i = 0; i < re.size(); ++i) pairs[i] = {re[i], im.empty() ? 0.0f : im[i]};
  return pairs;
}
void writePairs(const std::vector<ComplexSingle>& pairs, zq::Array& array) {
  const std::span<float> re = array.real<float>(), im = array.imag<float>();
  for (std::size_t i = 0; i < pairs.size(); ++i) {
    re[i] = pairs[i].re;
    im[i] = pairs[i].im;
  }
}
zq::ArrayPtr complexLike(const zq::Array& array) {
  return zq::Array::create(zqSingleClass, zqComplex, array.dims(), zq::Fill::unspecified);
}

}  // namespace

// Every refusal comes before the first write to the sections, so an empty result leaves them as
// they were and the caller can still run the plug-in on the same block.
std::optional<zq::FilterOutputs> filterPipelined(std::vector<zq::FilterInputs>& sections,
                                                 const zq::Array& block,
                                                 const zq::ArrayPlacement& into) {
  constexpr std::uint64_t limit = std::uint64_t{1} << 31;
  const std::uint64_t S = sections.size(), M = rowsOf(block), N = columnsOf(block);
  // A real signal (RRR) or a complex one (RCC), real coefficients either way.
  const bool complex = block.isComplex();
  // One section has nothing to run alongside. With M and N nonzero and M * N below 2^31, each fits
  // the 32-bit counts it is cast to further down.
  if (S < 2 || !single(block) || block.dims().size() > 2 || M == 0 || N == 0 ||
      M * N >= limit) {
    return std::nullopt;
  }
  const zq::FilterInputs& first = sections.front();
  if (!realSingle(*first.b) || !realSingle(*first.a) || first.b->elementCount() == 0 ||
      first.a->elementCount() == 0) {
    return std::nullopt;
  }
  // Clamped before narrowing: 2^32 + 3 coefficients would otherwise become 3, whereas 2^31 no
  // longer equals the section's own count and is refused below.
  const auto nb = static_cast<std::uint32_t>(std::min<std::uint64_t>(first.b->elementCount(), limit));
  const auto na = static_cast<std::uint32_t>(std::min<std::uint64_t>(first.a->elementCount(), limit));
  const std::optional<std::uint32_t> p = positionIn(*first.inputPosition);
  const std::optional<std::uint32_t> q = positionIn(*first.outputPosition);
  // With nb = na = 3, p may be 0 to 2 and q 0 to 1. At na = 1 no output history is needed, so q is
  // not held to a range.
  if (!p || !q || *p >= nb || (na >= 2 && *q >= na - 1)) return std::nullopt;
  const Target& target = dispatchedTarget();
  if (nb > kPipelinedSlots || na > kPipelinedSlots ||
      !pipelinesSections(target, static_cast<std::uint32_t>(N), static_cast<std::uint32_t>(S),
                         static_cast<std::uint32_t>(M))) {
    return std::nullopt;
  }
  std::vector<RealScale> fronts;
  for (zq::FilterInputs& section : sections) {
    const zq::Array &b = *section.b, &a = *section.a, &xh = *section.inputHistory,
                    &yh = *section.outputHistory;
    // A real signal into complex histories (the RRC kernel) is the
    // plug-in's.
    const bool historiesFit = complex ? single(xh) && single(yh) : realSingle(xh) && realSingle(yh);
    // The kernel call carries one nb, na, p and q, so each section must match the first. Histories
    // may have spare rows, which is why each lane passes its own row counts. na - 1 cannot wrap,
    // as zero counts were refused above.
    if (!realSingle(b) || !realSingle(a) || !historiesFit || b.elementCount() != nb ||
        a.elementCount() != na || xh.dims().size() != 2 || yh.dims().size() != 2 ||
        columnsOf(xh) != N || columnsOf(yh) != N || rowsOf(xh) < nb || rowsOf(yh) < na - 1 ||
        rowsOf(xh) * N >= limit || rowsOf(yh) * N >= limit ||
        positionIn(*section.inputPosition) != p || positionIn(*section.outputPosition) != q) {
      return std::nullopt;
    }
    fronts.push_back(realFrontOutsideCall(a.real<float>()[0]));
    // applyScale is also one flag for the whole call; only the scale itself can differ by section.
    if (fronts.back().applyScale != fronts.front().applyScale) return std::nullopt;
  }

  const std::array<std::uint64_t, 2> dims{M, N};
  const zqComplexity complexity = complex ? zqComplex : zqReal;
  // The caller's memory is used only if class, complexity and dims all match, with an imaginary
  // part when the signal is complex. Otherwise the output gets a new array.
  const bool fits = into.real != nullptr && into.classId == zqSingleClass &&
                    into.complexity == complexity && (!complex || into.imag != nullptr) &&
                    into.dims == dims;
  zq::FilterOutputs result;
  result.signal = fits ? zq::Array::over(zqSingleClass, complexity, dims, into.real, into.imag)
                       : zq::Array::create(zqSingleClass, complexity, dims, zq::Fill::unspecified);
  if (fits) result.stats.arraysPlaced = 1;
  std::uint32_t endP = 0, endQ = 0;
  const auto run = [&](auto& call) {
    runSections(target, call);
    endP = call.inputPosition;
    endQ = call.outputPosition;
  };
  if (!complex) {
    std::vector<PipelinedSection> lanes;
    for (std::size_t k = 0; k < S; ++k) {
      zq::FilterInputs& section = sections[k];
      // Pointers into the section's own histories: the kernel updates them in place, so the real
      // case has nothing to copy back.
      lanes.push_back({section.b->real<float>().data(), section.a->real<float>().data(),
                       fronts[k].scale, section.inputHistory->real<float>().data(),
                       section.outputHistory->real<float>().data(),
                       static_cast<std::uint32_t>(rowsOf(*section.inputHistory)),
                       static_cast<std::uint32_t>(rowsOf(*section.outputHistory))});
    }
    SectionsCall call{lanes.data(), static_cast<std::uint32_t>(S), fronts.front().applyScale,
                      nb, na, static_cast<std::uint32_t>(M), static_cast<std::uint32_t>(N),
                      block.real<float>().data(), result.signal->real<float>().data(), *p, *q};
    run(call);
  } else {
    // The host keeps complex arrays by parts; the kernels take pairs.
    std::vector<std::vector<ComplexSingle>> xh, yh;
    std::vector<ComplexPipelinedSection> lanes;
    // These copies have to live until writePairs: the lanes point into them, and the updated
    // histories are left there.
    for (std::size_t k = 0; k < S; ++k) {
      xh.push_back(pairsOf(*sections[k].inputHistory));
      yh.push_back(pairsOf(*sections[k].outputHistory));
    }
    for (std::size_t k = 0; k < S; ++k) {
      zq::FilterInputs& section = sections[k];
      lanes.push_back({section.b->real<float>().data(), section.a->real<float>().data(),
                       fronts[k].scale, xh[k].data(), yh[k].data(),
                       static_cast<std::uint32_t>(rowsOf(*section.inputHistory)),
                       static_cast<std::uint32_t>(rowsOf(*section.outputHistory))});
    }
    const std::vector<ComplexSingle> x = pairsOf(block);
    std::vector<ComplexSingle> y(x.size());
    ComplexSectionsCall call{lanes.data(), static_cast<std::uint32_t>(S), fronts.front().applyScale,
                             nb, na, static_cast<std::uint32_t>(M), static_cast<std::uint32_t>(N),
                             x.data(), y.data(), *p, *q};
    run(call);
    writePairs(y, *result.signal);
    for (std::size_t k = 0; k < S; ++k) {
      zq::FilterInputs& section = sections[k];
      // A history that was real has no imaginary part to write to, so both are replaced by new
      // complex arrays instead of overwritten.
      zq::ArrayPtr input = complexLike(*section.inputHistory);
      zq::ArrayPtr output = complexLike(*section.outputHistory);
      writePairs(xh[k], *input);
      writePairs(yh[k], *output);
      section.inputHistory = std::move(input);
      section.outputHistory = std::move(output);
    }
  }
  // All sections started at the same positions and took the same M rows, so one pair of end
  // positions serves them all. Stored as doubles, they pass positionIn() on the next block.
  for (zq::FilterInputs& section : sections) {
    section.inputPosition = zq::Array::createDoubleScalar(endP);
    section.outputPosition = zq::Array::createDoubleScalar(endQ);
  }
  return result;
}

}  // namespace sfilter
