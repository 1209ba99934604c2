/*
 * Computes information criteria for one least-squares fit, tests two fits against each other by
 * their sums of squares, and words the outcome. The criteria and the test do not depend on each
 * other; PreferenceSentence takes a finished FTest. Both calculations return nullopt for input or
 * results they cannot use.
 */
#include "inference/model_comparison.h"

#include <cmath>
#include <numbers>

#include "inference/identifiability.h"
#include "inference/quantiles.h"

namespace fit {

namespace {

bool Finite(Extended x) { return std::isfinite(x); }

}  // namespace

std::optional<InformationCriteria> CriteriaOfFit(Extended sumOfSquares, int points,
                                                 int parameters) {
  const KeptArithmeticFlags kept;
  // Written as !(S > 0) so that a NaN is refused too; S = 0 would make the logarithm infinite.
  if (points < 1 || !(sumOfSquares > 0.0L) || !Finite(sumOfSquares)) return std::nullopt;
  const Extended n = static_cast<Extended>(points);
  const Extended k = static_cast<Extended>(parameters + 1);
  InformationCriteria criteria;
  criteria.logLikelihood =
      -n / 2.0L *
      (std::log(2.0L * std::numbers::pi_v<Extended>) + 1.0L - std::log(n) + std::log(sumOfSquares));
  criteria.aic = -2.0L * criteria.logLikelihood + 2.0L * k;
  // With 3 parameters k is 4: 6 points leave a divisor of 1, while 5 leave 0, so aicc stays empty
  // and the other criteria still stand.
  if (points - (parameters + 1) - 1 > 0)
    criteria.aicc = criteria.aic + 2.0L * k * (k + 1.0L) / (n - k - 1.0L);
  criteria.bic = -2.0L * criteria.logLikelihood + k * std::log(n);
  if (!Finite(criteria.logLikelihood) || !Finite(criteria.aic) || !Finite(criteria.bic) ||
      (criteria.aicc && !Finite(*criteria.aicc)))
    return std::nullopt;
  return criteria;
}

std::optional<FTest> ExtraSumOfSquaresTest(Extended smallerSum, int smallerFreedom,
                                           Extended largerSum, int largerFreedom) {
  const KeptArithmeticFlags kept;
  if (largerFreedom < 1 || smallerFreedom <= largerFreedom) return std::nullopt;
  if (!Finite(smallerSum) || !Finite(largerSum) || !(largerSum > 0.0L) || smallerSum < 0.0L)
    return std::nullopt;
  FTest test;
  test.numeratorFreedom = smallerFreedom - largerFreedom;
  test.denominatorFreedom = largerFreedom;
  // Sums of 20 on 8 degrees and 10 on 6 give (10 / 2) / (10 / 6) = 3.
  test.f = ((smallerSum - largerSum) / static_cast<Extended>(test.numeratorFreedom)) /
           (largerSum / static_cast<Extended>(test.denominatorFreedom));
  if (!Finite(test.f)) return std::nullopt;
  // A larger model that ended with the greater sum makes f negative, which gives p = 1 and not a
  // failure.
  test.p = FUpperTail(test.f, test.numeratorFreedom, test.denominatorFreedom);
  if (!Finite(test.p)) return std::nullopt;
  return test;
}

std::string PreferenceSentence(const FTest& test, const ConfidenceLevel& level,
                               const std::string& smaller, const std::string& larger) {
  const std::string percent = LevelPercent(level.level);
  // At level 0.95 p must lie below 0.05; a NaN p would fall through to the second sentence.
  if (test.p < 1.0L - level.level)
    return "at the " + percent + " level the data prefer the " + larger + " model: p below " +
           LevelPercent(1.0L - level.level) + " rejects the " + smaller + " model";
  return "at the " + percent + " level the data do not reject the " + smaller + " model: the " +
         larger + " model does not fit significantly better";
}

}  // namespace fit
