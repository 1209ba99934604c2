// A model of this library (a formula or a named model) as the fits, the
// inference and the pictures see it: a ModelDescriptor whose context is the
// parsed formula.
//
//   value        the formula at (p, x), x the point's column 1
//   entering     the formula's parameters (the others are carried along)
//   name         the formula's parameter names ("Vm", "K"; p10.. beyond them)
//   jacobianRow  the formula's exact gradient (forward mode, formula.h)
//   valueAndJacobianRow  both from one forward pass (the value has the bits
//                of `value`: the same operations on the same operands)
//   guessSlots   the guesses STEM.cst may hold: 9, as for the plateau, or
//                for a model of 9 parameters or more one beyond them
//   prepareSumOfSquares  the simplex's objective over all points in one
//                pass (Formula::SumOfSquares), with the bits and faults of
//                the model point by point
//
// The value stops the program on a logarithm of zero or below, as every
// model of the suite does; a minimiser that must go on from a faulted trial
// evaluates under QuietDomainFaults (common/real.h).  The object must outlive
// every fit and inference that uses its descriptor; it allocates nothing
// after it is made.
#pragma once

#include <type_traits>

#include "fitproblem/fit_problem.h"
#include "models/named_models.h"

namespace fit {

// A formula's parameter vector is a fit's vector, and it takes every
// parameter a fit can.
static_assert(std::is_same_v<ModelParams, ParamVector>);
static_assert(MAX_FORMULA_PARAMS == MAX_FITTED_PARAMS);

class ModelAsDescriptor {
 public:
  explicit ModelAsDescriptor(Model model) : model_(std::move(model)) {}
  ModelAsDescriptor(const ModelAsDescriptor&) = delete;
  ModelAsDescriptor& operator=(const ModelAsDescriptor&) = delete;

  const Model& model() const { return model_; }
  // The model's parameters, in its order.
  int ParamCount() const { return model_.formula.ParamCount(); }
  // The descriptor, its context this object.
  ModelDescriptor Descriptor() const;

 private:
  static Extended Value(const void* context, ParamVector p, DataPoint pt);
  static int Entering(const void* context, int paramCount);
  static std::string Name(const void* context, int k);
  static void JacobianRow(const void* context, const ParamVector& p, const DataPoint& pt, int count,
                          ParamVector& row);
  static Extended ValueAndJacobianRow(const void* context, const ParamVector& p,
                                      const DataPoint& pt, int count, ParamVector& row);

  Model model_;
};

}  // namespace fit
