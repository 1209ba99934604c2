#include "fitproblem/starting_guesses.h"

#include <algorithm>
#include <vector>

namespace fit {

namespace {

// log10 2: how far below its plateau the model lies at x = p2.
constexpr Extended LOG10_OF_2 = 0.301029995663981195213738894724493027L;

// One distinct x and the mean of its observed values.
struct Level {
  Extended x;
  Extended y;
};

// The distinct x values in increasing order with the mean y of each.
std::vector<Level> MeanLevels(const FitProblem& problem) {
  const int c = problem.desc.columnCount;
  std::vector<int> order;
  for (int i = 1; i <= problem.desc.pointCount; ++i) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return problem.points[a][1] < problem.points[b][1]; });
  std::vector<Level> levels;
  std::vector<int> counts;
  for (const int i : order) {
    const Extended x = problem.points[i][1];
    const Extended y = problem.points[i][c];
    if (levels.empty() || levels.back().x != x) {
      levels.push_back(Level{x, y});
      counts.push_back(1);
    } else {
      levels.back().y = Checked(levels.back().y + y);
      ++counts.back();
    }
  }
  for (std::size_t k = 0; k < levels.size(); ++k)
    levels[k].y = Checked(levels[k].y / static_cast<Extended>(counts[k]));
  return levels;
}

// `guess`, or for a guess of exactly 0 one hundredth of the span of column
// `column` of the points (0.01 when they all agree).
Extended NonZeroGuess(Extended guess, const FitProblem& problem, int column) {
  if (guess != 0.0L) return guess;
  Extended low = problem.points.at(1)[column];
  Extended high = low;
  for (int i = 2; i <= problem.desc.pointCount; ++i) {
    low = std::min(low, problem.points.at(i)[column]);
    high = std::max(high, problem.points.at(i)[column]);
  }
  const Extended span = Checked(high - low);
  return span > 0.0L ? Checked(span / 100.0L) : 0.01L;
}

}  // namespace

Extended PlateauLevelGuess(const FitProblem& problem) {
  Extended largest = problem.points.at(1)[problem.desc.columnCount];
  for (int i = 2; i <= problem.desc.pointCount; ++i)
    largest = std::max(largest, problem.points.at(i)[problem.desc.columnCount]);
  return largest;
}

Extended PlateauBendGuess(const FitProblem& problem, Extended level) {
  const std::vector<Level> levels = MeanLevels(problem);
  if (levels.front().y >= level) return levels.front().x;
  for (std::size_t k = 0; k + 1 < levels.size(); ++k) {
    const Level& below = levels[k];
    const Level& above = levels[k + 1];
    if (below.y < level && above.y >= level) {
      const Extended share = Checked((level - below.y) / (above.y - below.y));
      return Checked(below.x + share * (above.x - below.x));
    }
  }
  return levels.back().x;
}

void GuessStartFromData(FitProblem& problem) {
  if (problem.desc.paramCount < 1 || problem.desc.pointCount < 1) return;
  const Extended level = PlateauLevelGuess(problem);
  problem.guesses.at(1) = NonZeroGuess(level, problem, problem.desc.columnCount);
  if (problem.desc.paramCount >= 2) {
    const Extended bend = PlateauBendGuess(problem, Checked(level - LOG10_OF_2));
    problem.guesses.at(2) = NonZeroGuess(bend, problem, 1);
  }
}

}  // namespace fit
