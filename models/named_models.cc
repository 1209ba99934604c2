#include "models/named_models.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace fit {

namespace {

using Values = std::vector<Extended>;

// A least-squares line v = intercept + slope * u.
struct Line {
  Extended intercept = 0.0L;
  Extended slope = 0.0L;
};

bool FitLine(const Values& u, const Values& v, Line& line) {
  const std::size_t n = u.size();
  if (n < 2) return false;
  Extended mu = 0.0L, mv = 0.0L;
  for (std::size_t i = 0; i < n; ++i) {
    mu = mu + u[i];
    mv = mv + v[i];
  }
  mu = mu / static_cast<Extended>(n);
  mv = mv / static_cast<Extended>(n);
  Extended sxx = 0.0L, sxy = 0.0L;
  for (std::size_t i = 0; i < n; ++i) {
    sxx = sxx + (u[i] - mu) * (u[i] - mu);
    sxy = sxy + (u[i] - mu) * (v[i] - mv);
  }
  if (!(sxx > 0.0L)) return false;
  line.slope = sxy / sxx;
  line.intercept = mv - line.slope * mu;
  return std::isfinite(line.slope) && std::isfinite(line.intercept);
}

// The natural logarithm of a positive value (the caller has checked it).
Extended LogOf(Extended v) { return std::log(v); }

// The coefficients c of y ~ c1 f1 + c2 f2 (or y ~ c1 f1 with m = 1) by least
// squares, and the residual sum of squares.
struct Basis {
  Extended f1 = 0.0L, f2 = 0.0L;
};

bool SolveLinear(const std::vector<Basis>& f, const ModelData& data, int m,
                 std::array<Extended, 2>& c, Extended& rss) {
  Extended a11 = 0.0L, a12 = 0.0L, a22 = 0.0L, b1 = 0.0L, b2 = 0.0L;
  for (std::size_t i = 0; i < f.size(); ++i) {
    a11 = a11 + f[i].f1 * f[i].f1;
    a12 = a12 + f[i].f1 * f[i].f2;
    a22 = a22 + f[i].f2 * f[i].f2;
    b1 = b1 + f[i].f1 * data.y[i];
    b2 = b2 + f[i].f2 * data.y[i];
  }
  if (m == 1) {
    if (!(a11 > 0.0L)) return false;
    c = {b1 / a11, 0.0L};
  } else {
    const Extended det = a11 * a22 - a12 * a12;
    if (!(std::fabs(det) > 1e-30L * (a11 * a22)) || !(det != 0.0L)) return false;
    c = {(b1 * a22 - b2 * a12) / det, (a11 * b2 - a12 * b1) / det};
  }
  rss = 0.0L;
  for (std::size_t i = 0; i < f.size(); ++i) {
    const Extended r = data.y[i] - (c[0] * f[i].f1 + c[1] * f[i].f2);
    rss = rss + r * r;
  }
  return std::isfinite(rss);
}

// The basis at one x for a rate (exp(lrc)).
using BasisAt = Basis (*)(Extended rate, Extended x);

// The rate whose linear fit leaves the least sum of squares: a grid over
// rates from 0.01 to 100 per span of x, then a golden-section search in the
// log of the rate between the neighbours of the best grid point.
bool BestRate(const ModelData& data, BasisAt basisAt, int m, Extended& rate,
              std::array<Extended, 2>& c) {
  const auto [lo, hi] = std::minmax_element(data.x.begin(), data.x.end());
  const Extended span = *hi - *lo;
  if (!(span > 0.0L)) return false;
  std::vector<Basis> f(data.x.size());
  auto rssAt = [&](Extended logRate, std::array<Extended, 2>& coeffs) -> Extended {
    const Extended r = std::exp(logRate);
    for (std::size_t i = 0; i < data.x.size(); ++i) f[i] = basisAt(r, data.x[i]);
    Extended rss = 0.0L;
    if (!SolveLinear(f, data, m, coeffs, rss)) return HUGE_VALL;
    return rss;
  };
  constexpr int GRID = 41;
  const Extended first = LogOf(0.01L / span), last = LogOf(100.0L / span);
  const Extended step = (last - first) / (GRID - 1);
  int best = -1;
  Extended bestRss = HUGE_VALL;
  std::array<Extended, 2> coeffs{};
  for (int g = 0; g < GRID; ++g) {
    const Extended rss = rssAt(first + step * g, coeffs);
    if (rss < bestRss) {
      bestRss = rss;
      best = g;
    }
  }
  if (best < 0) return false;
  Extended a = first + step * (best - 1), b = first + step * (best + 1);
  const Extended golden = 0.61803398874989484820L;
  for (int k = 0; k < 80; ++k) {
    const Extended u = b - golden * (b - a), v = a + golden * (b - a);
    if (rssAt(u, coeffs) < rssAt(v, coeffs))
      b = v;
    else
      a = u;
  }
  const Extended logRate = (a + b) / 2.0L;
  if (!(rssAt(logRate, c) < HUGE_VALL)) return false;
  rate = std::exp(logRate);
  return true;
}

// The number of distinct x values.
int DistinctX(const ModelData& data) {
  Values x(data.x.begin(), data.x.end());
  std::sort(x.begin(), x.end());
  return static_cast<int>(std::unique(x.begin(), x.end()) - x.begin());
}

// The common refusals: too few points with distinct x, all y equal.
bool Usable(const ModelData& data, int needed, std::string_view name, std::string& error) {
  const int distinct = DistinctX(data);
  if (distinct < needed) {
    error = std::string(name) + " needs at least " + std::to_string(needed) +
            " points with distinct x; the data have " + std::to_string(distinct);
    return false;
  }
  const auto [lo, hi] = std::minmax_element(data.y.begin(), data.y.end());
  if (*lo == *hi) {
    error = std::string(name) + ": all y values are equal, so the data show no curve";
    return false;
  }
  return true;
}

Extended MaxY(const ModelData& data) { return *std::max_element(data.y.begin(), data.y.end()); }
Extended MinY(const ModelData& data) { return *std::min_element(data.y.begin(), data.y.end()); }

// The coefficient c of y ~ c f(x) by least squares (0 when f is 0 everywhere).
template <class F>
Extended ScaleOf(const ModelData& data, F f) {
  Extended fy = 0.0L, ff = 0.0L;
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    const Extended v = f(data.x[i]);
    fy = fy + v * data.y[i];
    ff = ff + v * v;
  }
  return ff > 0.0L ? fy / ff : 0.0L;
}

bool NoLine(std::string_view name, std::string_view what, std::string& error) {
  error = std::string(name) + ": " + std::string(what);
  return false;
}

// Michaelis-Menten: the Hanes-Woolf line x/y = K/Vm + x/Vm through the
// points with x and y not 0 (slope 1/Vm, intercept K/Vm), then Vm again by
// least squares for that K.
bool StartMichaelisMenten(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 2, "michaelis-menten", error)) return false;
  Values u, v;
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    if (data.x[i] == 0.0L || data.y[i] == 0.0L) continue;
    u.push_back(data.x[i]);
    v.push_back(data.x[i] / data.y[i]);
  }
  Line line;
  if (!FitLine(u, v, line) || !(line.slope > 0.0L) || !(line.intercept > 0.0L))
    return NoLine("michaelis-menten", "the data do not rise towards a plateau (Hanes line)", error);
  const Extended k = line.intercept / line.slope;
  g[2] = k;
  g[1] = ScaleOf(data, [&](Extended x) { return x / (k + x); });
  return true;
}

// Hill: Vm a twentieth above the largest y, then the line
// ln(y/(Vm - y)) = n ln x - n ln K through the points with x > 0 and
// 0 < y < Vm.
bool StartHill(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 3, "hill", error)) return false;
  const Extended vm = 1.05L * MaxY(data);
  if (!(vm > 0.0L)) return NoLine("hill", "no y above 0", error);
  Values u, v;
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    if (!(data.x[i] > 0.0L) || !(data.y[i] > 0.0L) || !(data.y[i] < vm)) continue;
    u.push_back(LogOf(data.x[i]));
    v.push_back(LogOf(data.y[i] / (vm - data.y[i])));
  }
  Line line;
  if (!FitLine(u, v, line) || line.slope == 0.0L)
    return NoLine("hill", "fewer than 2 points with x > 0 and y > 0 give no slope", error);
  g[1] = vm;
  g[2] = std::exp(-line.intercept / line.slope);
  g[3] = line.slope;
  return true;
}

// The line of the logit of z = (y - low)/(high - low) against x, which is
// (x - xmid)/scal.
bool LogitLine(const ModelData& data, Extended low, Extended high, Extended& xmid, Extended& scal) {
  Values u, v;
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    const Extended z = (data.y[i] - low) / (high - low);
    if (!(z > 0.0L) || !(z < 1.0L)) continue;
    u.push_back(data.x[i]);
    v.push_back(LogOf(z / (1.0L - z)));
  }
  Line line;
  if (!FitLine(u, v, line) || line.slope == 0.0L) return false;
  scal = 1.0L / line.slope;
  xmid = -line.intercept * scal;
  return true;
}

Extended Sigmoid(Extended x, Extended xmid, Extended scal) {
  return 1.0L / (1.0L + std::exp((xmid - x) / scal));
}

// Logistic: Asym a twentieth above the largest y, the logit line of y/Asym
// against x for xmid and scal, then Asym by least squares for them.
bool StartLogistic(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 3, "logistic", error)) return false;
  const Extended top = 1.05L * MaxY(data);
  if (!(top > 0.0L)) return NoLine("logistic", "no y above 0", error);
  Extended xmid = 0.0L, scal = 0.0L;
  if (!LogitLine(data, 0.0L, top, xmid, scal))
    return NoLine("logistic", "fewer than 2 points with y > 0 give no slope", error);
  g[1] = ScaleOf(data, [&](Extended x) { return Sigmoid(x, xmid, scal); });
  g[2] = xmid;
  g[3] = scal;
  return true;
}

// Four-parameter logistic: the range of y widened by a twentieth at both
// ends for A and B, the logit line for xmid and scal, then A and B by least
// squares for them (y = A (1 - s) + B s).
bool StartLogistic4(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 4, "logistic4", error)) return false;
  const Extended low = MinY(data), high = MaxY(data), dz = high - low;
  Extended xmid = 0.0L, scal = 0.0L;
  if (!LogitLine(data, low - 0.05L * dz, high + 0.05L * dz, xmid, scal))
    return NoLine("logistic4", "the points give no logit slope", error);
  std::vector<Basis> f;
  for (const Extended x : data.x) {
    const Extended s = Sigmoid(x, xmid, scal);
    f.push_back(Basis{1.0L - s, s});
  }
  std::array<Extended, 2> c{};
  Extended rss = 0.0L;
  if (!SolveLinear(f, data, 2, c, rss)) {
    c = {low - 0.05L * dz, high + 0.05L * dz};
  }
  g[1] = c[0];
  g[2] = c[1];
  g[3] = xmid;
  g[4] = scal;
  return true;
}

Basis ConstantAndDecay(Extended rate, Extended x) { return Basis{1.0L, std::exp(-rate * x)}; }
Basis RiseFromZero(Extended rate, Extended x) { return Basis{1.0L - std::exp(-rate * x), 0.0L}; }

// Asymptotic regression: for each rate the curve is linear in its two
// levels (y = Asym + (R0 - Asym) e, e = exp(-rate x)); the rate with the
// least sum of squares, and the levels of that linear fit.
bool StartAsymptotic(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 3, "asymptotic", error)) return false;
  Extended rate = 0.0L;
  std::array<Extended, 2> c{};
  if (!BestRate(data, ConstantAndDecay, 2, rate, c))
    return NoLine("asymptotic", "no rate gives a linear fit", error);
  g[1] = c[0];
  g[2] = c[0] + c[1];
  g[3] = LogOf(rate);
  return true;
}

// Asymptotic through the origin: as asymptotic, with the one level Asym.
bool StartAsymptoticOrigin(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 2, "asymptotic-origin", error)) return false;
  Extended rate = 0.0L;
  std::array<Extended, 2> c{};
  if (!BestRate(data, RiseFromZero, 1, rate, c))
    return NoLine("asymptotic-origin", "no rate gives a linear fit", error);
  g[1] = c[0];
  g[2] = LogOf(rate);
  return true;
}

// Asymptotic with an offset: the fit of asymptotic, y = a + b e, then
// Asym = a and c0 = ln(-b/a)/rate, which needs b and a of opposite signs.
bool StartAsymptoticOffset(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 3, "asymptotic-offset", error)) return false;
  Extended rate = 0.0L;
  std::array<Extended, 2> c{};
  if (!BestRate(data, ConstantAndDecay, 2, rate, c))
    return NoLine("asymptotic-offset", "no rate gives a linear fit", error);
  const Extended ratio = -c[1] / c[0];
  if (!(ratio > 0.0L))
    return NoLine("asymptotic-offset", "the curve does not cross 0 in the direction of its rise",
                  error);
  g[1] = c[0];
  g[2] = LogOf(rate);
  g[3] = LogOf(ratio) / rate;
  return true;
}

// A line of ln y against x through the points given, with y > 0.
bool LogLine(const Values& x, const Values& y, Line& line) {
  Values u, v;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (!(y[i] > 0.0L)) continue;
    u.push_back(x[i]);
    v.push_back(LogOf(y[i]));
  }
  return FitLine(u, v, line);
}

// Biexponential: curve peeling.  The later half of the points (by x) gives
// the slow term from the line of ln y (A2, lrc2); what it leaves of the
// earlier half gives the fast term (A1, lrc1); then A1 and A2 again by least
// squares for both rates.
bool StartBiexponential(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 4, "biexponential", error)) return false;
  std::vector<std::size_t> order(data.x.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return data.x[a] < data.x[b]; });
  const std::size_t half = order.size() / 2;
  Values lateX, lateY, earlyX, earlyY;
  for (std::size_t k = 0; k < order.size(); ++k) {
    (k < half ? earlyX : lateX).push_back(data.x[order[k]]);
    (k < half ? earlyY : lateY).push_back(data.y[order[k]]);
  }
  Line slow;
  if (!LogLine(lateX, lateY, slow) || !(slow.slope < 0.0L))
    return NoLine("biexponential", "the later half of the points does not decay", error);
  Extended k2 = -slow.slope;
  const Extended a2 = std::exp(slow.intercept);
  for (std::size_t i = 0; i < earlyX.size(); ++i)
    earlyY[i] = earlyY[i] - a2 * std::exp(-k2 * earlyX[i]);
  Line fast;
  Extended k1 = 0.0L;
  if (LogLine(earlyX, earlyY, fast) && -fast.slope > k2)
    k1 = -fast.slope;
  else
    k1 = 4.0L * k2;  // no fast decay left: a rate well apart
  std::vector<Basis> f(data.x.size());
  std::array<Extended, 2> c{};
  Extended rss = 0.0L;
  auto levels = [&](Extended r1, Extended r2) {
    for (std::size_t i = 0; i < data.x.size(); ++i)
      f[i] = Basis{std::exp(-r1 * data.x[i]), std::exp(-r2 * data.x[i])};
    return SolveLinear(f, data, 2, c, rss);
  };
  if (!levels(k1, k2)) return NoLine("biexponential", "the two rates give no linear fit", error);
  // Peeling again with the fast term of the last round taken off the later
  // points, and the slow term off the earlier ones.
  for (int round = 0; round < 8; ++round) {
    Values late(lateY.size()), early(earlyX.size());
    for (std::size_t i = 0; i < lateX.size(); ++i)
      late[i] = lateY[i] - c[0] * std::exp(-k1 * lateX[i]);
    Line slowAgain;
    if (!LogLine(lateX, late, slowAgain) || !(-slowAgain.slope > 0.0L)) break;
    const Extended k2Next = -slowAgain.slope;
    for (std::size_t i = 0; i < earlyX.size(); ++i)
      early[i] = data.y[order[i]] - std::exp(slowAgain.intercept) * std::exp(-k2Next * earlyX[i]);
    Line fastAgain;
    if (!LogLine(earlyX, early, fastAgain) || !(-fastAgain.slope > k2Next)) break;
    const Extended k1Next = -fastAgain.slope;
    const std::array<Extended, 2> kept = c;
    if (!levels(k1Next, k2Next)) {
      c = kept;
      break;
    }
    k1 = k1Next;
    k2 = k2Next;
  }
  g[1] = c[0];
  g[2] = LogOf(k1);
  g[3] = c[1];
  g[4] = LogOf(k2);
  return true;
}

// Gompertz: Asym a twentieth above the largest y, then the line
// ln(-ln(y/Asym)) = ln b2 + x ln b3 through the points with 0 < y < Asym,
// then Asym by least squares for b2 and b3.
bool StartGompertz(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 3, "gompertz", error)) return false;
  const Extended top = 1.05L * MaxY(data);
  if (!(top > 0.0L)) return NoLine("gompertz", "no y above 0", error);
  Values u, v;
  for (std::size_t i = 0; i < data.x.size(); ++i) {
    if (!(data.y[i] > 0.0L)) continue;
    u.push_back(data.x[i]);
    v.push_back(LogOf(-LogOf(data.y[i] / top)));
  }
  Line line;
  if (!FitLine(u, v, line))
    return NoLine("gompertz", "fewer than 2 points with y > 0 give no slope", error);
  const Extended b2 = std::exp(line.intercept), b3 = std::exp(line.slope);
  g[1] = ScaleOf(data, [&](Extended x) { return std::exp(-b2 * std::pow(b3, x)); });
  g[2] = b2;
  g[3] = b3;
  return true;
}

// Weibull growth: for each of a few trial tops Asym = max y + f·range (f
// from 0.005 to 0.2) and bottoms Asym - Drop = min y - f·range, the line
// ln(-ln((Asym - y)/Drop)) = lrc + pwr ln x through the points with x > 0
// gives lrc and pwr, and Asym and Drop follow by least squares for them;
// the trial whose curve leaves the least sum of squares is kept.
bool StartWeibull(ModelData data, ModelParams& g, std::string& error) {
  if (!Usable(data, 4, "weibull", error)) return false;
  const Extended low = MinY(data), high = MaxY(data), dz = high - low;
  bool found = false;
  Extended bestRss = 0.0L;
  for (const Extended f : {0.005L, 0.01L, 0.02L, 0.05L, 0.1L, 0.2L}) {
    const Extended asym = high + f * dz, drop = asym - (low - f * dz);
    Values u, v;
    for (std::size_t i = 0; i < data.x.size(); ++i) {
      if (!(data.x[i] > 0.0L)) continue;
      u.push_back(LogOf(data.x[i]));
      v.push_back(LogOf(-LogOf((asym - data.y[i]) / drop)));
    }
    Line line;
    if (!FitLine(u, v, line)) continue;
    std::vector<Basis> basis;
    for (const Extended x : data.x)
      basis.push_back(Basis{1.0L, -std::exp(-std::exp(line.intercept) * std::pow(x, line.slope))});
    std::array<Extended, 2> c{};
    Extended rss = 0.0L;
    if (!SolveLinear(basis, data, 2, c, rss)) c = {asym, drop};
    if (found && !(rss < bestRss)) continue;
    found = true;
    bestRss = rss;
    g[1] = c[0];
    g[2] = c[1];
    g[3] = line.intercept;
    g[4] = line.slope;
  }
  if (!found) return NoLine("weibull", "fewer than 2 points with x > 0 give no slope", error);
  return true;
}

constexpr NamedModel MODELS[] = {
    {"plateau", "", "p1,p2", nullptr},
    {"michaelis-menten", "Vm*x/(K + x)", "Vm,K", StartMichaelisMenten},
    {"hill", "Vm*x^n/(K^n + x^n)", "Vm,K,n", StartHill},
    {"logistic", "Asym/(1 + exp((xmid - x)/scal))", "Asym,xmid,scal", StartLogistic},
    {"logistic4", "A + (B - A)/(1 + exp((xmid - x)/scal))", "A,B,xmid,scal", StartLogistic4},
    {"asymptotic", "Asym + (R0 - Asym)*exp(-exp(lrc)*x)", "Asym,R0,lrc", StartAsymptotic},
    {"asymptotic-origin", "Asym*(1 - exp(-exp(lrc)*x))", "Asym,lrc", StartAsymptoticOrigin},
    {"asymptotic-offset", "Asym*(1 - exp(-exp(lrc)*(x - c0)))", "Asym,lrc,c0",
     StartAsymptoticOffset},
    {"biexponential", "A1*exp(-exp(lrc1)*x) + A2*exp(-exp(lrc2)*x)", "A1,lrc1,A2,lrc2",
     StartBiexponential},
    {"gompertz", "Asym*exp(-b2*b3^x)", "Asym,b2,b3", StartGompertz},
    {"weibull", "Asym - Drop*exp(-exp(lrc)*x^pwr)", "Asym,Drop,lrc,pwr", StartWeibull},
};

}  // namespace

std::span<const NamedModel> NamedModels() { return MODELS; }

const NamedModel* FindNamedModel(std::string_view name) {
  for (const NamedModel& m : MODELS)
    if (m.name == name) return &m;
  return nullptr;
}

bool Model::StartFromData(ModelData data, ModelParams& guesses, std::string& error) const {
  if (selfStart == nullptr) {
    error = "--start auto: a formula has no self-start; give a guess for every parameter";
    return false;
  }
  if (data.x.size() != data.y.size()) [[unlikely]]
    RangeFault(std::source_location::current());
  // The self-start's own faults are not the run's: its flags are put aside,
  // and a guess that faulted or is not finite is a refusal.
  const ArithmeticFlags before = SaveArithmeticFlags();
  ClearArithmeticFaults();
  ModelParams g = guesses;
  std::string why;
  bool ok = selfStart(data, g, why);
  if (ok) {
    for (int k = 1; k <= formula.ParamCount(); ++k)
      if (!std::isfinite(g[k])) ok = false;
    if (!ok) why = name + ": the data give no finite starting guesses";
  }
  RestoreArithmeticFlags(before);
  if (!ok) {
    error = "--start auto: " + why;
    return false;
  }
  guesses = g;
  return true;
}

std::optional<Model> ChooseModel(std::string_view text, std::optional<std::string_view> order,
                                 FormulaError& error) {
  const NamedModel* named = FindNamedModel(text);
  if (named != nullptr && named->formula.empty()) {
    error = FormulaError{"--model", 0, "plateau is the built-in model"};
    return std::nullopt;
  }
  if (named != nullptr && order) {
    error =
        FormulaError{"--params", 0,
                     "only for a formula: " + std::string(named->name) + " has its own parameters"};
    return std::nullopt;
  }
  std::optional<Formula> formula = named != nullptr
                                       ? Formula::Parse(named->formula, error, named->params)
                                       : Formula::Parse(text, error, order);
  if (!formula) return std::nullopt;
  Model model{std::string(named != nullptr ? named->name : ""), std::move(*formula),
              named != nullptr ? named->selfStart : nullptr};
  return model;
}

}  // namespace fit
