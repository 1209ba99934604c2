#include "inference/quantiles.h"

#include <math.h>

#include <cmath>
#include <limits>
#include <numbers>

namespace fit {

namespace {

constexpr Extended NOT_A_NUMBER = std::numeric_limits<Extended>::quiet_NaN();

// log |Gamma(x)|: the reentrant form of lgammal, the same value, which keeps
// the sign in a variable of its own instead of the process-wide signgam
// that lgammal writes (the fits of a grouped run infer on several threads).
Extended LogGamma(Extended x) {
  int sign = 0;
  return lgammal_r(x, &sign);
}

// Evaluates c[0] + c[1] r + ... + c[7] r^7 by Horner's rule.
Extended Polynomial(const Extended (&c)[8], Extended r) {
  Extended sum = c[7];
  for (int k = 6; k >= 0; --k) sum = sum * r + c[k];
  return sum;
}

// The coefficients of AS 241 (PPND16): the central region |p - 1/2| <= 0.425,
// then the tails with r = sqrt(-ln min(p, 1 - p)) up to 5 and beyond.
constexpr Extended A[8] = {3.3871328727963666080e0L,  1.3314166789178437745e+2L,
                           1.9715909503065514427e+3L, 1.3731693765509461125e+4L,
                           4.5921953931549871457e+4L, 6.7265770927008700853e+4L,
                           3.3430575583588128105e+4L, 2.5090809287301226727e+3L};
constexpr Extended B[8] = {1.0L,
                           4.2313330701600911252e+1L,
                           6.8718700749205790830e+2L,
                           5.3941960214247511077e+3L,
                           2.1213794301586595867e+4L,
                           3.9307895800092710610e+4L,
                           2.8729085735721942674e+4L,
                           5.2264952788528545610e+3L};
constexpr Extended C[8] = {1.42343711074968357734e0L,  4.63033784615654529590e0L,
                           5.76949722146069140550e0L,  3.64784832476320460504e0L,
                           1.27045825245236838258e0L,  2.41780725177450611770e-1L,
                           2.27238449892691845833e-2L, 7.74545014278341407640e-4L};
constexpr Extended D[8] = {1.0L,
                           2.05319162663775882187e0L,
                           1.67638483018380384940e0L,
                           6.89767334985100004550e-1L,
                           1.48103976427480074590e-1L,
                           1.51986665636164571966e-2L,
                           5.47593808499534494600e-4L,
                           1.05075007164441684324e-9L};
constexpr Extended E[8] = {6.65790464350110377720e0L,  5.46378491116411436990e0L,
                           1.78482653991729133580e0L,  2.96560571828504891230e-1L,
                           2.65321895265761230930e-2L, 1.24266094738807843860e-3L,
                           2.71155556874348757815e-5L, 2.01033439929228813265e-7L};
constexpr Extended F[8] = {1.0L,
                           5.99832206555887937690e-1L,
                           1.36929880922735805310e-1L,
                           1.48753612908506148525e-2L,
                           7.86869131145613259100e-4L,
                           1.84631831751005468180e-5L,
                           1.42151175831644588870e-7L,
                           2.04426310338993978564e-15L};

// The continued fraction of the incomplete beta function I_x(a, b), valid
// for x < (a + 1) / (a + b + 2), by the modified Lentz method.
Extended BetaFraction(Extended a, Extended b, Extended x) {
  constexpr Extended TINY = 1e-4000L;
  constexpr Extended EPSILON = 1e-19L;
  Extended c = 1.0L;
  Extended d = 1.0L - (a + b) * x / (a + 1.0L);
  if (std::fabs(d) < TINY) d = TINY;
  d = 1.0L / d;
  Extended h = d;
  for (int m = 1; m <= 20000; ++m) {
    const Extended mm = static_cast<Extended>(m);
    const Extended m2 = 2.0L * mm;
    Extended step = mm * (b - mm) * x / ((a + m2 - 1.0L) * (a + m2));
    d = 1.0L + step * d;
    if (std::fabs(d) < TINY) d = TINY;
    c = 1.0L + step / c;
    if (std::fabs(c) < TINY) c = TINY;
    d = 1.0L / d;
    h = h * d * c;
    step = -(a + mm) * (a + b + mm) * x / ((a + m2) * (a + m2 + 1.0L));
    d = 1.0L + step * d;
    if (std::fabs(d) < TINY) d = TINY;
    c = 1.0L + step / c;
    if (std::fabs(c) < TINY) c = TINY;
    d = 1.0L / d;
    const Extended change = d * c;
    h = h * change;
    if (std::fabs(change - 1.0L) < EPSILON) break;
  }
  return h;
}

// I_x(a, b) with y = 1 - x given apart, so that neither loses digits.
Extended RegularizedBeta(Extended a, Extended b, Extended x, Extended y) {
  if (x <= 0.0L) return 0.0L;
  if (y <= 0.0L) return 1.0L;
  const Extended logFront =
      LogGamma(a + b) - LogGamma(a) - LogGamma(b) + a * std::log(x) + b * std::log(y);
  const Extended front = std::exp(logFront);
  if (x < (a + 1.0L) / (a + b + 2.0L)) return front * BetaFraction(a, b, x) / a;
  return 1.0L - front * BetaFraction(b, a, y) / b;
}

// The density of Student's t with v degrees of freedom at t.
Extended StudentDensity(Extended t, Extended v) {
  const Extended logDensity = LogGamma((v + 1.0L) / 2.0L) - LogGamma(v / 2.0L) -
                              0.5L * std::log(v * std::numbers::pi_v<Extended>) -
                              (v + 1.0L) / 2.0L * std::log1p(t * t / v);
  return std::exp(logDensity);
}

// The start of the Newton steps for v >= 3: the Cornish-Fisher expansion of
// the t quantile in powers of 1 / v from the normal quantile z.
Extended CornishFisherStart(Extended z, Extended v) {
  const Extended z2 = z * z;
  const Extended g1 = (z2 + 1.0L) * z / 4.0L;
  const Extended g2 = ((5.0L * z2 + 16.0L) * z2 + 3.0L) * z / 96.0L;
  const Extended g3 = (((3.0L * z2 + 19.0L) * z2 + 17.0L) * z2 - 15.0L) * z / 384.0L;
  const Extended g4 =
      ((((79.0L * z2 + 776.0L) * z2 + 1482.0L) * z2 - 1920.0L) * z2 - 945.0L) * z / 92160.0L;
  return z + g1 / v + g2 / (v * v) + g3 / (v * v * v) + g4 / (v * v * v * v);
}

}  // namespace

Extended NormalQuantile(Extended p) {
  if (!(p > 0.0L && p < 1.0L)) return NOT_A_NUMBER;
  const Extended q = p - 0.5L;
  if (std::fabs(q) <= 0.425L) {
    const Extended r = 0.180625L - q * q;
    return q * Polynomial(A, r) / Polynomial(B, r);
  }
  Extended r = q < 0.0L ? p : 1.0L - p;
  r = std::sqrt(-std::log(r));
  Extended value;
  if (r <= 5.0L) {
    r = r - 1.6L;
    value = Polynomial(C, r) / Polynomial(D, r);
  } else {
    r = r - 5.0L;
    value = Polynomial(E, r) / Polynomial(F, r);
  }
  return q < 0.0L ? -value : value;
}

Extended NormalCdf(Extended x) {
  return 0.5L * std::erfc(-x * std::numbers::sqrt2_v<Extended> / 2.0L);
}

Extended detail::StudentUpperTail(Extended t, int degreesOfFreedom) {
  if (degreesOfFreedom < 1 || !(t >= 0.0L)) return NOT_A_NUMBER;
  const Extended v = static_cast<Extended>(degreesOfFreedom);
  const Extended t2 = t * t;
  const Extended x = v / (v + t2);
  const Extended y = t2 / (v + t2);
  return 0.5L * RegularizedBeta(v / 2.0L, 0.5L, x, y);
}

Extended StudentQuantile(Extended p, int degreesOfFreedom) {
  if (degreesOfFreedom < 1 || !(p > 0.0L && p < 1.0L)) return NOT_A_NUMBER;
  if (p == 0.5L) return 0.0L;
  // The quantile is odd about p = 1/2: work on the upper tail q = P(T > t).
  const bool lower = p < 0.5L;
  const Extended q = lower ? p : 1.0L - p;
  const Extended v = static_cast<Extended>(degreesOfFreedom);
  Extended t;
  if (degreesOfFreedom == 1) {
    t = std::tan(std::numbers::pi_v<Extended> * (0.5L - q));
  } else if (degreesOfFreedom == 2) {
    t = (1.0L - 2.0L * q) / std::sqrt(2.0L * q * (1.0L - q));
  } else {
    t = CornishFisherStart(-NormalQuantile(q), v);
    if (!(t > 0.0L)) t = 1.0L;
    // Newton steps on g(t) = ln Q(t) - ln q, whose slope is -density / Q:
    // nearly straight in the tails, where Q falls like a power of t.
    const Extended logTarget = std::log(q);
    for (int step = 0; step < 60; ++step) {
      const Extended tail = detail::StudentUpperTail(t, degreesOfFreedom);
      const Extended change = (std::log(tail) - logTarget) * tail / StudentDensity(t, v);
      Extended next = t + change;
      // Never more than a factor of 4 at once, and never through 0.
      next = std::fmin(std::fmax(next, t / 4.0L), 4.0L * t);
      const bool converged = std::fabs(next - t) <= 1e-17L * next;
      t = next;
      if (converged) break;
    }
  }
  return lower ? -t : t;
}

Extended FUpperTail(Extended f, int numeratorFreedom, int denominatorFreedom) {
  if (numeratorFreedom < 1 || denominatorFreedom < 1 || std::isnan(f) || std::isinf(f))
    return NOT_A_NUMBER;
  if (f <= 0.0L) return 1.0L;
  const Extended d1 = static_cast<Extended>(numeratorFreedom);
  const Extended d2 = static_cast<Extended>(denominatorFreedom);
  // x = d2 / (d2 + d1 f) and y = 1 - x, each formed without cancellation and
  // without overflow: from d1 f below f = 1, from the ratio d2 / (d1 f) above.
  Extended x;
  Extended y;
  if (f <= 1.0L) {
    const Extended t = d1 * f;
    x = d2 / (d2 + t);
    y = t / (d2 + t);
  } else {
    const Extended r = d2 / d1 / f;
    x = r / (1.0L + r);
    y = 1.0L / (1.0L + r);
  }
  return RegularizedBeta(d2 / 2.0L, d1 / 2.0L, x, y);
}

Extended SortedQuantile(const std::vector<Extended>& sorted, Extended q) {
  const Extended h = static_cast<Extended>(sorted.size() - 1) * q;
  const auto index = static_cast<std::size_t>(std::floor(h));
  const Extended fraction = h - static_cast<Extended>(index);
  if (index + 1 >= sorted.size()) return sorted.back();
  return sorted[index] + fraction * (sorted[index + 1] - sorted[index]);
}

}  // namespace fit
