// curvecalc's reader and model on arbitrary file contents: every run either
// reads its points and tabulates them, each line ending normally or with an
// arithmetic fault of the model (205, 207), or ends through the stop
// sequence with a code of the input layer: 1 (data that end inside a point),
// 106 (an invalid token), 201 (a 513th point).
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "curvecalc/curvecalc.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

fit::calc::CalcPoints points;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fit::fuzz::Prepare();
  const std::string stem = fit::fuzz::ScratchPath("calc");
  fit::fuzz::WriteFile(stem + ".dat", std::string_view(reinterpret_cast<const char*>(data), size));

  std::int16_t count = -1;
  const std::optional<fit::Fault> fault =
      fit::CatchFault([&] { fit::calc::ReadCalcData(fit::StemOf(stem), points, count); });
  fit::fuzz::Settle();
  fit::fuzz::RequireEnd(fault, {1, 106, 201}, "ReadCalcData");
  if (fault) return 0;
  if (count < 0 || count > fit::MAX_POINTS) {
    std::fprintf(stderr, "ReadCalcData returned %d points\n", count);
    std::abort();
  }
  for (int i = 1; i <= count; ++i) {
    std::string line;
    const std::optional<fit::Fault> modelFault = fit::CatchFault([&] {
      const fit::Extended y = fit::calc::CalcModel(fit::calc::CALC_PARAMS, points[i]);
      line = fit::FormatFixed(points[i][1], 4, 1) + fit::FormatFixed(y, 6, 3);
    });
    fit::fuzz::Settle();
    fit::fuzz::RequireEnd(modelFault, {205, 207}, "CalcModel");
    if (line.find_first_of("infa") != std::string::npos) {
      std::fprintf(stderr, "a line shows no number: %s\n", line.c_str());
      std::abort();
    }
  }
  return 0;
}
