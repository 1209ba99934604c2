// One model fitted to several groups of points at once: the parameters
// marked shared take one value common to every group, the others one value
// per group.  The result is a ModelDescriptor like any other, so the fit, the
// inference (standard errors, correlations, Wald and profile intervals,
// diagnostics) and the report take the global fit unchanged.
//
// The global parameter vector lists the model's parameters in the model's
// order: a shared one takes one slot, a per-group one a slot per group, in
// group order.  Michaelis-Menten (Vm, K) with K shared over the groups
// treated and untreated:
//     1 Vm[treated]   2 Vm[untreated]   3 K
// A per-group parameter is named NAME[GROUP], a shared one keeps its name.
//
// A point of a global problem carries its group's number (1..G) in column
// GROUP_COLUMN (3); x stays in column 1 and the observed value in column 2
// (columnCount 2), so the residuals, the report and the resampling see an
// ordinary two-column problem.  The model reads nothing of a point but x and
// its group: a group number outside 1..G is a range fault (201).
//
//   value        the model at the point's group's own vector
//   jacobianRow  the model's row, each derivative placed at that group's
//                slot of its parameter (0 at the other groups' slots)
//   entering     every global parameter (the model's own must all enter it)
//
// The object allocates when it is made and never after: a fit through its
// descriptor allocates nothing.  The model described by `model` (and its
// context) must outlive this object, and this object every use of its
// descriptor.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fitproblem/fit_problem.h"
#include "models/model_choice.h"
#include "models/model_descriptor.h"

namespace fit {

// The column of a global problem's point that holds its group's number.
inline constexpr int GROUP_COLUMN = 3;

// The parameters of a global fit: `shared` of the model's `paramCount` common
// to all `groups`, the others one per group.
long GlobalParamCount(int paramCount, int shared, long groups);

// The parameters named by a --shared list ("K" or "K,n"): for each of the
// model's parameters 1..paramCount whether it is shared.  nullopt with the
// reason in `error` for an empty name, a name that is not one of the model's
// or a name given twice.
std::optional<std::vector<bool>> ParseSharedList(std::string_view list,
                                                 const ModelDescriptor& model, int paramCount,
                                                 std::string& error);

class SharedParameterModel {
 public:
  // REQUIRES: shared.size() == paramCount, groupNames not empty, and
  // GlobalParamCount(...) <= MAX_FITTED_PARAMS.
  SharedParameterModel(const ModelDescriptor& model, int paramCount, std::vector<bool> shared,
                       std::vector<std::string> groupNames);
  SharedParameterModel(const SharedParameterModel&) = delete;
  SharedParameterModel& operator=(const SharedParameterModel&) = delete;

  // The global model, its context this object.
  ModelDescriptor Descriptor() const;
  // The global parameters.
  int ParamCount() const { return globalCount_; }
  // The model's own parameters.
  int ModelParamCount() const { return paramCount_; }
  int Groups() const { return static_cast<int>(groups_.size()); }
  bool IsShared(int k) const;
  int SharedCount() const;
  const std::string& GroupName(int group) const;
  // The global slot of the model's parameter k (1..ModelParamCount) in
  // `group` (1..Groups).
  int Slot(int k, int group) const;
  // own[1..ModelParamCount] := the vector of `group` in the global vector.
  void GroupVector(const ParamVector& global, int group, ParamVector& own) const;
  // The name of global parameter `slot`.
  std::string Name(int slot) const;
  // The points of `group` in a global problem: points FirstPoint .. FirstPoint
  // + PointCount - 1 (0 and 0 until SetGroupPoints).
  int FirstPoint(int group) const;
  int PointCount(int group) const;
  // The groups' point counts, in group order (the points group after group).
  void SetGroupPoints(const std::vector<int>& counts);

 private:
  static Extended Value(const void* context, ParamVector p, DataPoint pt);
  static int Entering(const void* context, int paramCount);
  static std::string NameOf(const void* context, int k);
  static void JacobianRow(const void* context, const ParamVector& p, const DataPoint& pt, int count,
                          ParamVector& row);
  // The group of `pt` (column GROUP_COLUMN), checked.
  int GroupOf(const DataPoint& pt) const;

  ModelDescriptor model_;
  int paramCount_;
  int globalCount_ = 0;
  std::vector<bool> shared_;
  std::vector<std::string> groups_;
  std::vector<int> slots_;       // slot of parameter k in group g at (g - 1) * paramCount_ + k - 1
  std::vector<int> ownerParam_;  // the model's parameter of global slot s at s - 1
  std::vector<int> ownerGroup_;  // its group, 0 for a shared slot
  std::vector<int> firstPoint_;  // of each group, from 1
  std::vector<int> pointCount_;
};

// The points of one group of a table, x and y in the table's order.
struct GroupPoints {
  std::string name;
  std::vector<Extended> x;
  std::vector<Extended> y;
};

// What a global problem is made of besides its points.
struct SharedProblemRequest {
  ModelDescriptor model;               // the model of the run
  int paramCount = 0;                  // its parameters
  const Model* named = nullptr;        // the model of --model; nullptr: the plateau
  std::string_view sharedList;         // --shared
  std::vector<ParamSetting> settings;  // --param of a model: NAME or NAME[GROUP]
  // The plateau's --param p1 and p2 (of a table's fit), for every group.
  std::array<std::optional<Extended>, 2> plateauGuesses;
};

// The global model over `groups` with `problem` filled for it: the model,
// columnCount 2, the global parameters, the points group after group (x,
// y, the group's number in GROUP_COLUMN) and the guesses (each group's own
// from its points: the model's self-start, the plateau's guesses from the
// data; a shared parameter the mean of the groups'; then every --param:
// NAME for every slot of NAME, NAME[GROUP] for one); the limit, the bound
// and the minimiser are left to the caller.  Writes
//   " shared K over 2 groups, 3 parameters"
//   " group G of N: NAME, points A to B"   (one per group)
//   " parameters Vm[treated] Vm[untreated] K"
// (control bytes of the groups' names shown as '?').  Refuses with one line
// and exit status 1: a list that names no parameter
// (the line of ParseSharedList), more global parameters than a fit holds
// (MAX_FITTED_PARAMS), more points than a data set holds (MAX_POINTS), a
// group the self-start cannot start from, a --param that names no
// parameter, a guess that no source gives.  The result is the context of
// problem.desc.model and must outlive every use of the problem.
std::unique_ptr<SharedParameterModel> MakeSharedProblem(const SharedProblemRequest& request,
                                                        const std::vector<GroupPoints>& groups,
                                                        FitProblem& problem);

}  // namespace fit
