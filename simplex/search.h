// The state and the moves of one simplex search, shared by SimplexFit and
// by the tests that drive single moves.  Not part of the fitting interface.
#pragma once

#include "fit_problem.h"
#include "plateau_model.h"

namespace fit::detail {

using Simplex = OneBased<ParamVector, MAX_PARAMS>;

// The state of one search, shared by its moves.
struct Search {
  Search(ModelFunction model, int columnCount, int paramCount, int pointCount,
         const DataSet& points)
      : model(model), columnCount(columnCount), n(paramCount), nv(paramCount + 1),
        pointCount(pointCount), points(points) {}

  ModelFunction model;
  int columnCount;
  int n;                  // parameters fitted
  int nv;                 // vertices, n + 1; also the objective slot
  int pointCount;
  const DataSet& points;  // the fit's own copy of the data
  Simplex simp{};         // row k = vertex k; column nv its objective value
  int best = 1;           // vertex with the lowest value
  int worst = 1;          // vertex with the highest value
  int nextWorst = 1;      // highest value among the others
  ParamVector centroid{};  // centroid of all vertices but the worst
  ParamVector trial{};     // point under test, its value in slot nv

  // The plateau model's objective, evaluated with what does not change from
  // one evaluation to the next formed once per fit (see PreparePlateau).
  bool plateauPrepared = false;
  OneBased<Extended, MAX_POINTS> expOfX{};    // step 1 of the model per point
  OneBased<Extended, MAX_POINTS> observed{};  // column columnCount per point

  Extended F(int k) const { return simp[k][nv]; }

  // For the plateau model, forms step 1 of the model, exp(c * (-x)), once
  // for every point: the same operands and operations give the same bits as
  // forming it in every evaluation.  Left off when one of them overflows, so
  // that such a fault still arises where the model meets it.
  void PreparePlateau() {
    if (model != PlateauModel || columnCount < 1 || columnCount > MAX_COLUMNS) return;
    const ArithmeticFlags before = SaveArithmeticFlags();
    bool finite = true;
    for (int k = 1; k <= pointCount; ++k) {
      expOfX[k] = PlateauExpOfX(points[k][1]);
      observed[k] = points[k][columnCount];
      finite = finite && std::isfinite(expOfX[k]);
    }
    RestoreArithmeticFlags(before);
    plateauPrepared = finite;
  }

  // v[nv] := sum of squared residuals at v[1..n].  The model sees the whole
  // vector, its slot nv holding the partial sum while it grows.
  void Objective(ParamVector& v) {
    if (plateauPrepared) {
      PlateauObjective(v);
      return;
    }
    v[nv] = 0.0L;
    for (int k = 1; k <= pointCount; ++k) {
      const DataPoint& point = points[k];
      const Extended d = model(v, point) - point.at(columnCount);
      v[nv] = v[nv] + d * d;
    }
    Checked(v[nv]);
  }

  // The objective of the plateau model, value for value the same as calling
  // PlateauModel for every point: K = exp(c * (-p1)) and, with two or more
  // parameters, B = exp(c * p2) are the same for every point of one
  // evaluation.  With one parameter, slot 2 is the objective slot, so the
  // model's p2 is the partial sum and B is formed per point.
  void PlateauObjective(ParamVector& v) {
    Extended sum = 0.0L;
    if (pointCount >= 1) {
      // One range check for the whole loop instead of two per point: both
      // arrays hold MAX_POINTS values and pointCount is checked against it.
      const Extended* a = &expOfX.at(1);
      const Extended* y = &observed.at(pointCount) - (pointCount - 1);
      const Extended k = PlateauExpOfLevel(v[1]);
      if (n >= 2) {
        const Extended kb = k * PlateauExpOfBend(v[2]);
        // All logarithms first, then the rest: the logarithms are the cost,
        // and apart from them the loop pipelines.  The order of the faults
        // stays that of the model point by point: with K > 0 every argument
        // is positive, and with K = 0 the first one is already 0.
        Extended lnS[MAX_POINTS];
        for (int i = 0; i < pointCount; ++i) lnS[i] = Ln(PlateauLogArgument(a[i], kb, k));
        for (int i = 0; i < pointCount; ++i) {
          const Extended d = PlateauFromLog(lnS[i]) - y[i];
          sum = sum + d * d;
        }
      } else {
        for (int i = 0; i < pointCount; ++i) {
          const Extended d = PlateauFromProduct(a[i], k * PlateauExpOfBend(sum), k) - y[i];
          sum = sum + d * d;
        }
      }
    }
    v[nv] = Checked(sum);
  }

  // Sets best, worst and nextWorst from the values of rows 1..nv; ties keep
  // an index in its role, otherwise the lowest-numbered vertex takes it.
  void RankVertices() {
    for (int k = 1; k <= nv; ++k) {
      if (F(k) < F(best)) best = k;
      if (F(k) > F(worst)) worst = k;
    }
    nextWorst = best;
    for (int k = 1; k <= nv; ++k) {
      if (k != worst && F(k) > F(nextWorst)) nextWorst = k;
    }
  }

  // Row worst := the trial point with its value.
  void AcceptTrial() {
    for (int j = 1; j <= nv; ++j) simp[worst][j] = trial[j];
  }

  // The regular simplex around s sized at 5 % of each start value.
  void BuildStartingSimplex(const ParamVector& s) {
    ParamVector step, diagonalOffset, offDiagonalOffset;
    for (int i = 1; i <= n; ++i) simp[1][i] = s[i];
    for (int i = 1; i <= n; ++i) step[i] = 0.05L * s[i];
    const Extended nReal = static_cast<Extended>(n);
    const Extended root = Sqrt(static_cast<Extended>(n + 1));
    for (int i = 1; i <= n; ++i) {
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

  // centroid[1..n] := mean of all rows but worst; centroid[nv] := 0.
  void ComputeCentroid() {
    for (int j = 1; j <= nv; ++j) centroid[j] = 0.0L;
    for (int k = 1; k <= nv; ++k) {
      if (k == worst) continue;
      for (int j = 1; j <= n; ++j) centroid[j] = centroid[j] + simp[k][j];
    }
    const Extended divisor = static_cast<Extended>(n);
    for (int j = 1; j <= nv; ++j) centroid[j] = centroid[j] / divisor;
  }

  // One move: reflection, then expansion, plain reflection or a contraction.
  void Iterate() {
    const Extended fB = F(best);
    const Extended fS = F(nextWorst);
    const Extended fW = F(worst);
    ComputeCentroid();
    ParamVector& w = simp[worst];
    // Reflection R = 2 centroid - w.
    for (int j = 1; j <= nv; ++j) trial[j] = 2.0L * centroid[j] - 1.0L * w[j];
    Objective(trial);
    const Extended fR = trial[nv];
    if (fR <= fB) {
      AcceptTrial();
      // Expansion E = 2R - centroid, judged against the best vertex.
      for (int j = 1; j <= n; ++j) trial[j] = -1.0L * centroid[j] + 2.0L * w[j];
      Objective(trial);
      if (trial[nv] <= F(best)) AcceptTrial();
    } else if (fR <= fS) {
      AcceptTrial();
    } else if (fR <= fW) {
      // Outside contraction, between the centroid and R.
      for (int j = 1; j <= n; ++j) trial[j] = 1.5L * centroid[j] + (-0.5L) * w[j];
      Objective(trial);
      AcceptTrial();
    } else {
      // Inside contraction, between the centroid and the worst vertex.
      for (int j = 1; j <= n; ++j) trial[j] = 0.5L * centroid[j] + 0.5L * w[j];
      Objective(trial);
      AcceptTrial();
    }
    RankVertices();
  }

  // (worst - best) / worst of the current ranking; 0 when the worst value is
  // 0, that is when every vertex reproduces the data exactly.
  Extended RelativeSpread() const {
    const Extended fW = F(worst);
    if (fW == 0.0L) return 0.0L;
    return (fW - F(best)) / fW;
  }

  // params[i] := mean of column i over all vertices, for i = 1..nv.
  void WriteMean(ParamVector& params) const {
    const Extended divisor = static_cast<Extended>(nv);
    for (int i = 1; i <= nv; ++i) {
      Extended sum = 0.0L;
      for (int k = 1; k <= nv; ++k) sum = sum + simp[k][i];
      params[i] = sum / divisor;
    }
    CheckArithmetic();
  }
};

}  // namespace fit::detail
