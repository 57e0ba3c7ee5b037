// The peak of one instruction set's non-fused multiplies and adds: six
// multiply chains and six add chains, each operation independent of the
// others in its round. Included by a translation unit built for that
// instruction set; the barriers keep the compiler from folding x·1 or x + 0.
#pragma once

namespace bench::detail {

// Returns the lane operations done.
template <class Isa>
double independentChains(long rounds) {
  using R = typename Isa::Register;
  R k = Isa::broadcast(1.0f), z = Isa::zero();
  asm volatile("" : "+x"(k), "+x"(z));
  R p0 = Isa::broadcast(1.5f), p1 = p0, p2 = p0, p3 = p0, p4 = p0, p5 = p0;
  R s0 = p0, s1 = p0, s2 = p0, s3 = p0, s4 = p0, s5 = p0;
  for (long i = 0; i < rounds; ++i) {
    p0 = Isa::multiply(p0, k);
    s0 = Isa::add(s0, z);
    p1 = Isa::multiply(p1, k);
    s1 = Isa::add(s1, z);
    p2 = Isa::multiply(p2, k);
    s2 = Isa::add(s2, z);
    p3 = Isa::multiply(p3, k);
    s3 = Isa::add(s3, z);
    p4 = Isa::multiply(p4, k);
    s4 = Isa::add(s4, z);
    p5 = Isa::multiply(p5, k);
    s5 = Isa::add(s5, z);
    asm volatile("" : "+x"(p0), "+x"(p1), "+x"(p2), "+x"(p3), "+x"(p4), "+x"(p5));
    asm volatile("" : "+x"(s0), "+x"(s1), "+x"(s2), "+x"(s3), "+x"(s4), "+x"(s5));
  }
  return 12.0 * Isa::width * static_cast<double>(rounds);
}

}  // namespace bench::detail
