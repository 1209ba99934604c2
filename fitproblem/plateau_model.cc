#include "fitproblem/plateau_model.h"

#include <new>
#include <type_traits>

#include "fitproblem/plateau_objective.h"

namespace fit {

Extended PlateauModel(ParamVector p, DataPoint pt) {
  const Extended a = PlateauExpOfX(pt[1]);
  const Extended k = PlateauExpOfLevel(p[1]);
  const Extended b = PlateauExpOfBend(p[2]);
  return PlateauFromExps(a, k, b);
}

namespace {

PreparedSumOfSquares* PreparePlateauSumOfSquares(const FitSpec& fitSpec, const DataSet& points,
                                                 SharedModelValues* shared, PreparedRoom& room) {
  static_assert(sizeof(PlateauSumOfSquares) <= PreparedRoom::BYTES);
  static_assert(alignof(PlateauSumOfSquares) <= alignof(PreparedRoom));
  static_assert(std::is_trivially_destructible_v<PlateauSumOfSquares>);
  // Values of another model's kind are not ours to read.
  auto* table = dynamic_cast<PlateauValueTable*>(shared);
  auto* prepared = new (room.bytes) PlateauSumOfSquares;
  if (prepared->Prepare(fitSpec.columnCount, fitSpec.paramCount, fitSpec.pointCount, points, table))
    return prepared;
  return nullptr;
}

std::unique_ptr<SharedModelValues> SharePlateauValues(const FitSpec& fitSpec,
                                                      const DataSet& points) {
  // With one parameter the plateau model's p2 is the partial sum: nothing
  // to keep by (p1, p2).
  if (fitSpec.paramCount < 2) return nullptr;
  std::unique_ptr<PlateauValueTable> table(new (std::nothrow)
                                               PlateauValueTable(points, fitSpec.pointCount));
  if (table == nullptr || !table->Available()) return nullptr;
  return table;
}

}  // namespace

const ModelDescriptor PLATEAU_MODEL{PlateauModel, PreparePlateauSumOfSquares, SharePlateauValues};

}  // namespace fit
