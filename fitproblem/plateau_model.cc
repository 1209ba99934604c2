/*
 * Plugs the plateau formula into the interface that a ModelDescriptor offers to the fits.
 * SharePlateauValues builds a value table from the points; PreparePlateauSumOfSquares takes it
 * back as `shared` and builds a fit's objective in room the caller provides. Both return null when
 * their shortcut does not apply.
 */
#include "fitproblem/plateau_model.h"

#include <new>
#include <type_traits>

#include "fitproblem/plateau_objective.h"

namespace fit {

// Separate statements fix the order of the exponentials; as arguments of one call their order
// would be unspecified.
Extended PlateauModel(ParamVector p, DataPoint pt) {
  const Extended a = PlateauExpOfX(pt[1]);
  const Extended k = PlateauExpOfLevel(p[1]);
  const Extended b = PlateauExpOfBend(p[2]);
  return PlateauFromExps(a, k, b);
}

// The result lies from -1 to 0: at p2 = x, w is 0, e is 1 and the slope is -0.5.
Extended PlateauBendSlope(Extended p2, Extended x) {
  const Extended w = LN10_APPROX * (p2 - x);
  // e / (1 + e) as 1 / (1 + 1/e) when e > 1: no exponential overflows.
  if (w > 0.0L) return -1.0L / (1.0L + std::exp(-w));
  const Extended e = std::exp(w);
  return -e / (1.0L + e);
}

namespace {

int PlateauEntering(const void*, int paramCount) { return paramCount < 2 ? paramCount : 2; }

// Slots count from 1; row[2] is left untouched when count is 1.
void PlateauJacobianRow(const void*, const ParamVector& p, const DataPoint& pt, int count,
                        ParamVector& row) {
  row[1] = 1.0L;
  if (count >= 2) row[2] = PlateauBendSlope(p[2], pt[1]);
}

PreparedSumOfSquares* PreparePlateauSumOfSquares(const FitSpec& fitSpec, const DataSet& points,
                                                 SharedModelValues* shared, PreparedRoom& room) {
  static_assert(sizeof(PlateauSumOfSquares) <= PreparedRoom::BYTES);
  static_assert(alignof(PlateauSumOfSquares) <= alignof(PreparedRoom));
  // The object lives in the caller's raw bytes and is not destroyed here even when Prepare fails,
  // so it must need no destructor.
  static_assert(std::is_trivially_destructible_v<PlateauSumOfSquares>);
  // Values of another model's kind are not ours to read.
  auto* table = dynamic_cast<PlateauValueTable*>(shared);
  auto* prepared = new (room.bytes) PlateauSumOfSquares;
  // A null table is accepted: Prepare then forms the exponentials from the points.
  if (prepared->Prepare(fitSpec.columnCount, fitSpec.paramCount, fitSpec.pointCount, points, table))
    return prepared;
  return nullptr;
}

std::unique_ptr<SharedModelValues> SharePlateauValues(const FitSpec& fitSpec,
                                                      const DataSet& points) {
  // With one parameter the plateau model's p2 is the partial sum: nothing
  // to keep by (p1, p2).
  if (fitSpec.paramCount < 2) return nullptr;
  // With nothrow a failed allocation gives null, tested below, instead of an exception.
  std::unique_ptr<PlateauValueTable> table(new (std::nothrow)
                                               PlateauValueTable(points, fitSpec.pointCount));
  if (table == nullptr || !table->Available()) return nullptr;
  return table;
}

}  // namespace

const ModelDescriptor PLATEAU_MODEL{.value = PlateauModel,
                                    .entering = PlateauEntering,
                                    .readsSlots = 2,
                                    .jacobianRow = PlateauJacobianRow,
                                    .prepareSumOfSquares = PreparePlateauSumOfSquares,
                                    .shareValues = SharePlateauValues};

}  // namespace fit
