// The state and the moves of one simplex search, shared by SimplexFit and
// by the tests that drive single moves.  Not part of the fitting interface.
//
// The search knows no model: it evaluates the objective through the model's
// prepared sum of squares when its descriptor offers one (PrepareSumOfSquares,
// fit_problem.h), and otherwise calls the model point by point.
#pragma once

#include "fitproblem/fit_problem.h"

namespace fit::detail {

using Simplex = OneBased<ParamVector, MAX_PARAMS>;

// The state of one search, shared by its moves.
struct Search {
  // `shared` (may be nullptr): the values the model keeps across the fits
  // of the run, read and filled by the prepared sum of squares.  The search
  // keeps references to `desc` and `points`, which must outlive it.
  Search(const FitSpec& desc, const DataSet& points, SharedModelValues* shared = nullptr)
      : desc(desc), n(desc.paramCount), nv(desc.paramCount + 1), points(points), shared(shared) {}
  Search(FitSpec&&, const DataSet&, SharedModelValues* = nullptr) = delete;
  // `prepared` points into the search's own room.
  Search(const Search&) = delete;
  Search& operator=(const Search&) = delete;

  const FitSpec& desc;        // the fit: model, counts, limit, bound
  int n;                      // parameters fitted, desc.paramCount
  int nv;                     // vertices, n + 1; also the objective slot
  const DataSet& points;      // the fit's own copy of the data
  SharedModelValues* shared;  // values kept across fits, or nullptr
  Simplex simp{};             // row k = vertex k; column nv its objective value
  int best = 1;               // vertex with the lowest value
  int worst = 1;              // vertex with the highest value
  int nextWorst = 1;          // highest value among the others
  ParamVector centroid{};     // centroid of all vertices but the worst
  ParamVector trial{};        // point under test, its value in slot nv

  // The model's prepared sum of squares for this fit, in `room`; nullptr:
  // the objective goes point by point.
  PreparedSumOfSquares* prepared = nullptr;
  PreparedRoom room;

  Extended F(int k) const { return simp[k][nv]; }

  // Takes the model's prepared sum of squares for this fit, when it has one.
  void Prepare();

  // v[nv] := sum of squared residuals at v[1..n].  Point by point, the model
  // sees the whole vector, its slot nv holding the partial sum while it grows.
  void Objective(ParamVector& v);

  // Sets best, worst and nextWorst from the values of rows 1..nv; ties keep
  // an index in its role, otherwise the lowest-numbered vertex takes it.
  void RankVertices();

  // Row worst := the trial point with its value.
  void AcceptTrial();

  // The regular simplex around s sized at 5 % of each start value, its
  // values, and the first ranking.
  void BuildStartingSimplex(const ParamVector& s);

  // centroid[1..n] := mean of all rows but worst; centroid[nv] := 0.
  void ComputeCentroid();

  // trial[1..n] := a centroid + b w, with w the worst row: the point on the
  // line through the centroid and the worst vertex that a move tries.  Slot
  // nv is left to the objective.  With b = -1 this is a centroid - w to the
  // bit (x + (-1) y and x - y round alike, and their flags agree).
  void PlaceTrial(Extended a, Extended b);

  // One move: reflection, then expansion, plain reflection or a contraction.
  void Iterate();

  // (worst - best) / worst of the current ranking; 0 when the worst value is
  // 0, that is when every vertex reproduces the data exactly.
  Extended RelativeSpread() const;

  // params[i] := mean of column i over all vertices, for i = 1..nv.
  void WriteMean(ParamVector& params) const;
};

}  // namespace fit::detail
