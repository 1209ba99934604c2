// The prepared sum of squares of the plateau model, and the table of model
// values it shares across the replicate fits of one run.
//
// The objective of a vertex v with the plateau model, point by point, is
//     sum over k of (PlateauModel(v, point k) - y_k)^2
// where each model value takes the six steps of plateau_model.h.  Of these,
// step 1, a = exp(c * (-x)), depends on the point only through x, and with
// two or more parameters steps 2 and 3, K = exp(c * (-p1)) and B =
// exp(c * p2), depend on the vertex only through p1 and p2.  So:
//   - step 1 is formed once per fit, for every x with distinct bits;
//   - K, B and K * B are formed once per evaluation;
//   - the model value is formed once per evaluation for every distinct x,
//     in the order in which the x values first appear, unless the run's
//     value table already holds it for these bits of (p1, p2) and x;
//   - the squared residuals are still added into the sum in point order.
// Equal operands through equal operations give equal bits, so the sum keeps
// every bit.  With one parameter, slot 2 of the vertex is the objective slot:
// the model's p2 is then the partial sum, so B and the model value are formed
// per point as the model forms them.  Why the faults stay those of the model,
// code and moment, is told beside the loops in plateau_objective.cc.
#pragma once

#include <cstddef>
#include <cstdint>
#include <source_location>

#include "fit_problem.h"

namespace fit {

// Model values of the plateau model kept by the bits of (p1, p2) and of x,
// shared by the replicate fits of one run, on every thread (the plateau
// model's SharedModelValues).  x ranges over
// the distinct x values of the data set that every replicate is drawn from.
// Insert-only and bounded: at most `capacity` parameter vectors, each with
// room for a value at every distinct x, allocated once on construction.
// Only values whose evaluation passed its checkpoint are kept (finite, and
// made without raising a fault flag), so a value taken from the table stands
// for a computation that could not have faulted.  Entries and values are
// published through release stores and read through acquire loads: a reader
// never sees a half-written key or value; a reader that meets an entry being
// written goes without the table for that evaluation.
class PlateauValueTable final : public SharedModelValues {
 public:
  static constexpr int DEFAULT_CAPACITY = 4096;
  static constexpr std::uint16_t NO_INDEX = 0xFFFF;

  PlateauValueTable(const DataSet& points, int pointCount, int capacity = DEFAULT_CAPACITY);
  ~PlateauValueTable() override;
  PlateauValueTable(const PlateauValueTable&) = delete;
  PlateauValueTable& operator=(const PlateauValueTable&) = delete;

  // False when the memory could not be had: the table then keeps nothing.
  bool Available() const { return memory_ != nullptr; }

  // The index of x among the distinct x values, or NO_INDEX.
  std::uint16_t IndexOfX(Extended x) const;

  // The entry of (p1, p2): found, or (when `mayAdd`) made when there is
  // room; -1 when the table has none for it (not found, full, or being
  // written by another thread).
  int EntryOf(Extended p1, Extended p2, bool mayAdd);

  // The kept value of `entry` at x index `xIndex`, when there is one.
  bool Find(int entry, std::uint16_t xIndex, Extended& value) const;

  // Keeps `value` for `entry` at `xIndex` unless one is kept already.
  void Keep(int entry, std::uint16_t xIndex, Extended value);

  // Entries made so far (at most the capacity).
  int EntriesUsed() const;

 private:
  struct Slot;  // one hash slot: state, key, entry
  // The place of a value; an entry or index outside the table is RunError 201.
  std::size_t CellOf(int entry, std::uint16_t xIndex,
                     std::source_location where = std::source_location::current()) const;
  std::size_t SlotOf(std::uint64_t hash, int probe) const;

  int distinctCount_ = 0;
  int capacity_ = 0;
  int slotCount_ = 0;                      // a power of two, twice the capacity
  mutable std::uint32_t entriesUsed_ = 0;  // atomic: entries claimed
  // The distinct x values by bits, in an open hash of XHASH slots.
  static constexpr int XHASH = 2048;
  std::uint16_t xHash_[XHASH];  // index + 1, 0 when empty
  std::uint64_t xMantissa_[MAX_POINTS];
  std::uint16_t xExponent_[MAX_POINTS];
  // One block: the slots, then capacity x distinct values, then as many
  // ready states; untouched pages cost no memory.
  void* memory_ = nullptr;
  Slot* slots_ = nullptr;
  Extended* values_ = nullptr;
  std::uint8_t* ready_ = nullptr;
};

class PlateauSumOfSquares final : public PreparedSumOfSquares {
 public:
  // Takes step 1 per distinct x and the observed value per point of points
  // 1..pointCount, and `table` (may be nullptr) as the values shared with
  // the other fits of the run.  False when the fit must go point by point.
  bool Prepare(int columnCount, int paramCount, int pointCount, const DataSet& points,
               PlateauValueTable* table);

  void Evaluate(ParamVector& v) override;

 private:
  void EvaluateOneParameter(ParamVector& v);

  int n_ = 0;              // parameters fitted
  int pointCount_ = 0;     // 0..MAX_POINTS
  int distinctCount_ = 0;  // distinct x values among them
  PlateauValueTable* table_ = nullptr;
  int evaluations_ = 0;                   // evaluations of this fit so far
  Extended expOfX_[MAX_POINTS];           // step 1 per distinct x
  Extended observed_[MAX_POINTS];         // column columnCount per point
  std::uint16_t distinctOf_[MAX_POINTS];  // per point: its distinct x
  std::uint16_t tableIndex_[MAX_POINTS];  // per distinct x: its index in table_
  Extended values_[MAX_POINTS];           // per evaluation: the model value per distinct x
  std::uint16_t fresh_[MAX_POINTS];       // distinct x values computed in this evaluation
};

}  // namespace fit
