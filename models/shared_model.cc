#include "models/shared_model.h"

#include <algorithm>
#include <cmath>

namespace fit {

namespace {

// The index of item i (from 1) of a vector of `size` items; a range fault
// when there is no such item.
std::size_t Index(std::size_t size, long i,
                  std::source_location where = std::source_location::current()) {
  if (i < 1 || i > static_cast<long>(size)) [[unlikely]]
    RangeFault(where);
  return static_cast<std::size_t>(i - 1);
}

const SharedParameterModel& Of(const void* context) {
  return *static_cast<const SharedParameterModel*>(context);
}

}  // namespace

long GlobalParamCount(int paramCount, int shared, long groups) {
  return shared + groups * static_cast<long>(paramCount - shared);
}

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

SharedParameterModel::SharedParameterModel(const ModelDescriptor& model, int paramCount,
                                           std::vector<bool> shared,
                                           std::vector<std::string> groupNames)
    : model_(model),
      paramCount_(paramCount),
      shared_(std::move(shared)),
      groups_(std::move(groupNames)) {
  const long groups = static_cast<long>(groups_.size());
  if (static_cast<int>(shared_.size()) != paramCount_ || groups < 1 ||
      GlobalParamCount(paramCount_, SharedCount(), groups) > MAX_FITTED_PARAMS) [[unlikely]]
    RangeFault(std::source_location::current());
  slots_.assign(static_cast<std::size_t>(groups * paramCount_), 0);
  for (int k = 1; k <= paramCount_; ++k) {
    if (IsShared(k)) {
      ++globalCount_;
      ownerParam_.push_back(k);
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

ModelDescriptor SharedParameterModel::Descriptor() const {
  ModelDescriptor global{.valueWith = &Value,
                         .context = this,
                         .entering = &Entering,
                         .name = &NameOf,
                         .ownUnits = model_.ownUnits};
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
  if (k < 1 || k > paramCount_) [[unlikely]]
    RangeFault(std::source_location::current());
  return slots_[Index(slots_.size(), static_cast<long>(group - 1) * paramCount_ + k)];
}

void SharedParameterModel::GroupVector(const ParamVector& global, int group,
                                       ParamVector& own) const {
  for (int k = 1; k <= paramCount_; ++k) own[k] = global[Slot(k, group)];
}

std::string SharedParameterModel::Name(int slot) const {
  if (slot > globalCount_) return ParameterName(slot);
  const int k = ownerParam_[Index(ownerParam_.size(), slot)];
  const int group = ownerGroup_[Index(ownerGroup_.size(), slot)];
  if (group == 0) return model_.Name(k);
  return model_.Name(k) + "[" + GroupName(group) + "]";
}

int SharedParameterModel::GroupOf(const DataPoint& pt) const {
  const Extended g = pt[GROUP_COLUMN];
  if (!(g >= 1.0L && g <= static_cast<Extended>(groups_.size()))) [[unlikely]]
    RangeFault(std::source_location::current());
  return static_cast<int>(g);
}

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
  for (int s = 1; s <= count; ++s) row[s] = 0.0L;
  for (int k = 1; k <= self.paramCount_; ++k) {
    const int s = self.Slot(k, group);
    if (s <= count) row[s] = ownRow[k];
  }
}

}  // namespace fit
