// Powers and logarithms of ten in extended precision, for the formulas.
//
//   Exp10(t)  10^t, within about one unit in the last place: t·log2(10) is
//             split into k/64 and a remainder r, |r| <= 1/128, formed without
//             rounding error (Veltkamp's split of t against a two-part
//             log2(10)); then 2^r - 1 by its Taylor polynomial, times the
//             correctly rounded 2^((k mod 64)/64), and the scaling by
//             2^floor(k/64).  A result beyond the extended range is fault 205
//             at the next checkpoint; one below it is 0 or a denormal (an
//             underflow is no fault).  Several times as fast as the library's
//             exp10l, which is also less exact.
//   Log10(x)  log10(x) by the x87 fyl2x in place, within 1.34 units in the
//             last place as the library's log10l; an argument of zero or
//             below is fault 207, after the checkpoint of any earlier fault.
#pragma once

#include <cmath>
#include <limits>
#include <source_location>

#include "common/real.h"

#if !defined(__x86_64__) && !defined(__i386__)
#error "Exp10 rounds with the x87 fistp"
#endif

namespace fit {

// ln 10 and log2 10 rounded to the extended format.
inline constexpr Extended LN10 = 2.30258509299404568401799145468436420760L;
inline constexpr Extended LOG2_10 = 3.32192809488736234787031942948939017586L;

namespace detail {

// log2(10) = LOG2_10_HIGH + LOG2_10_LOW: the high part has 32 significant
// bits, so that its product with a 32-bit half of t is exact.
inline constexpr Extended LOG2_10_HIGH = 3.321928094141185283660888671875L;
inline constexpr Extended LOG2_10_LOW = 7.461770642094307576143901758648313930246e-10L;
// Beyond this magnitude 10^t is outside the extended range either way.
inline constexpr Extended EXP10_LIMIT = 6000.0L;

// 2^(j/64) for j = 0..63, correctly rounded.
inline constexpr Extended TWO_TO_SIXTY_FOURTHS[64] = {
    0x8000000000000000p-63L, 0x8164d1f3bc030773p-63L, 0x82cd8698ac2ba1d7p-63L,
    0x843a28c3acde4046p-63L, 0x85aac367cc487b15p-63L, 0x871f61969e8d1010p-63L,
    0x88980e8092da8527p-63L, 0x8a14d575496efd9ap-63L, 0x8b95c1e3ea8bd6e7p-63L,
    0x8d1adf5b7e5ba9e6p-63L, 0x8ea4398b45cd53c0p-63L, 0x9031dc431466b1dcp-63L,
    0x91c3d373ab11c336p-63L, 0x935a2b2f13e6e92cp-63L, 0x94f4efa8fef70961p-63L,
    0x96942d3720185a00p-63L, 0x9837f0518db8a96fp-63L, 0x99e0459320b7fa65p-63L,
    0x9b8d39b9d54e5539p-63L, 0x9d3ed9a72cffb751p-63L, 0x9ef5326091a111aep-63L,
    0xa0b0510fb9714fc2p-63L, 0xa27043030c496819p-63L, 0xa43515ae09e6809ep-63L,
    0xa5fed6a9b15138eap-63L, 0xa7cd93b4e965356ap-63L, 0xa9a15ab4ea7c0ef8p-63L,
    0xab7a39b5a93ed337p-63L, 0xad583eea42a14ac6p-63L, 0xaf3b78ad690a4375p-63L,
    0xb123f581d2ac2590p-63L, 0xb311c412a9112489p-63L, 0xb504f333f9de6484p-63L,
    0xb6fd91e328d17791p-63L, 0xb8fbaf4762fb9ee9p-63L, 0xbaff5ab2133e45fbp-63L,
    0xbd08a39f580c36bfp-63L, 0xbf1799b67a731083p-63L, 0xc12c4cca66709456p-63L,
    0xc346ccda24976407p-63L, 0xc5672a115506daddp-63L, 0xc78d74c8abb9b15dp-63L,
    0xc9b9bd866e2f27a3p-63L, 0xcbec14fef2727c5dp-63L, 0xce248c151f8480e4p-63L,
    0xd06333daef2b2595p-63L, 0xd2a81d91f12ae45ap-63L, 0xd4f35aabcfedfa1fp-63L,
    0xd744fccad69d6af4p-63L, 0xd99d15c278afd7b6p-63L, 0xdbfbb797daf23755p-63L,
    0xde60f4825e0e9124p-63L, 0xe0ccdeec2a94e111p-63L, 0xe33f8972be8a5a51p-63L,
    0xe5b906e77c8348a8p-63L, 0xe8396a503c4bdc68p-63L, 0xeac0c6e7dd24392fp-63L,
    0xed4f301ed9942b84p-63L, 0xefe4b99bdcdaf5cbp-63L, 0xf281773c59ffb13ap-63L,
    0xf5257d152486cc2cp-63L, 0xf7d0df730ad13bb9p-63L, 0xfa83b2db722a033ap-63L,
    0xfd3e0c0cf486c175p-63L,
};

// (ln 2)^k / k! for k = 1..8, correctly rounded: 2^r - 1 for |r| <= 1/128
// to well below a unit in the last place.
inline constexpr Extended EXP2_TAYLOR[8] = {0xb17217f7d1cf79acp-64L, 0xf5fdeffc162c7543p-66L,
                                            0xe35846b82505fc5ap-68L, 0x9d955b7dd273b94ep-70L,
                                            0xaec3ff3c53398884p-73L, 0xa184897c363c3b7ap-76L,
                                            0xffe5fe2c45863436p-80L, 0xb160111d2e411fecp-83L};

// The integer nearest to y (ties to even), by the x87 fistp.
inline long long NearestInteger(Extended y) {
  long long k;
  __asm__("fistpll %0" : "=m"(k) : "t"(y) : "st");
  return k;
}

// 2^n for n within the normal exponents, -16382..16383, as the product
// 2^(n mod 128) · 2^(128 floor(n/128)) of two table entries (exact): no
// trip of the bits through memory in the loops.
struct PowersOfTwo {
  Extended low[128];   // 2^i, i = 0..127
  Extended high[256];  // 2^(128 k), k = -128..127
};
inline constexpr PowersOfTwo POWERS_OF_TWO = [] {
  PowersOfTwo t{};
  Extended v = 1.0L;
  for (int i = 0; i < 128; ++i) {
    t.low[i] = v;
    if (i < 127) v = v * 2.0L;
  }
  v = 0x1p-16384L;
  for (int k = 0; k < 256; ++k) {
    t.high[k] = v;
    if (k < 255) v = v * 0x1p128L;
  }
  return t;
}();
inline Extended TwoTo(int n) {
  return POWERS_OF_TWO.low[n & 127] * POWERS_OF_TWO.high[(n >> 7) + 128];
}

}  // namespace detail

inline Extended Exp10(Extended t) {
  if (!(std::fabs(t) < detail::EXP10_LIMIT)) [[unlikely]] {
    if (t > 0.0L) return t * std::numeric_limits<Extended>::max();  // overflows: 205
    if (t < 0.0L) return 0.0L;
    return t + t;  // a NaN from an earlier fault goes on as it is
  }
  // t log2(10) = k/64 + r, |r| <= 1/128 (and a rounding of t log2(10) at the
  // boundary), k = 64 n + j.
  const long long k = detail::NearestInteger(t * (LOG2_10 * 64.0L));
  // t = high + low with high of 32 significant bits (Veltkamp).
  const Extended spread = t * 4294967297.0L;
  const Extended high = spread - (spread - t);
  const Extended low = t - high;
  // high · LOG2_10_HIGH is exact and lies within 1/64 of k/64, a multiple of
  // its unit in the last place, so their difference is exact too; the rest
  // is far below it.
  const Extended r = (high * detail::LOG2_10_HIGH - static_cast<Extended>(k) * 0.015625L) +
                     (low * detail::LOG2_10_HIGH + t * detail::LOG2_10_LOW);
  // 2^r - 1 = r (c1 + c2 r + ... + c8 r^7), in Estrin's order (short
  // chains; every rounding in it is far below the last place of the result,
  // which q is under 1/180 of).
  const Extended* c = detail::EXP2_TAYLOR;
  const Extended r2 = r * r;
  const Extended r4 = r2 * r2;
  const Extended low4 = (c[0] + c[1] * r) + r2 * (c[2] + c[3] * r);
  const Extended high4 = (c[4] + c[5] * r) + r2 * (c[6] + c[7] * r);
  const Extended q = r * (low4 + r4 * high4);
  const Extended base = detail::TWO_TO_SIXTY_FOURTHS[k & 63];
  const Extended mantissa = base + base * q;  // 2^(j/64) 2^r
  const int n = static_cast<int>(k >> 6);
  if (n >= -16382 && n <= 16383) [[likely]]
    return mantissa * detail::TwoTo(n);
  // Beyond the normal exponents: in two exact halves, so that the second
  // product rounds (or overflows, or underflows) once.
  return (mantissa * detail::TwoTo(n / 2)) * detail::TwoTo(n - n / 2);
}

// log10(x) = log10(2) · log2(x) by the x87 fyl2x on the loaded constant
// log10(2), for x > 0.  (glibc's log10l takes fyl2xp1 for x near 1 instead,
// at twice the time and with no better accuracy on current processors: both
// stay within 1.34 units in the last place.)
inline Extended Log10Sequence(Extended x) {
  Extended result;
  __asm__(
      "fldlg2\n\t"        // lg2 : x
      "fxch %%st(1)\n\t"  // x : lg2
      "fyl2x"             // lg2 * log2(x)
      : "=t"(result)
      : "0"(x)
      : "st(1)");
  return result;
}

inline Extended Log10(Extended x, std::source_location where = std::source_location::current()) {
  if (!(x > 0.0L)) [[unlikely]]
    LnDomainFault(where);
  return Log10Sequence(x);
}

}  // namespace fit
