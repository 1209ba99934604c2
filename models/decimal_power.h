// Powers and logarithms of ten in extended precision, for the formulas.
//
//   Exp10(t)  10^t, within about one unit in the last place: t·log2(10) is
//             split into k/256 and a remainder r, |r| <= 1/512, formed without
//             rounding error (Veltkamp's split of t against a two-part
//             log2(10)); then 2^r - 1 by its Taylor polynomial, times the
//             correctly rounded 2^((k mod 256)/256), and the scaling by
//             2^floor(k/256).  A result beyond the extended range is fault 205
//             at the next checkpoint; one below it is 0 or a denormal (an
//             underflow is no fault).  Several times as fast as the library's
//             exp10l, which is also less exact.
//   Log10(x)  log10(x) by the x87 fyl2x in place, within 1.34 units in the
//             last place as the library's log10l; an argument of zero or
//             below is fault 207, after the checkpoint of any earlier fault.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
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

// 2^(j/256) for j = 0..255, correctly rounded.
inline constexpr Extended TWO_TO_J_OVER_256[256] = {
    0x8000000000000000p-63L, 0x8058d7d2d5e5f6b1p-63L, 0x80b1ed4fd999ab6cp-63L,
    0x810b40a1d81406d4p-63L, 0x8164d1f3bc030773p-63L, 0x81bea1708dde6056p-63L,
    0x8218af4373fc25ecp-63L, 0x8272fb97b2a5894cp-63L, 0x82cd8698ac2ba1d7p-63L,
    0x83285071e0fc4547p-63L, 0x8383594eefb6ee37p-63L, 0x83dea15b9541b132p-63L,
    0x843a28c3acde4046p-63L, 0x8495efb3303efd30p-63L, 0x84f1f656379c1a29p-63L,
    0x854e3cd8f9c8c95dp-63L, 0x85aac367cc487b15p-63L, 0x86078a2f23642a9fp-63L,
    0x8664915b923fba04p-63L, 0x86c1d919caef5c88p-63L, 0x871f61969e8d1010p-63L,
    0x877d2afefd4e256cp-63L, 0x87db357ff698d792p-63L, 0x88398146b919f1d4p-63L,
    0x88980e8092da8527p-63L, 0x88f6dd5af155ac6bp-63L, 0x8955ee03618e5fddp-63L,
    0x89b540a7902557a4p-63L, 0x8a14d575496efd9ap-63L, 0x8a74ac9a79896e47p-63L,
    0x8ad4c6452c728924p-63L, 0x8b3522a38e1e1032p-63L, 0x8b95c1e3ea8bd6e7p-63L,
    0x8bf6a434adde0085p-63L, 0x8c57c9c4646f4ddep-63L, 0x8cb932c1bae97a95p-63L,
    0x8d1adf5b7e5ba9e6p-63L, 0x8d7ccfc09c50e2f8p-63L, 0x8ddf042022e69cd6p-63L,
    0x8e417ca940e35a01p-63L, 0x8ea4398b45cd53c0p-63L, 0x8f073af5a2013520p-63L,
    0x8f6a8117e6c8e5c4p-63L, 0x8fce0c21c6726481p-63L, 0x9031dc431466b1dcp-63L,
    0x9095f1abc540ca6bp-63L, 0x90fa4c8beee4b12bp-63L, 0x915eed13c89689d3p-63L,
    0x91c3d373ab11c336p-63L, 0x9228ffdc10a051adp-63L, 0x928e727d9531f9acp-63L,
    0x92f42b88f673aa7cp-63L, 0x935a2b2f13e6e92cp-63L, 0x93c071a0eef94bc1p-63L,
    0x9426ff0fab1c04b6p-63L, 0x948dd3ac8ddb7ed3p-63L, 0x94f4efa8fef70961p-63L,
    0x955c5336887894d5p-63L, 0x95c3fe86d6cc7fefp-63L, 0x962bf1cbb8d97560p-63L,
    0x96942d3720185a00p-63L, 0x96fcb0fb20ac4ba3p-63L, 0x97657d49f17ab08ep-63L,
    0x97ce9255ec4357abp-63L, 0x9837f0518db8a96fp-63L, 0x98a1976f7597e996p-63L,
    0x990b87e266c189aap-63L, 0x9975c1dd47518c77p-63L, 0x99e0459320b7fa65p-63L,
    0x9a4b13371fd166cap-63L, 0x9ab62afc94ff864ap-63L, 0x9b218d16f441d63dp-63L,
    0x9b8d39b9d54e5539p-63L, 0x9bf93118f3aa4cc1p-63L, 0x9c6573682ec32c2dp-63L,
    0x9cd200db8a0774cbp-63L, 0x9d3ed9a72cffb751p-63L, 0x9dabfdff6367a2aap-63L,
    0x9e196e189d472420p-63L, 0x9e872a276f0b98ffp-63L, 0x9ef5326091a111aep-63L,
    0x9f6386f8e28ba651p-63L, 0x9fd228256400dd06p-63L, 0xa041161b3d0121bep-63L,
    0xa0b0510fb9714fc2p-63L, 0xa11fd9384a344cf7p-63L, 0xa18faeca8544b6e4p-63L,
    0xa1ffd1fc25cea188p-63L, 0xa27043030c496819p-63L, 0xa2e102153e918f9ep-63L,
    0xa3520f68e802bb93p-63L, 0xa3c36b345991b47cp-63L, 0xa43515ae09e6809ep-63L,
    0xa4a70f0c95768ec5p-63L, 0xa5195786be9ef339p-63L, 0xa58bef536dbeb6eep-63L,
    0xa5fed6a9b15138eap-63L, 0xa6720dc0be08a20cp-63L, 0xa6e594cfeee86b1ep-63L,
    0xa7596c0ec55ff55bp-63L, 0xa7cd93b4e965356ap-63L, 0xa8420bfa298f70d1p-63L,
    0xa8b6d5167b320e09p-63L, 0xa92bef41fa77771bp-63L, 0xa9a15ab4ea7c0ef8p-63L,
    0xaa1717a7b5693979p-63L, 0xaa8d2652ec907629p-63L, 0xab0386ef48868de1p-63L,
    0xab7a39b5a93ed337p-63L, 0xabf13edf162675e9p-63L, 0xac6896a4be3fe929p-63L,
    0xace0413ff83e5d04p-63L, 0xad583eea42a14ac6p-63L, 0xadd08fdd43d01491p-63L,
    0xae493452ca35b80ep-63L, 0xaec22c84cc5c9465p-63L, 0xaf3b78ad690a4375p-63L,
    0xafb51906e75b8661p-63L, 0xb02f0dcbb6e04584p-63L, 0xb0a957366fb7a3c9p-63L,
    0xb123f581d2ac2590p-63L, 0xb19ee8e8c94feb09p-63L, 0xb21a31a66618fe3bp-63L,
    0xb295cff5e47db4a4p-63L, 0xb311c412a9112489p-63L, 0xb38e0e38419fae18p-63L,
    0xb40aaea2654b9841p-63L, 0xb487a58cf4a9c180p-63L, 0xb504f333f9de6484p-63L,
    0xb58297d3a8b9f0d2p-63L, 0xb60093a85ed5f76cp-63L, 0xb67ee6eea3b22b8fp-63L,
    0xb6fd91e328d17791p-63L, 0xb77c94c2c9d725e9p-63L, 0xb7fbefca8ca41e7cp-63L,
    0xb87ba337a1743834p-63L, 0xb8fbaf4762fb9ee9p-63L, 0xb97c143756844dbfp-63L,
    0xb9fcd2452c0b9debp-63L, 0xba7de9aebe5fea09p-63L, 0xbaff5ab2133e45fbp-63L,
    0xbb81258d5b704b6fp-63L, 0xbc034a7ef2e9fb0dp-63L, 0xbc85c9c560e7b269p-63L,
    0xbd08a39f580c36bfp-63L, 0xbd8bd84bb67ed483p-63L, 0xbe0f6809860993e2p-63L,
    0xbe935317fc378238p-63L, 0xbf1799b67a731083p-63L, 0xbf9c3c248e2486f8p-63L,
    0xc0213aa1f0d08db0p-63L, 0xc0a6956e8836ca8dp-63L, 0xc12c4cca66709456p-63L,
    0xc1b260f5ca0fbb33p-63L, 0xc238d2311e3d6673p-63L, 0xc2bfa0bcfad907c9p-63L,
    0xc346ccda24976407p-63L, 0xc3ce56c98d21b15dp-63L, 0xc4563ecc5334cb33p-63L,
    0xc4de8523c2c07baap-63L, 0xc5672a115506daddp-63L, 0xc5f02dd6b0bbc3d9p-63L,
    0xc67990b5aa245f79p-63L, 0xc70352f04336c51ep-63L, 0xc78d74c8abb9b15dp-63L,
    0xc817f681416452b2p-63L, 0xc8a2d85c8ffe2c45p-63L, 0xc92e1a9d517f0eccp-63L,
    0xc9b9bd866e2f27a3p-63L, 0xca45c15afcc72624p-63L, 0xcad2265e4290774ep-63L,
    0xcb5eecd3b38597c9p-63L, 0xcbec14fef2727c5dp-63L, 0xcc799f23d11510e5p-63L,
    0xcd078b86503dcdd2p-63L, 0xcd95da6a9ff06445p-63L, 0xce248c151f8480e4p-63L,
    0xceb3a0ca5dc6a55dp-63L, 0xcf4318cf191918c1p-63L, 0xcfd2f4683f94eeb5p-63L,
    0xd06333daef2b2595p-63L, 0xd0f3d76c75c5db8dp-63L, 0xd184df6251699ac6p-63L,
    0xd2164c023056bcabp-63L, 0xd2a81d91f12ae45ap-63L, 0xd33a5457a3029054p-63L,
    0xd3ccf099859ac379p-63L, 0xd45ff29e0972c561p-63L, 0xd4f35aabcfedfa1fp-63L,
    0xd5872909ab75d18ap-63L, 0xd61b5dfe9f9bce07p-63L, 0xd6aff9d1e13ba2fep-63L,
    0xd744fccad69d6af4p-63L, 0xd7da67311797f56ap-63L, 0xd870394c6db32c84p-63L,
    0xd9067364d44a929cp-63L, 0xd99d15c278afd7b6p-63L, 0xda3420adba4d8704p-63L,
    0xdacb946f2ac9cc72p-63L, 0xdb63714f8e295255p-63L, 0xdbfbb797daf23755p-63L,
    0xdc9467913a4f1c92p-63L, 0xdd2d818508324c20p-63L, 0xddc705bcd378f7f0p-63L,
    0xde60f4825e0e9124p-63L, 0xdefb4e1f9d1037f2p-63L, 0xdf9612deb8f04420p-63L,
    0xe031430a0d99e627p-63L, 0xe0ccdeec2a94e111p-63L, 0xe168e6cfd3295d23p-63L,
    0xe2055afffe83d369p-63L, 0xe2a23bc7d7d91226p-63L, 0xe33f8972be8a5a51p-63L,
    0xe3dd444c46499619p-63L, 0xe47b6ca0373da88dp-63L, 0xe51a02ba8e26d681p-63L,
    0xe5b906e77c8348a8p-63L, 0xe658797368b3a717p-63L, 0xe6f85aaaee1fce22p-63L,
    0xe798aadadd5b9cbfp-63L, 0xe8396a503c4bdc68p-63L, 0xe8da9958464b42abp-63L,
    0xe97c38406c4f8c57p-63L, 0xea1e4756550eb27bp-63L, 0xeac0c6e7dd24392fp-63L,
    0xeb63b74317369840p-63L, 0xec0718b64c1cbddcp-63L, 0xecaaeb8ffb03ab41p-63L,
    0xed4f301ed9942b84p-63L, 0xedf3e6b1d418a491p-63L, 0xee990f980da3025bp-63L,
    0xef3eab20e032bc6bp-63L, 0xefe4b99bdcdaf5cbp-63L, 0xf08b3b58cbe8b76ap-63L,
    0xf13230a7ad094509p-63L, 0xf1d999d8b7708cc1p-63L, 0xf281773c59ffb13ap-63L,
    0xf329c9233b6bae9cp-63L, 0xf3d28fde3a641a5bp-63L, 0xf47bcbbe6db9fddfp-63L,
    0xf5257d152486cc2cp-63L, 0xf5cfa433e6537290p-63L, 0xf67a416c733f846ep-63L,
    0xf7255510c4288239p-63L, 0xf7d0df730ad13bb9p-63L, 0xf87ce0e5b2094d9cp-63L,
    0xf92959bb5dd4ba74p-63L, 0xf9d64a46eb939f35p-63L, 0xfa83b2db722a033ap-63L,
    0xfb3193cc4227c3f4p-63L, 0xfbdfed6ce5f09c49p-63L, 0xfc8ec01121e447bbp-63L,
    0xfd3e0c0cf486c175p-63L, 0xfdedd1b496a89f35p-63L, 0xfe9e115c7b8f884cp-63L,
    0xff4ecb59511ec8a5p-63L,
};

// (ln 2)^k / k! for k = 1..8, correctly rounded; the first six give
// 2^r - 1 for |r| <= 1/512 to well below a unit in the last place.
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

// In place at every call: in the loops over the points a call would cost a
// quarter of its time (the argument and the result go through memory).
[[gnu::always_inline]] inline Extended Exp10(Extended t) {
  if (!(std::fabs(t) < detail::EXP10_LIMIT)) [[unlikely]] {
    if (t > 0.0L) return t * std::numeric_limits<Extended>::max();  // overflows: 205
    if (t < 0.0L) return 0.0L;
    return t + t;  // a NaN from an earlier fault goes on as it is
  }
  // t log2(10) = k/256 + r, |r| <= 1/512 (and a rounding of t log2(10) at the
  // boundary), k = 256 n + j.
  const long long k = detail::NearestInteger(t * (LOG2_10 * 256.0L));
  // t = high + low with high of 32 significant bits (Veltkamp).
  const Extended spread = t * 4294967297.0L;
  const Extended high = spread - (spread - t);
  const Extended low = t - high;
  // high · LOG2_10_HIGH is exact and lies within 1/256 of k/256, a multiple of
  // its unit in the last place, so their difference is exact too; the rest
  // is far below it.
  const Extended r = (high * detail::LOG2_10_HIGH - static_cast<Extended>(k) * 0.00390625L) +
                     (low * detail::LOG2_10_HIGH + t * detail::LOG2_10_LOW);
  // 2^r - 1 = r (c1 + c2 r + ... + c6 r^5), in Estrin's order (short
  // chains; every rounding in it is far below the last place of the result,
  // which q is under 1/700 of).
  const Extended* c = detail::EXP2_TAYLOR;
  const Extended r2 = r * r;
  const Extended q = r * ((c[0] + c[1] * r) + r2 * ((c[2] + c[3] * r) + r2 * (c[4] + c[5] * r)));
  const Extended base = detail::TWO_TO_J_OVER_256[k & 255];
  const Extended mantissa = base + base * q;  // 2^(j/64) 2^r
  const int n = static_cast<int>(k >> 8);
  // 2^n exactly, as a double where it is one (one load in place of two
  // and their product): the same operand, so the same product.
  if (n >= -1022 && n <= 1023) [[likely]]
    return mantissa *
           static_cast<Extended>(std::bit_cast<double>(static_cast<std::uint64_t>(n + 1023) << 52));
  if (n >= -16382 && n <= 16383) return mantissa * detail::TwoTo(n);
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
    return LnOutsideDomain(where);
  return Log10Sequence(x);
}

}  // namespace fit
