// The prepared sum of squares of the plateau model, and the table of model
// values it shares across the replicate fits of one run.
//
// The objective of a vertex v with the plateau model, point by point, is
//     sum over k of (PlateauModel(v, point k) - y_k)^2
// where each model value takes the six steps of plateau_model.h.  Of these,
// step 1, a = exp(c * (-x)), depends on the point only through x, and with
// two or more parameters steps 2 and 3, K = exp(c * (-p1)) and B =
// exp(c * p2), depend on the vertex only through p1 and p2.  So:
//   - step 1 is formed once for every x with distinct bits: once per run
//     when the run's value table is there (it forms step 1 for the x values
//     of the full data set, which every replicate's are among), else once
//     per fit;
//   - K, B and K * B are formed once per evaluation;
//   - the model value is formed once per evaluation for every distinct x,
//     unless the run's value table already holds it for these bits of
//     (p1, p2) and x;
//   - the squared residuals are still added into the sum in point order.
// Equal operands through equal operations give equal bits, so the sum keeps
// every bit.  With one parameter, slot 2 of the vertex is the objective slot:
// the model's p2 is then the partial sum, so B and the model value are formed
// per point as the model forms them.  Why the faults stay those of the model,
// code and moment, is told beside the loops in plateau_objective.cc.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <source_location>

#include "fitproblem/fit_problem.h"

namespace fit {

// The distinct x values of a data set by their bits, numbered from 0 in the
// order in which they first appear, in an open hash.  (-0 and 0 have
// different bits and are kept apart.)  At most MAX_POINTS values.
class DistinctXValues {
 public:
  static constexpr std::uint16_t NONE = 0xFFFF;

  DistinctXValues();

  // The number of x, or NONE.
  std::uint16_t IndexOf(Extended x) const;

  // The number of x, the next one when x is new (`added` then true); a
  // value beyond MAX_POINTS is RunError 201.
  std::uint16_t Add(Extended x, bool& added);

  int Count() const { return count_; }

 private:
  static constexpr int SLOTS = 2 * MAX_POINTS;  // a power of two
  std::size_t SlotOf(std::uint64_t mantissa, std::uint16_t exponent) const;

  int count_ = 0;
  std::uint16_t slots_[SLOTS];  // number + 1, 0 when empty
  std::uint64_t mantissa_[MAX_POINTS];
  std::uint16_t exponent_[MAX_POINTS];
};

// Model values of the plateau model kept by the bits of (p1, p2) and of x,
// shared by the replicate fits of one run, on every thread (the plateau
// model's SharedModelValues).  x ranges over
// the distinct x values of the data set that every replicate is drawn from.
// Insert-only and bounded: at most `capacity` parameter vectors, each with
// room for a value at every distinct x, allocated once on construction (on
// huge pages where the system grants them; a page is made when first used).
// Only values whose evaluation passed its checkpoint are kept (finite, and
// made without raising a fault flag), so a value taken from the table stands
// for a computation that could not have faulted.  Entries and values are
// published through release stores and read through acquire loads: a reader
// never sees a half-written key or value; a reader that meets an entry being
// written goes without the table for that evaluation.  Step 1 of the model
// is formed here once for every distinct x.
class PlateauValueTable final : public SharedModelValues {
 private:
  struct Cell;  // one kept value and its state

 public:
  static constexpr int DEFAULT_CAPACITY = 4096;
  static constexpr std::uint16_t NO_INDEX = DistinctXValues::NONE;

  PlateauValueTable(const DataSet& points, int pointCount, int capacity = DEFAULT_CAPACITY);
  ~PlateauValueTable() override;
  PlateauValueTable(const PlateauValueTable&) = delete;
  PlateauValueTable& operator=(const PlateauValueTable&) = delete;

  // False when the memory could not be had: the table then keeps nothing.
  bool Available() const { return memory_ != nullptr; }

  // The index of x among the distinct x values, or NO_INDEX.
  std::uint16_t IndexOfX(Extended x) const { return distinct_.IndexOf(x); }

  // The number of distinct x values.
  int DistinctCount() const { return distinct_.Count(); }

  // Step 1, exp(c * (-x)), of the x of index `xIndex` into `a`, formed when
  // the table was made; false when forming it raised a fault flag or gave a
  // value that is not finite.  An index outside is RunError 201.
  bool ExpOfX(std::uint16_t xIndex, Extended& a) const;

  // The entry of (p1, p2): found, or (when `mayAdd`) made when there is
  // room; -1 when the table has none for it (not found, full, or being
  // written by another thread).
  int EntryOf(Extended p1, Extended p2, bool mayAdd);

  // The kept values of one entry, for the loops of one evaluation.  An x
  // index outside the table is RunError 201.
  class Row {
   public:
    // The kept value at x index `xIndex`, when there is one.
    bool Find(std::uint16_t xIndex, Extended& value,
              std::source_location where = std::source_location::current()) const;
    // Keeps `value` at `xIndex` unless one is kept already.
    void Keep(std::uint16_t xIndex, Extended value,
              std::source_location where = std::source_location::current()) const;

   private:
    friend class PlateauValueTable;
    Cell* cells_ = nullptr;
    int size_ = 0;
  };

  // The values of `entry`; an entry outside the table is RunError 201.
  Row RowOf(int entry, std::source_location where = std::source_location::current()) const;

  // The kept value of `entry` at x index `xIndex`, when there is one.
  bool Find(int entry, std::uint16_t xIndex, Extended& value) const {
    return RowOf(entry).Find(xIndex, value);
  }

  // Keeps `value` for `entry` at `xIndex` unless one is kept already.
  void Keep(int entry, std::uint16_t xIndex, Extended value) { RowOf(entry).Keep(xIndex, value); }

  // Entries made so far (at most the capacity).
  int EntriesUsed() const;

 private:
  // The states of a hash slot and of a kept value.
  static constexpr std::uint8_t EMPTY = 0;
  static constexpr std::uint8_t WRITING = 1;
  static constexpr std::uint8_t READY = 2;
  static constexpr std::uint8_t DEAD = 3;  // a slot claimed when the table was full

  // A kept value in the bytes of its extended real, its state in the last
  // byte of the 16: a look-up reads one place.
  struct alignas(16) Cell {
    unsigned char value[10];
    unsigned char unused[5];
    std::uint8_t state;  // atomic: EMPTY, WRITING or READY
  };
  static_assert(sizeof(Cell) == 16);

  struct Slot;  // one hash slot: state, key, entry
  std::size_t SlotOf(std::uint64_t hash, int probe) const;

  int capacity_ = 0;
  int slotCount_ = 0;                      // a power of two, twice the capacity
  mutable std::uint32_t entriesUsed_ = 0;  // atomic: entries claimed
  DistinctXValues distinct_;
  Extended expOfX_[MAX_POINTS];  // step 1 per distinct x
  bool expClean_[MAX_POINTS];    // ... formed without a fault, and finite
  // One block: the slots, then capacity x distinct cells, entry after entry.
  void* memory_ = nullptr;
  std::size_t memoryBytes_ = 0;
  Slot* slots_ = nullptr;
  Cell* cells_ = nullptr;
};

inline bool PlateauValueTable::Row::Find(std::uint16_t xIndex, Extended& value,
                                         std::source_location where) const {
  if (xIndex >= size_) [[unlikely]]
    RangeFault(where);
  Cell& cell = cells_[xIndex];
  if (std::atomic_ref<std::uint8_t>(cell.state).load(std::memory_order_acquire) != READY)
    return false;
  // A copy of the bytes, not a load and store through the x87 stack.
  std::memcpy(&value, cell.value, sizeof cell.value);
  return true;
}

inline void PlateauValueTable::Row::Keep(std::uint16_t xIndex, Extended value,
                                         std::source_location where) const {
  if (xIndex >= size_) [[unlikely]]
    RangeFault(where);
  Cell& cell = cells_[xIndex];
  std::atomic_ref<std::uint8_t> state(cell.state);
  std::uint8_t expected = EMPTY;
  if (!state.compare_exchange_strong(expected, WRITING, std::memory_order_relaxed)) return;
  std::memcpy(cell.value, &value, sizeof cell.value);
  state.store(READY, std::memory_order_release);
}

class PlateauSumOfSquares final : public PreparedSumOfSquares {
 public:
  // Takes step 1 per distinct x and the observed value per point of points
  // 1..pointCount, and `table` (may be nullptr) as the values shared with
  // the other fits of the run.  False when the fit must go point by point (a
  // step 1 that faults).
  bool Prepare(int columnCount, int paramCount, int pointCount, const DataSet& points,
               PlateauValueTable* table);

  void Evaluate(ParamVector& v) override;

 private:
  // Prepare with the shared table: false when an x is not the table's.
  bool PrepareFromTable(int columnCount, const DataSet& points);
  void EvaluateOneParameter(ParamVector& v);

  int n_ = 0;              // parameters fitted
  int pointCount_ = 0;     // 0..MAX_POINTS
  int distinctCount_ = 0;  // distinct x values among them
  PlateauValueTable* table_ = nullptr;
  bool stepOneClean_ = true;              // no step 1 of the table's faulted
  int evaluations_ = 0;                   // evaluations of this fit so far
  Extended expOfX_[MAX_POINTS];           // step 1 per distinct x
  Extended observed_[MAX_POINTS];         // column columnCount per point
  std::uint16_t distinctOf_[MAX_POINTS];  // per point: its distinct x
  std::uint16_t tableIndex_[MAX_POINTS];  // per distinct x: its index in table_, ascending
  Extended values_[MAX_POINTS];           // per evaluation: the model value per distinct x
  std::uint16_t fresh_[MAX_POINTS];       // distinct x values computed in this evaluation
};

}  // namespace fit
