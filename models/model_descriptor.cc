#include "models/model_descriptor.h"

#include <algorithm>
#include <new>
#include <type_traits>

namespace fit {

namespace {

const Model& Of(const void* context) {
  return static_cast<const ModelAsDescriptor*>(context)->model();
}

// The formula's sum of squares over the points of one fit in one pass
// (Formula::SumOfSquares: every step over a block of points at a time), in
// place of the search's call of the model point by point.  The values are
// formed from the same operands by the same operations and the residuals
// added in point order from 0, as the point-by-point loop adds them into
// the objective slot, so the sum has the same bits; the flags raised are
// the same set, and a logarithm of zero or below stops at the same point
// (SumOfSquares makes such an evaluation again point by point).  The
// formula reads only its own parameters, never the objective slot.
class FormulaSumOfSquares final : public PreparedSumOfSquares {
 public:
  FormulaSumOfSquares(const Formula& formula, const FitSpec& fitSpec, const DataSet& points)
      : formula_(formula), n_(fitSpec.paramCount), count_(fitSpec.pointCount) {
    for (int i = 0; i < count_; ++i) {
      x_[i] = points[i + 1][1];
      y_[i] = points[i + 1][fitSpec.columnCount];
    }
  }

  void Evaluate(ParamVector& v) override {
    const auto size = static_cast<std::size_t>(count_);
    v[n_ + 1] = Checked(formula_.SumOfSquares(v, {x_, size}, {y_, size}));
  }

 private:
  const Formula& formula_;
  int n_;
  int count_;
  Extended x_[MAX_POINTS];
  Extended y_[MAX_POINTS];
};

PreparedSumOfSquares* PrepareFormulaSumOfSquares(const FitSpec& fitSpec, const DataSet& points,
                                                 SharedModelValues*, PreparedRoom& room) {
  static_assert(sizeof(FormulaSumOfSquares) <= PreparedRoom::BYTES);
  static_assert(alignof(FormulaSumOfSquares) <= alignof(PreparedRoom));
  static_assert(std::is_trivially_destructible_v<FormulaSumOfSquares>);
  const Formula& formula = Of(fitSpec.model.context).formula;
  // Other counts go point by point, where the model meets what they raise.
  if (fitSpec.paramCount != formula.ParamCount() || fitSpec.columnCount < 1 ||
      fitSpec.columnCount > MAX_COLUMNS || fitSpec.pointCount < 0 ||
      fitSpec.pointCount > MAX_POINTS)
    return nullptr;
  return new (room.bytes) FormulaSumOfSquares(formula, fitSpec, points);
}

}  // namespace

ModelDescriptor ModelAsDescriptor::Descriptor() const {
  return ModelDescriptor{.valueWith = &Value,
                         .context = this,
                         .entering = &Entering,
                         .name = &Name,
                         .jacobianRow = &JacobianRow,
                         .valueAndJacobianRow = &ValueAndJacobianRow,
                         .ownUnits = true,
                         .guessSlots = std::max(MAX_PLATEAU_GUESSES, ParamCount() + 1),
                         .prepareSumOfSquares = &PrepareFormulaSumOfSquares};
}

Extended ModelAsDescriptor::Value(const void* context, ParamVector p, DataPoint pt) {
  return Of(context).formula.Value(p, pt[1]);
}

int ModelAsDescriptor::Entering(const void* context, int paramCount) {
  return std::min(paramCount, Of(context).formula.ParamCount());
}

std::string ModelAsDescriptor::Name(const void* context, int k) {
  const Formula& formula = Of(context).formula;
  if (k >= 1 && k <= formula.ParamCount()) return std::string(formula.ParamName(k));
  return ParameterName(k);
}

void ModelAsDescriptor::JacobianRow(const void* context, const ParamVector& p, const DataPoint& pt,
                                    int count, ParamVector& row) {
  const Formula& formula = Of(context).formula;
  ParamVector gradient{};
  formula.ValueAndGradient(p, pt[1], gradient);
  const int known = std::min(count, formula.ParamCount());
  for (int k = 1; k <= known; ++k) row[k] = gradient[k];
  for (int k = known + 1; k <= count; ++k) row[k] = 0.0L;
}

Extended ModelAsDescriptor::ValueAndJacobianRow(const void* context, const ParamVector& p,
                                                const DataPoint& pt, int count, ParamVector& row) {
  const Formula& formula = Of(context).formula;
  ParamVector gradient{};
  // The forward pass forms the value by the steps of Value, so its bits.
  const Extended y = formula.ValueAndGradient(p, pt[1], gradient);
  const int known = std::min(count, formula.ParamCount());
  for (int k = 1; k <= known; ++k) row[k] = gradient[k];
  for (int k = known + 1; k <= count; ++k) row[k] = 0.0L;
  return y;
}

}  // namespace fit
