#include "fitproblem/plateau_objective.h"

#include <atomic>
#include <cstring>

#include "common/platform.h"
#include "fitproblem/plateau_model.h"

namespace fit {

namespace {

// The 80 bits of an extended real: the significand, then sign and exponent.
struct Bits {
  std::uint64_t mantissa = 0;
  std::uint16_t exponent = 0;
  bool operator==(const Bits&) const = default;
};

Bits BitsOf(Extended x) {
  static_assert(sizeof(Extended) >= 10);
  Bits bits;
  unsigned char bytes[sizeof(Extended)];
  std::memcpy(bytes, &x, sizeof bytes);
  std::memcpy(&bits.mantissa, bytes, 8);
  std::memcpy(&bits.exponent, bytes + 8, 2);
  return bits;
}

std::uint64_t Mix(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdULL;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ULL;
  h ^= h >> 33;
  return h;
}

std::uint64_t HashOf(Bits b) {
  return Mix(b.mantissa ^ (std::uint64_t{b.exponent} << 48) ^ b.exponent);
}

// A fit adds entries to the table only in its first evaluations: the
// starting simplex and the first moves, which replicate fits started from
// the same full-data fit share.  Later vertices depend on the replicate's
// own points and seldom come again; keeping them would only fill the table.
// (Chosen on the benchmark problem: 40 left 6 % fewer logarithms than no
// limit; any choice keeps every bit.)
constexpr int NEW_ENTRY_EVALUATIONS = 40;

// The most entries a table can be asked for (the sizes below stay far from
// overflowing).
constexpr int MAX_CAPACITY = 1 << 24;

// Linear probes before a lookup gives up.
constexpr int MAX_PROBES = 32;

}  // namespace

DistinctXValues::DistinctXValues() { std::memset(slots_, 0, sizeof slots_); }

std::size_t DistinctXValues::SlotOf(std::uint64_t mantissa, std::uint16_t exponent) const {
  return HashOf(Bits{mantissa, exponent}) & (SLOTS - 1);
}

std::uint16_t DistinctXValues::IndexOf(Extended x) const {
  const Bits bits = BitsOf(x);
  for (std::size_t h = SlotOf(bits.mantissa, bits.exponent); slots_[h] != 0;
       h = (h + 1) & (SLOTS - 1)) {
    const int i = slots_[h] - 1;
    if (mantissa_[i] == bits.mantissa && exponent_[i] == bits.exponent)
      return static_cast<std::uint16_t>(i);
  }
  return NONE;
}

std::uint16_t DistinctXValues::Add(Extended x, bool& added) {
  const Bits bits = BitsOf(x);
  std::size_t h = SlotOf(bits.mantissa, bits.exponent);
  for (; slots_[h] != 0; h = (h + 1) & (SLOTS - 1)) {
    const int i = slots_[h] - 1;
    if (mantissa_[i] == bits.mantissa && exponent_[i] == bits.exponent) {
      added = false;
      return static_cast<std::uint16_t>(i);
    }
  }
  if (count_ >= MAX_POINTS) [[unlikely]]
    RangeFault(std::source_location::current());
  mantissa_[count_] = bits.mantissa;
  exponent_[count_] = bits.exponent;
  slots_[h] = static_cast<std::uint16_t>(++count_);
  added = true;
  return static_cast<std::uint16_t>(count_ - 1);
}

struct PlateauValueTable::Slot {
  Bits p1;
  Bits p2;
  std::uint32_t entry;
  std::uint8_t state;  // atomic: EMPTY, WRITING, READY or DEAD
};

PlateauValueTable::PlateauValueTable(const DataSet& points, int pointCount, int capacity) {
  const int count = pointCount < 0 ? 0 : (pointCount > MAX_POINTS ? MAX_POINTS : pointCount);
  // Step 1 for every distinct x, each with the flags of the run put aside
  // and its own checked as the model's checkpoint would check them (see
  // Prepare below): the same operand through the same operations as in a
  // fit, so the same bits and the same flags.
  const ArithmeticFlags before = SaveArithmeticFlags();
  for (int k = 1; k <= count; ++k) {
    bool added = false;
    const std::uint16_t i = distinct_.Add(points[k][1], added);
    if (!added) continue;
    ClearArithmeticFaults();
    expOfX_[i] = PlateauExpOfX(points[k][1]);
    expClean_[i] = std::isfinite(expOfX_[i]) && PendingArithmeticFault() == 0;
  }
  RestoreArithmeticFlags(before);
  const int distinctCount = distinct_.Count();
  if (capacity < 1 || distinctCount == 0) return;
  capacity_ = capacity < MAX_CAPACITY ? capacity : MAX_CAPACITY;
  slotCount_ = 1;
  while (slotCount_ < 2 * capacity_) slotCount_ *= 2;
  const std::size_t cells = static_cast<std::size_t>(capacity_) * distinctCount;
  const std::size_t slotBytes = sizeof(Slot) * static_cast<std::size_t>(slotCount_);
  static_assert(alignof(Slot) <= alignof(Cell));
  const std::size_t cellStart = (slotBytes + alignof(Cell) - 1) / alignof(Cell) * alignof(Cell);
  // Zeroed (EMPTY everywhere), and the pages that no entry reaches are never
  // made.
  memoryBytes_ = cellStart + sizeof(Cell) * cells;
  memory_ = MapTableMemory(memoryBytes_);
  if (memory_ == nullptr) return;
  auto* base = static_cast<unsigned char*>(memory_);
  slots_ = reinterpret_cast<Slot*>(base);
  cells_ = reinterpret_cast<Cell*>(base + cellStart);
}

PlateauValueTable::~PlateauValueTable() { UnmapTableMemory(memory_, memoryBytes_); }

bool PlateauValueTable::ExpOfX(std::uint16_t xIndex, Extended& a) const {
  if (xIndex >= distinct_.Count()) [[unlikely]]
    RangeFault(std::source_location::current());
  a = expOfX_[xIndex];
  return expClean_[xIndex];
}

std::size_t PlateauValueTable::SlotOf(std::uint64_t hash, int probe) const {
  return (hash + static_cast<std::uint64_t>(probe)) & static_cast<std::uint64_t>(slotCount_ - 1);
}

int PlateauValueTable::EntryOf(Extended p1, Extended p2, bool mayAdd) {
  if (!Available()) return -1;
  const Bits b1 = BitsOf(p1), b2 = BitsOf(p2);
  const std::uint64_t hash = Mix(HashOf(b1) ^ (HashOf(b2) * 0x9e3779b97f4a7c15ULL));
  for (int probe = 0; probe < MAX_PROBES; ++probe) {
    Slot& slot = slots_[SlotOf(hash, probe)];
    std::atomic_ref<std::uint8_t> state(slot.state);
    std::uint8_t seen = state.load(std::memory_order_acquire);
    if (seen == EMPTY) {
      if (!mayAdd) return -1;
      if (std::atomic_ref<std::uint32_t>(entriesUsed_).load(std::memory_order_relaxed) >=
          static_cast<std::uint32_t>(capacity_))
        return -1;  // full: no new entries
      if (!state.compare_exchange_strong(seen, WRITING, std::memory_order_acquire)) {
        if (seen == WRITING) return -1;
        if (seen == READY && slot.p1 == b1 && slot.p2 == b2) return static_cast<int>(slot.entry);
        continue;
      }
      const std::uint32_t entry =
          std::atomic_ref<std::uint32_t>(entriesUsed_).fetch_add(1, std::memory_order_relaxed);
      if (entry >= static_cast<std::uint32_t>(capacity_)) {
        state.store(DEAD, std::memory_order_release);
        return -1;
      }
      slot.p1 = b1;
      slot.p2 = b2;
      slot.entry = entry;
      state.store(READY, std::memory_order_release);
      return static_cast<int>(entry);
    }
    if (seen == WRITING) return -1;
    if (seen == READY && slot.p1 == b1 && slot.p2 == b2) return static_cast<int>(slot.entry);
  }
  return -1;
}

PlateauValueTable::Row PlateauValueTable::RowOf(int entry, std::source_location where) const {
  if (entry < 0 || entry >= capacity_) [[unlikely]]
    RangeFault(where);
  Row row;
  row.size_ = distinct_.Count();
  row.cells_ = cells_ + static_cast<std::size_t>(entry) * static_cast<std::size_t>(row.size_);
  return row;
}

int PlateauValueTable::EntriesUsed() const {
  const std::uint32_t used =
      std::atomic_ref<std::uint32_t>(entriesUsed_).load(std::memory_order_relaxed);
  return used < static_cast<std::uint32_t>(capacity_) ? static_cast<int>(used) : capacity_;
}

bool PlateauSumOfSquares::Prepare(int columnCount, int paramCount, int pointCount,
                                  const DataSet& points, PlateauValueTable* table) {
  // Outside these counts the point-by-point loop meets its index fault (or
  // reads the objective slot as p1) where it arises.
  if (columnCount < 1 || columnCount > MAX_COLUMNS || paramCount < 1 ||
      paramCount > MAX_FITTED_PARAMS || pointCount > MAX_POINTS)
    return false;
  n_ = paramCount;
  evaluations_ = 0;
  pointCount_ = pointCount > 0 ? pointCount : 0;
  table_ = n_ >= 2 && table != nullptr && table->Available() ? table : nullptr;
  if (table_ != nullptr && PrepareFromTable(columnCount, points)) return stepOneClean_;
  table_ = nullptr;
  // The distinct x values by bits, in the order they first appear.
  DistinctXValues distinct;
  // Step 1 is formed here with the flags of the fit put aside, and checked
  // as the model's checkpoint would check it: a fault flag raised (an
  // overflow of c * (-x) gives an exponential of exactly 0, which looks
  // harmless) or a value that is not finite leaves the fit to the
  // point-by-point loop, where the fault then arises in the first
  // evaluation, as it always did.
  const ArithmeticFlags before = SaveArithmeticFlags();
  ClearArithmeticFaults();
  bool finite = true;
  for (int k = 1; k <= pointCount_; ++k) {
    const Extended x = points[k][1];
    bool added = false;
    const std::uint16_t index = distinct.Add(x, added);
    if (added) {
      expOfX_[index] = PlateauExpOfX(x);
      finite = finite && std::isfinite(expOfX_[index]);
    }
    distinctOf_[k - 1] = index;
    observed_[k - 1] = points[k][columnCount];
  }
  distinctCount_ = distinct.Count();
  const bool clean = finite && PendingArithmeticFault() == 0;
  RestoreArithmeticFlags(before);
  return clean;
}

bool PlateauSumOfSquares::PrepareFromTable(int columnCount, const DataSet& points) {
  // Every x must be one of the table's (else the fit goes without it).
  for (int k = 1; k <= pointCount_; ++k) {
    distinctOf_[k - 1] = table_->IndexOfX(points[k][1]);
    if (distinctOf_[k - 1] == PlateauValueTable::NO_INDEX) return false;
  }
  // The fit's distinct x values are the table's that occur among its
  // points, numbered in the table's order, so that the look-ups of an
  // evaluation walk an entry's values upwards.  The order in which the
  // values of an evaluation are formed changes no bit and no fault: each is
  // formed on its own operands, the flags are sticky, and the sum still
  // runs in point order.  Step 1 is the table's, formed once for the run
  // with the same operand and operations as here; the fit goes point by
  // point when any of its x values faulted there, as when it is formed here.
  std::uint16_t numberOf[MAX_POINTS];  // per table index: the fit's number, or NO_INDEX
  const int tableCount = table_->DistinctCount();
  for (int t = 0; t < tableCount; ++t) numberOf[t] = PlateauValueTable::NO_INDEX;
  for (int i = 0; i < pointCount_; ++i) numberOf[distinctOf_[i]] = 0;
  distinctCount_ = 0;
  stepOneClean_ = true;
  for (int t = 0; t < tableCount; ++t) {
    if (numberOf[t] == PlateauValueTable::NO_INDEX) continue;
    const auto index = static_cast<std::uint16_t>(t);
    numberOf[t] = static_cast<std::uint16_t>(distinctCount_);
    tableIndex_[distinctCount_] = index;
    if (!table_->ExpOfX(index, expOfX_[distinctCount_])) stepOneClean_ = false;
    ++distinctCount_;
  }
  for (int i = 0; i < pointCount_; ++i) {
    distinctOf_[i] = numberOf[distinctOf_[i]];
    observed_[i] = points[i + 1][columnCount];
  }
  return true;
}

void PlateauSumOfSquares::Evaluate(ParamVector& v) {
  if (pointCount_ == 0) {
    // The model is never called, so nothing of it is formed.
    v[n_ + 1] = Checked(0.0L);
    return;
  }
  if (n_ < 2) {
    EvaluateOneParameter(v);
    return;
  }
  // The faults stay those of the model point by point, at the same
  // evaluation with the same code.  No step can divide by zero, so the code
  // is 205 when an overflow flag is up and 207 otherwise.  The flags at the
  // end are the same set: every step is made on the same operands, step 1
  // raised none (Prepare), and a value taken from the table stands for a
  // computation that raised none.  The sum has the same bits.  The only
  // earlier stop is a logarithm whose argument s = a * (K * B) + K is not
  // positive:
  //   - K = 0 (an underflow, or c * (-p1) overflowed): K * B is 0, or NaN
  //     with B overflowed; either way s fails at the first point, with the
  //     flags of K, B and K * B pending on both paths (and the table holds
  //     nothing for such a vector: its evaluations never pass);
  //   - K > 0 and K * B finite: every s is at least K, so none fails;
  //   - K * B overflowed: its flag is up on both paths, so whatever the
  //     residuals of earlier points added, the code is 205.
  const int nv = n_ + 1;
  const Extended k = PlateauExpOfLevel(v[1]);
  const Extended kb = k * PlateauExpOfBend(v[2]);
  // The count stops at the limit, so that a fit of any length cannot make it overflow.
  const bool mayAdd = evaluations_ < NEW_ENTRY_EVALUATIONS;
  if (mayAdd) ++evaluations_;
  const int entry = table_ != nullptr ? table_->EntryOf(v[1], v[2], mayAdd) : -1;
  int freshCount = 0;
  PlateauValueTable::Row row;
  // The model values first, then the residuals in point order.  (Step 6
  // divides by c, never 0, and its operand is finite or infinite, never
  // NaN: it raises no flag, so it may follow each logarithm at once.)
  if (entry < 0) {
    for (int d = 0; d < distinctCount_; ++d)
      values_[d] = PlateauFromLog(Ln(PlateauLogArgument(expOfX_[d], kb, k)));
  } else {
    row = table_->RowOf(entry);
    for (int d = 0; d < distinctCount_; ++d) {
      if (row.Find(tableIndex_[d], values_[d])) continue;
      values_[d] = PlateauFromLog(Ln(PlateauLogArgument(expOfX_[d], kb, k)));
      fresh_[freshCount++] = static_cast<std::uint16_t>(d);
    }
  }
  Extended sum = 0.0L;
  for (int i = 0; i < pointCount_; ++i) {
    const Extended d = values_[distinctOf_[i]] - observed_[i];
    sum = sum + d * d;
  }
  v[nv] = Checked(sum);
  // The checkpoint passed: no step of this evaluation raised a fault flag
  // (they are sticky), and every value is finite (else the sum would not
  // be), so the new values may be kept.
  for (int f = 0; f < freshCount; ++f) row.Keep(tableIndex_[fresh_[f]], values_[fresh_[f]]);
}

void PlateauSumOfSquares::EvaluateOneParameter(ParamVector& v) {
  // The model's p2 is the partial sum: B, and the model value, per point.
  // Each point takes the model's steps in the model's order (K formed once
  // is the same K every point forms), so the flags at every logarithm and
  // at the end are those of the model point by point.
  Extended sum = 0.0L;
  const Extended k = PlateauExpOfLevel(v[1]);
  for (int i = 0; i < pointCount_; ++i) {
    const Extended a = expOfX_[distinctOf_[i]];
    const Extended d = PlateauFromProduct(a, k * PlateauExpOfBend(sum), k) - observed_[i];
    sum = sum + d * d;
  }
  v[2] = Checked(sum);
}

}  // namespace fit
