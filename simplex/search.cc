/*
 * Fits parameters by a Nelder-Mead simplex search that minimises a sum of squared differences.
 * Each row of simp carries a vertex's parameters and, in slot nv, its objective value, so
 * accepting a trial moves both together. BuildStartingSimplex must come before Iterate, which
 * relies on the ranking left by the previous step.
 */
#include "simplex/search.h"

namespace fit::detail {

void Search::Prepare() { prepared = PrepareSumOfSquares(desc, points, shared, room); }

void Search::Objective(ParamVector& v) {
  if (prepared != nullptr) {
    prepared->Evaluate(v);
    return;
  }
  v[nv] = 0.0L;
  for (int k = 1; k <= desc.pointCount; ++k) {
    const DataPoint& point = points[k];
    const Extended d = desc.model(v, point) - point.at(desc.columnCount);
    v[nv] = v[nv] + d * d;
  }
  Checked(v[nv]);
}

// The scan starts from the rows already in best and worst, so both must be valid indices on entry;
// a tie keeps the current holder.
void Search::RankVertices() {
  for (int k = 1; k <= nv; ++k) {
    if (F(k) < F(best)) best = k;
    if (F(k) > F(worst)) worst = k;
  }
  nextWorst = best;
  for (int k = 1; k <= nv; ++k) {
    if (k != worst && F(k) > F(nextWorst)) nextWorst = k;
  }
}

void Search::AcceptTrial() {
  for (int j = 1; j <= nv; ++j) simp[worst][j] = trial[j];
}

void Search::BuildStartingSimplex(const ParamVector& s) {
  ParamVector step, diagonalOffset, offDiagonalOffset;
  for (int i = 1; i <= n; ++i) simp[1][i] = s[i];
  for (int i = 1; i <= n; ++i) step[i] = 0.05L * s[i];
  const Extended nReal = static_cast<Extended>(n);
  const Extended root = Sqrt(static_cast<Extended>(n + 1));
  for (int i = 1; i <= n; ++i) {
    // With n = 2 the two factors are about 0.966 and 0.259, which puts the three vertices one step
    // apart from each other, measured in units of step.
    diagonalOffset[i] = step[i] * (nReal + root - 1.0L) / (1.414214L * nReal);
    offDiagonalOffset[i] = step[i] * (root - 1.0L) / (1.414214L * nReal);
  }
  Objective(simp[1]);
  for (int k = 2; k <= nv; ++k) {
    for (int j = 1; j <= n; ++j) simp[k][j] = offDiagonalOffset[j] + s[j];
    simp[k][k - 1] = diagonalOffset[k - 1] + s[k - 1];
    Objective(simp[k]);
  }
  best = worst = nextWorst = 1;
  RankVertices();
}

void Search::ComputeCentroid() {
  for (int j = 1; j <= nv; ++j) centroid[j] = 0.0L;
  for (int k = 1; k <= nv; ++k) {
    if (k == worst) continue;
    for (int j = 1; j <= n; ++j) centroid[j] = centroid[j] + simp[k][j];
  }
  const Extended divisor = static_cast<Extended>(n);
  for (int j = 1; j <= nv; ++j) centroid[j] = centroid[j] / divisor;
}

// Reads the worst row as it stands now, and leaves trial[nv] stale until Objective runs.
void Search::PlaceTrial(Extended a, Extended b) {
  const ParamVector& w = simp[worst];
  for (int j = 1; j <= n; ++j) trial[j] = a * centroid[j] + b * w[j];
}

// For a coordinate with centroid 4 and worst 1, reflection gives 7, expansion 10, outside
// contraction 5.5 and inside contraction 2.5. A contraction is accepted without comparison.
void Search::Iterate() {
  const Extended fB = F(best);
  const Extended fS = F(nextWorst);
  const Extended fW = F(worst);
  ComputeCentroid();
  // Reflection R = 2 centroid - w.
  PlaceTrial(2.0L, -1.0L);
  Objective(trial);
  const Extended fR = trial[nv];
  if (fR <= fB) {
    AcceptTrial();
    // Expansion E = 2R - centroid (R now stands in the worst row), judged
    // against the best vertex.
    PlaceTrial(-1.0L, 2.0L);
    Objective(trial);
    if (trial[nv] <= F(best)) AcceptTrial();
  } else if (fR <= fS) {
    AcceptTrial();
  } else if (fR <= fW) {
    // Outside contraction, between the centroid and R.
    PlaceTrial(1.5L, -0.5L);
    Objective(trial);
    AcceptTrial();
  } else {
    // Inside contraction, between the centroid and the worst vertex.
    PlaceTrial(0.5L, 0.5L);
    Objective(trial);
    AcceptTrial();
  }
  RankVertices();
}

Extended Search::RelativeSpread() const {
  const Extended fW = F(worst);
  // Avoids dividing by zero when even the worst sum of squares is zero.
  if (fW == 0.0L) return 0.0L;
  return (fW - F(best)) / fW;
}

void Search::WriteMean(ParamVector& params) const {
  const Extended divisor = static_cast<Extended>(nv);
  // Slot nv is averaged too, so params[nv] is the mean of the vertices' objectives, not the
  // objective at the mean parameters.
  for (int i = 1; i <= nv; ++i) {
    Extended sum = 0.0L;
    for (int k = 1; k <= nv; ++k) sum = sum + simp[k][i];
    params[i] = sum / divisor;
  }
  CheckArithmetic();
}

}  // namespace fit::detail
