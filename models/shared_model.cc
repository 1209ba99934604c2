/*
 * Fits several groups of points as one problem, over a global parameter vector where a shared
 * parameter has one slot and every other parameter has one slot per group. MakeSharedProblem
 * checks the request, builds the slot table, stores each point with its group number in
 * GROUP_COLUMN, and forms the guesses last. During the fit, Value and JacobianRow read the group
 * from the point, gather that group's own vector through the table and call the one-group model.
 * The descriptor points at the SharedParameterModel, which must therefore outlive every use of the
 * problem's model. Requests that cannot be met end the program with a printed line.
 */
#include "models/shared_model.h"

#include <algorithm>
#include <cmath>

#include "common/console.h"
#include "fitproblem/starting_guesses.h"

namespace fit {

namespace {

// The index of item i (from 1) of a vector of `size` items; a range fault
// when there is no such item.
std::size_t Index(std::size_t size, long i,
                  std::source_location where = std::source_location::current()) {
  // The size is cast to long so that a zero or negative i is compared as signed and caught here.
  if (i < 1 || i > static_cast<long>(size)) [[unlikely]]
    RangeFault(where);
  return static_cast<std::size_t>(i - 1);
}

// The context is the `this` that Descriptor stored. The cast is unchecked, so these callbacks may
// only be paired with that pointer.
const SharedParameterModel& Of(const void* context) {
  return *static_cast<const SharedParameterModel*>(context);
}

// Never returns, so callers go on without a return after it; MakeSharedProblem, for one, then
// dereferences the parsed list.
[[noreturn]] void Refuse(const std::string& line) {
  WriteLine(line);
  StopProgram(1);
}

// A text as a console line shows it: control bytes as '?', so that a group's
// name cannot break the lines.
std::string Shown(const std::string& text) {
  std::string shown = text;
  // The cast to unsigned char matters where char is signed: bytes from 128 up would be negative
  // there, count as below 32 and turn the letters of a UTF-8 name into '?'.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 32 || c == 127) c = '?';
  return shown;
}

// "a, b, c" of the texts.
std::string Joined(const std::vector<std::string>& texts, const char* between) {
  std::string joined;
  for (std::size_t i = 0; i < texts.size(); ++i) joined += (i > 0 ? between : "") + texts[i];
  return joined;
}

// The guesses of each group (index group - 1, slots 1..P) before --param:
// the model's self-start, or the plateau's guesses from the data.  A group
// the self-start cannot start from is refused.
std::vector<ParamVector> SelfStartGuesses(const SharedProblemRequest& request,
                                          const std::vector<GroupPoints>& groups) {
  std::vector<ParamVector> guesses(groups.size());
  for (std::size_t g = 0; g < groups.size(); ++g) {
    const GroupPoints& group = groups[g];
    // The plateau has no named self-start, so each group is laid out as a small problem of its
    // own, x in column 1 and y in column 2, and handed to the routine that guesses for a single
    // fit.
    if (request.named == nullptr) {
      // The plateau's guesses from the data, formed on the group's points.
      const std::unique_ptr<FitProblem> alone = std::make_unique<FitProblem>();
      alone->desc.model = request.model;
      alone->desc.columnCount = 2;
      alone->desc.paramCount = 2;
      for (std::size_t i = 0; i < group.x.size(); ++i) {
        // Points count from 1 while the group's vectors count from 0. The point count follows the
        // last slot written.
        const std::int16_t slot = Narrow<std::int16_t>(static_cast<long>(i) + 1);
        alone->points.at(slot).at(1) = group.x[i];
        alone->points.at(slot).at(2) = group.y[i];
        alone->desc.pointCount = slot;
      }
      GuessStartFromData(*alone);
      guesses[g] = alone->guesses;
      continue;
    }
    ModelParams start{};
    std::string error;
    if (!request.named->StartFromData(ModelData{group.x, group.y}, start, error))
      Refuse("group " + Shown(group.name) + ": " + error);
    for (int k = 1; k <= request.paramCount; ++k) guesses[g][k] = start[k];
  }
  return guesses;
}

// The global fit's guesses (see MakeSharedProblem).
ParamVector GlobalGuesses(const SharedProblemRequest& request, const SharedParameterModel& global,
                          const std::vector<GroupPoints>& groups) {
  const int p = request.paramCount;
  const int groupCount = global.Groups();
  // Each setting is spread to the slots it covers. Later entries win, because they are applied in
  // this order at the end.
  std::vector<std::pair<int, Extended>> settings;  // slot, value, in the order given
  // The plateau's own guesses go in first, so that a --param for the same slot overrides them.
  if (request.named == nullptr) {
    for (int k = 1; k <= 2 && k <= p; ++k)
      if (const std::optional<Extended>& guess =
              request.plateauGuesses.at(static_cast<std::size_t>(k - 1)))
        for (int g = 1; g <= groupCount; ++g) settings.emplace_back(global.Slot(k, g), *guess);
  }
  // A model parameter's name sets that parameter in every group; only if none matches is the name
  // tried as a single global slot. With K not shared and groups a and b, "K" sets both K[a] and
  // K[b], while "K[a]" sets one.
  for (const ParamSetting& setting : request.settings) {
    bool known = false;
    for (int k = 1; k <= p; ++k) {
      if (request.model.Name(k) != setting.name) continue;
      for (int g = 1; g <= groupCount; ++g) settings.emplace_back(global.Slot(k, g), setting.value);
      known = true;
    }
    for (int s = 1; s <= global.ParamCount() && !known; ++s) {
      if (global.Name(s) != setting.name) continue;
      settings.emplace_back(s, setting.value);
      known = true;
    }
    if (!known) {
      std::vector<std::string> all;
      for (int k = 1; k <= p; ++k) all.push_back(request.model.Name(k));
      // A shared parameter has the same name in the model and in the global vector, so names
      // already listed are skipped.
      for (int s = 1; s <= global.ParamCount(); ++s)
        if (std::find(all.begin(), all.end(), global.Name(s)) == all.end())
          all.push_back(global.Name(s));
      Refuse("--param: '" + setting.name + "' is not a parameter of the global fit (" +
             Shown(Joined(all, ", ")) + ")");
    }
  }
  OneBased<bool, MAX_PARAMS> given{};
  for (const auto& [slot, value] : settings) given[slot] = true;
  // The self-start runs only if some slot is still open. With every slot given, data that it would
  // refuse can still be fitted.
  bool missing = false;
  for (int s = 1; s <= global.ParamCount(); ++s) missing = missing || !given[s];

  ParamVector guesses{};
  if (missing) {
    // A formula has no self-start to fall back on, so the first open slot is refused by name.
    if (request.named != nullptr && request.named->selfStart == nullptr) {
      for (int s = 1; s <= global.ParamCount(); ++s)
        if (!given[s])
          Refuse("no starting guess for " + Shown(global.Name(s)) + ": give it as --param " +
                 Shown(global.Name(s)) + "=VALUE");
    }
    // Every slot is filled from the data here, given ones too; the settings overwrite those
    // afterwards.
    const std::vector<ParamVector> own = SelfStartGuesses(request, groups);
    for (int k = 1; k <= p; ++k) {
      if (!global.IsShared(k)) {
        for (int g = 1; g <= groupCount; ++g)
          guesses[global.Slot(k, g)] = own[static_cast<std::size_t>(g - 1)][k];
        continue;
      }
      // The mean of the groups' guesses, summed in group order.
      Extended sum = 0.0L;
      for (int g = 1; g <= groupCount; ++g) sum = sum + own[static_cast<std::size_t>(g - 1)][k];
      // All groups map a shared parameter to the same slot, so group 1 stands for them all.
      // Guesses of 2 and 4 from two groups start it at 3.
      guesses[global.Slot(k, 1)] = sum / static_cast<Extended>(groupCount);
    }
  }
  for (const auto& [slot, value] : settings) guesses[slot] = value;
  return guesses;
}

}  // namespace

// With 3 parameters, 1 of them shared, and 4 groups: 1 + 4 * 2 = 9. The product is formed in long,
// so a large group count can be compared with the limit before anything is built.
long GlobalParamCount(int paramCount, int shared, long groups) {
  return shared + groups * static_cast<long>(paramCount - shared);
}

// Returns one flag per model parameter, index k - 1. Names must match exactly, as blanks are not
// trimmed. An empty list, a doubled comma and a trailing comma each yield an empty name and are
// refused.
std::optional<std::vector<bool>> ParseSharedList(std::string_view list,
                                                 const ModelDescriptor& model, int paramCount,
                                                 std::string& error) {
  std::vector<bool> shared(static_cast<std::size_t>(paramCount), false);
  std::size_t begin = 0;
  for (;;) {
    const std::size_t comma = list.find(',', begin);
    const std::string_view name = list.substr(
        begin, comma == std::string_view::npos ? std::string_view::npos : comma - begin);
    if (name.empty()) {
      error = "option --shared: an empty parameter name in " + std::string(list);
      return std::nullopt;
    }
    int found = 0;
    for (int k = 1; k <= paramCount && found == 0; ++k)
      if (model.Name(k) == name) found = k;
    if (found == 0) {
      std::string names;
      for (int k = 1; k <= paramCount; ++k) names += (k > 1 ? ", " : "") + model.Name(k);
      error = "option --shared: " + std::string(name) + " is not a parameter of the model (" +
              names + ")";
      return std::nullopt;
    }
    // The flag doubles as the record of names already seen, so a repeat is caught without a second
    // list.
    if (shared[static_cast<std::size_t>(found - 1)]) {
      error = "option --shared: " + std::string(name) + " is named twice";
      return std::nullopt;
    }
    shared[static_cast<std::size_t>(found - 1)] = true;
    if (comma == std::string_view::npos) break;
    begin = comma + 1;
  }
  return shared;
}

// Builds the map in both directions: slots_ leads from group and parameter to global slot, the
// owner vectors lead back. Slots are numbered by parameter first, then by group. With 3
// parameters, the second shared, and 2 groups, parameter 1 takes slots 1 and 2, parameter 2 takes
// slot 3, and parameter 3 takes slots 4 and 5.
SharedParameterModel::SharedParameterModel(const ModelDescriptor& model, int paramCount,
                                           std::vector<bool> shared,
                                           std::vector<std::string> groupNames)
    : model_(model),
      paramCount_(paramCount),
      shared_(std::move(shared)),
      groups_(std::move(groupNames)) {
  const long groups = static_cast<long>(groups_.size());
  // Checked before the table is sized. MakeSharedProblem refuses too many parameters with a
  // message first, so this stops other callers and an empty group list.
  if (static_cast<int>(shared_.size()) != paramCount_ || groups < 1 ||
      GlobalParamCount(paramCount_, SharedCount(), groups) > MAX_FITTED_PARAMS) [[unlikely]]
    RangeFault(std::source_location::current());
  // One row per group, paramCount_ entries wide.
  slots_.assign(static_cast<std::size_t>(groups * paramCount_), 0);
  for (int k = 1; k <= paramCount_; ++k) {
    if (IsShared(k)) {
      ++globalCount_;
      ownerParam_.push_back(k);
      // Group 0 marks a shared slot; Name relies on it to leave off the bracketed group.
      ownerGroup_.push_back(0);
      for (long g = 1; g <= groups; ++g)
        slots_[static_cast<std::size_t>((g - 1) * paramCount_ + k - 1)] = globalCount_;
      continue;
    }
    for (long g = 1; g <= groups; ++g) {
      ++globalCount_;
      ownerParam_.push_back(k);
      ownerGroup_.push_back(static_cast<int>(g));
      slots_[static_cast<std::size_t>((g - 1) * paramCount_ + k - 1)] = globalCount_;
    }
  }
}

// The descriptor carries the address of this object, so the object must neither move nor be
// destroyed while a copy of the descriptor is in use.
ModelDescriptor SharedParameterModel::Descriptor() const {
  ModelDescriptor global{.valueWith = &Value,
                         .context = this,
                         .entering = &Entering,
                         .name = &NameOf,
                         .ownUnits = model_.ownUnits,
                         .groupColumn = GROUP_COLUMN,
                         // As many parameters as the global vector has.
                         .guessSlots = std::max(MAX_PLATEAU_GUESSES, globalCount_ + 1)};
  // Set only when the one-group model has derivatives, since JacobianRow has no other source for
  // them.
  if (model_.HasDerivatives()) global.jacobianRow = &JacobianRow;
  return global;
}

bool SharedParameterModel::IsShared(int k) const { return shared_[Index(shared_.size(), k)]; }

int SharedParameterModel::SharedCount() const {
  return static_cast<int>(std::count(shared_.begin(), shared_.end(), true));
}

const std::string& SharedParameterModel::GroupName(int group) const {
  return groups_[Index(groups_.size(), group)];
}

int SharedParameterModel::Slot(int k, int group) const {
  // k needs its own check because the flat index alone would not catch it: k = paramCount_ + 1 in
  // group 1 would land on group 2's first entry. A bad group does leave the table and is caught by
  // Index.
  if (k < 1 || k > paramCount_) [[unlikely]]
    RangeFault(std::source_location::current());
  return slots_[Index(slots_.size(), static_cast<long>(group - 1) * paramCount_ + k)];
}

void SharedParameterModel::GroupVector(const ParamVector& global, int group,
                                       ParamVector& own) const {
  // Only slots 1 to paramCount_ are written, so callers pass a vector that is already zeroed.
  for (int k = 1; k <= paramCount_; ++k) own[k] = global[Slot(k, group)];
}

std::string SharedParameterModel::Name(int slot) const {
  // Slots past the global vector get the general parameter name instead of a range fault; slots
  // below 1 still fault in Index.
  if (slot > globalCount_) return ParameterName(slot);
  const int k = ownerParam_[Index(ownerParam_.size(), slot)];
  const int group = ownerGroup_[Index(ownerGroup_.size(), slot)];
  if (group == 0) return model_.Name(k);
  return model_.Name(k) + "[" + GroupName(group) + "]";
}

// Gives 0 until SetGroupPoints has been called.
int SharedParameterModel::FirstPoint(int group) const {
  return firstPoint_.empty() ? 0 : firstPoint_[Index(firstPoint_.size(), group)];
}

int SharedParameterModel::PointCount(int group) const {
  return pointCount_.empty() ? 0 : pointCount_[Index(pointCount_.size(), group)];
}

// The counts must be in group order, and the points must lie in the problem in that same order
// without gaps. Counts of 3 and 2 give first points 1 and 4.
void SharedParameterModel::SetGroupPoints(const std::vector<int>& counts) {
  if (counts.size() != groups_.size()) [[unlikely]]
    RangeFault(std::source_location::current());
  firstPoint_.clear();
  pointCount_ = counts;
  int first = 1;
  for (const int count : counts) {
    firstPoint_.push_back(first);
    first += count;
  }
}

int SharedParameterModel::GroupOf(const DataPoint& pt) const {
  const Extended g = pt[GROUP_COLUMN];
  // Written as a negated range so that NaN fails it too. It must precede the cast, as converting
  // an out-of-range value to int is undefined.
  if (!(g >= 1.0L && g <= static_cast<Extended>(groups_.size()))) [[unlikely]]
    RangeFault(std::source_location::current());
  return static_cast<int>(g);
}

// The point alone decides which group's parameters enter, so one call signature serves all groups.
Extended SharedParameterModel::Value(const void* context, ParamVector p, DataPoint pt) {
  const SharedParameterModel& self = Of(context);
  ParamVector own{};
  self.GroupVector(p, self.GroupOf(pt), own);
  return self.model_(own, pt);
}

int SharedParameterModel::Entering(const void* context, int paramCount) {
  return std::min(paramCount, Of(context).globalCount_);
}

std::string SharedParameterModel::NameOf(const void* context, int k) { return Of(context).Name(k); }

void SharedParameterModel::JacobianRow(const void* context, const ParamVector& p,
                                       const DataPoint& pt, int count, ParamVector& row) {
  const SharedParameterModel& self = Of(context);
  const int group = self.GroupOf(pt);
  ParamVector own{};
  self.GroupVector(p, group, own);
  ParamVector ownRow{};
  self.model_.JacobianRow(own, pt, self.paramCount_, ownRow);
  // A point's value does not depend on the other groups' own parameters, so their derivatives are
  // zero. Clearing first also removes whatever the row held before.
  for (int s = 1; s <= count; ++s) row[s] = 0.0L;
  for (int k = 1; k <= self.paramCount_; ++k) {
    // In the layout of 3 parameters with the second shared, a point of group 2 fills slots 2, 3
    // and 5, and slots 1 and 4 stay zero. Slots above `count` are dropped.
    const int s = self.Slot(k, group);
    if (s <= count) row[s] = ownRow[k];
  }
}

std::unique_ptr<SharedParameterModel> MakeSharedProblem(const SharedProblemRequest& request,
                                                        const std::vector<GroupPoints>& groups,
                                                        FitProblem& problem) {
  std::string error;
  const std::optional<std::vector<bool>> shared =
      ParseSharedList(request.sharedList, request.model, request.paramCount, error);
  if (!shared) Refuse(error);
  const long groupCount = static_cast<long>(groups.size());
  const int sharedCount = static_cast<int>(std::count(shared->begin(), shared->end(), true));
  const long globalCount = GlobalParamCount(request.paramCount, sharedCount, groupCount);
  // Refused here with the numbers spelled out, before the constructor would answer the same excess
  // with a range fault.
  if (globalCount > MAX_FITTED_PARAMS)
    Refuse("the global fit of " + std::to_string(groupCount) + " groups needs " +
           std::to_string(globalCount) + " parameters (" + std::to_string(sharedCount) +
           " shared, " + std::to_string(request.paramCount - sharedCount) +
           " per group); at most " + std::to_string(MAX_FITTED_PARAMS) + " can be fitted");
  std::size_t points = 0;
  std::vector<std::string> names;
  std::vector<int> counts;
  for (const GroupPoints& group : groups) {
    points += group.x.size();
    names.push_back(group.name);
    counts.push_back(static_cast<int>(group.x.size()));
  }
  // The total is tested before any point is stored, so the copying loop below stays within the
  // limit.
  if (points > static_cast<std::size_t>(MAX_POINTS))
    Refuse("the global fit takes at most " + std::to_string(MAX_POINTS) +
           " points: the groups hold " + std::to_string(points));

  auto global =
      std::make_unique<SharedParameterModel>(request.model, request.paramCount, *shared, names);
  global->SetGroupPoints(counts);
  // The model lives on the heap, so returning the unique_ptr leaves the address inside the
  // descriptor valid. The caller must keep the returned pointer for as long as it uses the
  // problem.
  problem.desc.model = global->Descriptor();
  problem.desc.columnCount = 2;
  problem.desc.paramCount = static_cast<std::uint8_t>(global->ParamCount());
  int n = 0;
  // Groups are copied one after another in the order of `counts`, which is what makes FirstPoint
  // and PointCount true.
  for (std::size_t g = 0; g < groups.size(); ++g) {
    for (std::size_t i = 0; i < groups[g].x.size(); ++i) {
      ++n;
      DataPoint& slot = problem.points.at(n);
      slot.at(1) = groups[g].x[i];
      slot.at(2) = groups[g].y[i];
      // Group numbers count from 1, as GroupOf expects.
      slot.at(GROUP_COLUMN) = static_cast<Extended>(g + 1);
    }
  }
  problem.desc.pointCount = static_cast<std::int16_t>(n);

  std::vector<std::string> sharedNames;
  for (int k = 1; k <= request.paramCount; ++k)
    if (global->IsShared(k)) sharedNames.push_back(request.model.Name(k));
  WriteLine(" shared " + Joined(sharedNames, ", ") + " over " + std::to_string(groupCount) +
            (groupCount == 1 ? " group, " : " groups, ") + std::to_string(global->ParamCount()) +
            (global->ParamCount() == 1 ? " parameter" : " parameters"));
  // The last point is first + count - 1: a group of 2 points starting at 4 is shown as 4 to 5.
  for (int g = 1; g <= global->Groups(); ++g)
    WriteLine(" group " + std::to_string(g) + " of " + std::to_string(groupCount) + ": " +
              Shown(global->GroupName(g)) + ", points " + std::to_string(global->FirstPoint(g)) +
              " to " + std::to_string(global->FirstPoint(g) + global->PointCount(g) - 1));
  std::vector<std::string> globalNames;
  for (int s = 1; s <= global->ParamCount(); ++s) globalNames.push_back(global->Name(s));
  WriteLine(" parameters " + Shown(Joined(globalNames, " ")));
  // Comes last because it needs the finished slot table and names. A refusal in it therefore
  // appears after the lines that list the groups and parameters.
  problem.guesses = GlobalGuesses(request, *global, groups);
  return global;
}

}  // namespace fit
