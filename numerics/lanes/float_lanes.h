// Lanes of binary32 values held in a few registers of one target
// (numerics/targets/), and their complex pairs. A lane is one channel (or one sample): every
// operation acts on each lane on its own, as the same operation on a float
// would, one rounding each. Several registers per value give the processor
// independent dependency chains to interleave.
#pragma once

#include <cstddef>
#include <utility>

#include "numerics/complex_single.h"

// Every operation on lanes, copies included, is always inlined and written
// out part by part, so that the compiler keeps each part in a register of
// its own (a plain aggregate copy it may split into integer pieces).
template <class Isa, unsigned Registers>
struct FloatLanes {
  using Register = typename Isa::Register;
  using Parts = std::make_index_sequence<Registers>;
  static constexpr unsigned registers = Registers;
  static constexpr unsigned width = Isa::width * Registers;
  // The recursion holds the two newest outputs while the target says they
  // fit (numerics/direct_form_i.h).
  static constexpr bool holdsNewestOutputs = Registers * sizeof(Register) <= Isa::heldOutputBytes;

  Register part[Registers];  // part i: lanes i·Isa::width and on

  FloatLanes() = default;
  [[gnu::always_inline]] FloatLanes(const FloatLanes& other) { copy(other, Parts()); }
  [[gnu::always_inline]] FloatLanes& operator=(const FloatLanes& other) {
    copy(other, Parts());
    return *this;
  }

  [[gnu::always_inline]] static FloatLanes broadcast(float v) { return broadcast(v, Parts()); }
  [[gnu::always_inline]] static FloatLanes zero() { return broadcast(0.0f, Parts()); }
  // width consecutive floats.
  [[gnu::always_inline]] static FloatLanes load(const float* from) { return load(from, Parts()); }
  [[gnu::always_inline]] void store(float* to) const { store(to, Parts()); }

  [[gnu::always_inline]] friend FloatLanes operator*(const FloatLanes& x, const FloatLanes& y) {
    return multiply(x, y, Parts());
  }
  [[gnu::always_inline]] friend FloatLanes operator+(const FloatLanes& x, const FloatLanes& y) {
    return add(x, y, Parts());
  }
  [[gnu::always_inline]] friend FloatLanes operator-(const FloatLanes& x, const FloatLanes& y) {
    return subtract(x, y, Parts());
  }

 private:
  template <std::size_t... I>
  [[gnu::always_inline]] void copy(const FloatLanes& other, std::index_sequence<I...>) {
    ((part[I] = other.part[I]), ...);
  }
  template <class... P>
  [[gnu::always_inline]] static FloatLanes of(P... parts) {
    FloatLanes r;
    unsigned i = 0;
    ((r.part[i++] = parts), ...);
    return r;
  }
  template <std::size_t... I>
  [[gnu::always_inline]] static FloatLanes broadcast(float v, std::index_sequence<I...>) {
    return of((static_cast<void>(I), Isa::broadcast(v))...);
  }
  template <std::size_t... I>
  [[gnu::always_inline]] static FloatLanes load(const float* from, std::index_sequence<I...>) {
    return of(Isa::load(from + I * Isa::width)...);
  }
  template <std::size_t... I>
  [[gnu::always_inline]] void store(float* to, std::index_sequence<I...>) const {
    (Isa::store(to + I * Isa::width, part[I]), ...);
  }
  template <std::size_t... I>
  [[gnu::always_inline]] static FloatLanes multiply(const FloatLanes& x, const FloatLanes& y,
                                                    std::index_sequence<I...>) {
    return of(Isa::multiply(x.part[I], y.part[I])...);
  }
  template <std::size_t... I>
  [[gnu::always_inline]] static FloatLanes add(const FloatLanes& x, const FloatLanes& y,
                                               std::index_sequence<I...>) {
    return of(Isa::add(x.part[I], y.part[I])...);
  }
  template <std::size_t... I>
  [[gnu::always_inline]] static FloatLanes subtract(const FloatLanes& x, const FloatLanes& y,
                                                    std::index_sequence<I...>) {
    return of(Isa::subtract(x.part[I], y.part[I])...);
  }
};

// Lanes of complex values, real and imaginary parts in separate registers.
template <class Isa, unsigned Registers>
struct ComplexLanes {
  using Part = FloatLanes<Isa, Registers>;
  static constexpr unsigned width = Part::width;
  static constexpr bool holdsNewestOutputs =
      2 * Registers * sizeof(typename Isa::Register) <= Isa::heldOutputBytes;
  Part re;
  Part im;

  [[gnu::always_inline]] static ComplexLanes broadcast(ComplexSingle v) {
    return {Part::broadcast(v.re), Part::broadcast(v.im)};
  }
};

// Real lanes entering a complex computation: (r, +0.0) in every lane.
template <class Isa, unsigned R>
[[gnu::always_inline]] inline ComplexLanes<Isa, R> promote(const FloatLanes<Isa, R>& r) {
  return {r, FloatLanes<Isa, R>::zero()};
}

// The lane type for values of type T (float or ComplexSingle).
template <class Isa, unsigned Registers, class T>
struct LanesFor {
  using type = FloatLanes<Isa, Registers>;
};
template <class Isa, unsigned Registers>
struct LanesFor<Isa, Registers, ComplexSingle> {
  using type = ComplexLanes<Isa, Registers>;
};
template <class Isa, unsigned Registers, class T>
using Lanes = typename LanesFor<Isa, Registers, T>::type;

template <class Isa, unsigned R>
[[gnu::always_inline]] inline FloatLanes<Isa, R>& component(FloatLanes<Isa, R>& v, unsigned) {
  return v;
}
template <class Isa, unsigned R>
[[gnu::always_inline]] inline FloatLanes<Isa, R>& component(ComplexLanes<Isa, R>& v, unsigned k) {
  return k == 0 ? v.re : v.im;
}
// Register i of component k.
template <class Isa, unsigned R>
[[gnu::always_inline]] inline typename Isa::Register part(const FloatLanes<Isa, R>& v, unsigned,
                                                          unsigned i) {
  return v.part[i];
}
template <class Isa, unsigned R>
[[gnu::always_inline]] inline typename Isa::Register part(const ComplexLanes<Isa, R>& v, unsigned k,
                                                          unsigned i) {
  return k == 0 ? v.re.part[i] : v.im.part[i];
}
