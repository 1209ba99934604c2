#include "models/model_descriptor.h"

#include <algorithm>

namespace fit {

namespace {

const Model& Of(const void* context) {
  return static_cast<const ModelAsDescriptor*>(context)->model();
}

}  // namespace

ModelDescriptor ModelAsDescriptor::Descriptor() const {
  return ModelDescriptor{.valueWith = &Value,
                         .context = this,
                         .entering = &Entering,
                         .name = &Name,
                         .jacobianRow = &JacobianRow,
                         .ownUnits = true,
                         .guessSlots = std::max(MAX_PLATEAU_GUESSES, ParamCount() + 1)};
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

}  // namespace fit
