#include "bench/workloads.h"

#include <bit>
#include <cmath>
#include <sstream>

namespace bench {
namespace {

// W1's filter: nb = na = 9, a[0] = 2; every coefficient a short binary
// fraction, so that the decimal text is exact in both languages.
const std::vector<float> b9 = {0.0625f, 0.125f, 0.1875f, 0.25f,   0.25f,
                               0.1875f, 0.125f, 0.0625f, 0.03125f};
const std::vector<float> a9 = {2.0f,      -0.5f,     0.25f,       -0.125f,    0.0625f,
                               -0.03125f, 0.015625f, -0.0078125f, 0.00390625f};

Workload real(std::string name, std::uint32_t N, std::uint32_t M, std::vector<float> b,
              std::vector<float> a, std::uint32_t seed) {
  Workload w;
  w.name = std::move(name);
  w.N = N;
  w.M = M;
  w.b = std::move(b);
  w.a = std::move(a);
  w.seed = seed;
  return w;
}

std::vector<float> ramp(std::uint32_t count, float step) {
  std::vector<float> v(count);
  for (std::uint32_t k = 0; k < count; ++k) v[k] = static_cast<float>(k + 1) * step;
  return v;
}

// An order-k filter with W1's pattern: b[k] = 2^-(k%5+2), a[0] = 2,
// a[k] = ±2^-(k+1) (stable: Σ|a[k]| < a[0]).
Workload ofOrder(std::uint32_t order, std::uint32_t N, std::uint32_t M, std::uint32_t seed) {
  std::vector<float> b(order), a(order);
  for (std::uint32_t k = 0; k < order; ++k) {
    b[k] = std::ldexp(1.0f, -static_cast<int>(k % 5 + 2));
    a[k] = k == 0 ? 2.0f : std::ldexp(k % 2 ? -1.0f : 1.0f, -static_cast<int>(k + 1));
  }
  return real("order/" + std::to_string(order), N, M, b, a, seed);
}

template <class T>
void appendBits(std::ostringstream& out, const std::vector<T>& values) {
  out << "[";
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i) out << ",";
    if constexpr (std::is_same_v<T, float>) {
      out << std::bit_cast<std::uint32_t>(values[i]);
    } else {
      out << "[" << std::bit_cast<std::uint32_t>(values[i].re) << ","
          << std::bit_cast<std::uint32_t>(values[i].im) << "]";
    }
  }
  out << "]";
}

}  // namespace

bool Workload::scaled() const {
  if (complex) return !(ac[0].re == 1.0f && ac[0].im == 0.0f);
  return a[0] != 1.0f;
}

double Workload::operationsPerSample() const {
  const double terms = nb() + (na() - 1.0);
  const double sums = (nb() - 1.0) + (na() - 1.0);
  // Complex: a term is four products and two sums, a sum two; the complex
  // scale is a full product.
  if (complex) return 6 * terms + 2 * sums + (scaled() ? 6 : 0);
  return terms + sums + (scaled() ? 1 : 0);
}

std::uint32_t mix(std::uint32_t h) {
  h ^= h >> 16;
  h *= 0x7feb352dU;
  h ^= h >> 15;
  h *= 0x846ca68bU;
  h ^= h >> 16;
  return h;
}

float noiseValue(std::uint32_t stream, std::uint32_t n) {
  const std::uint32_t h = mix(n ^ mix(stream));
  return static_cast<float>(h >> 8) * 0x1p-24f - 0.5f;
}

std::vector<float> realSignal(const Workload& w) {
  std::vector<float> x(std::size_t{w.N} * w.M, 0.0f);
  for (std::uint32_t c = 0; c < w.N; ++c) {
    for (std::uint32_t n = 0; n < w.M; ++n) {
      float& v = x[std::size_t{c} * w.M + n];
      if (w.signal == SignalKind::noise)
        v = noiseValue(w.seed + c, n);
      else if (n == 0)
        v = 0x1p-138f;
    }
  }
  return x;
}

std::vector<ComplexSingle> complexSignal(const Workload& w) {
  std::vector<ComplexSingle> x(std::size_t{w.N} * w.M);
  for (std::uint32_t c = 0; c < w.N; ++c) {
    for (std::uint32_t n = 0; n < w.M; ++n) {
      x[std::size_t{c} * w.M + n] = {noiseValue(w.seed + 2 * c, n),
                                     noiseValue(w.seed + 2 * c + 1, n)};
    }
  }
  return x;
}

std::uint64_t signalChecksum(const Workload& w) {
  std::uint64_t sum = 0, i = 0;
  const auto add = [&](float v) { sum += std::uint64_t{std::bit_cast<std::uint32_t>(v)} * ++i; };
  if (w.complex) {
    for (const ComplexSingle& v : complexSignal(w)) {
      add(v.re);
      add(v.im);
    }
  } else {
    for (float v : realSignal(w)) add(v);
  }
  return sum;
}

std::vector<Workload> namedWorkloads() {
  std::vector<Workload> w;
  w.push_back(real("W1", 64, 65536, b9, a9, 100));
  w.push_back(real("W2", 1, 1u << 20, {0.25f, 0.5f, 0.25f}, {1.0f, -0.5f, 0.25f}, 200));
  w.push_back(real("W3", 1, 1u << 20, ramp(32, 1.0f / 1024), {1.0f}, 300));
  Workload w4;
  w4.name = "W4";
  w4.complex = true;
  w4.N = 16;
  w4.M = 65536;
  w4.bc = {{0.25f, 0.125f},
           {0.125f, -0.0625f},
           {0.0625f, 0.03125f},
           {-0.03125f, 0.015625f},
           {0.015625f, 0.0f}};
  w4.ac = {
      {1.5f, 0.5f}, {0.25f, -0.125f}, {0.125f, 0.0625f}, {-0.0625f, 0.03125f}, {0.03125f, 0.0f}};
  w4.seed = 400;
  w.push_back(w4);
  Workload w5 = w[0];
  w5.name = "W5";
  w5.block = 256;
  w.push_back(w5);
  w.push_back(real("W6", 1, 1u << 20, b9, a9, 600));
  // W1's shape and cost with a lightly damped resonance (poles at radius
  // 0.9999) driven by an impulse of 2^-138: every output after the impulse
  // is subnormal, to the end of the signal.
  const double r = 0.9999, cosine = 0.9999;
  Workload w7 = real(
      "W7", 64, 65536, b9,
      {2.0f, static_cast<float>(-4 * r * cosine), static_cast<float>(2 * r * r), 0, 0, 0, 0, 0, 0},
      700);
  w7.signal = SignalKind::impulse;
  w.push_back(w7);
  return w;
}

std::vector<Workload> sweepWorkloads() {
  std::vector<Workload> w;
  for (std::uint32_t N : {1u, 2u, 4u, 8u, 16u, 32u, 64u, 128u}) {
    Workload s = real("channels/" + std::to_string(N), N, 16384, b9, a9, 1000 + N);
    w.push_back(s);
  }
  for (std::uint32_t order : {2u, 3u, 5u, 9u, 17u, 33u})
    w.push_back(ofOrder(order, 64, 16384, 2000));
  // W1's and W4's filters and channels on stretches short enough that
  // signal and output stay in the core's own caches.
  w.push_back(real("resident/64x1088", 64, 1088, b9, a9, 4000));
  Workload w4 = namedWorkloads()[3];
  w4.name = "resident/complex16x1088";
  w4.M = 1088;
  w4.seed = 4100;
  w.push_back(w4);
  for (std::uint32_t M : {4096u, 16384u, 65536u, 262144u}) {
    w.push_back(real("samples/" + std::to_string(M), 16, M, b9, a9, 3000));
  }
  return w;
}

std::string describe(const std::vector<Workload>& workloads) {
  std::ostringstream out;
  out << "{\"workloads\":[";
  for (std::size_t i = 0; i < workloads.size(); ++i) {
    const Workload& w = workloads[i];
    if (i) out << ",";
    out << "{\"name\":\"" << w.name << "\",\"complex\":" << (w.complex ? "true" : "false")
        << ",\"N\":" << w.N << ",\"M\":" << w.M << ",\"nb\":" << w.nb() << ",\"na\":" << w.na()
        << ",\"signal\":\"" << (w.signal == SignalKind::noise ? "noise" : "impulse")
        << "\",\"seed\":" << w.seed << ",\"block\":" << w.block
        << ",\"operations_per_sample\":" << w.operationsPerSample() << ",\"b\":";
    if (w.complex)
      appendBits(out, w.bc);
    else
      appendBits(out, w.b);
    out << ",\"a\":";
    if (w.complex)
      appendBits(out, w.ac);
    else
      appendBits(out, w.a);
    out << ",\"checksum\":" << signalChecksum(w) << "}";
  }
  out << "]}";
  return out.str();
}

}  // namespace bench
