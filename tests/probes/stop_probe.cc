// A small program that ends in the way its first argument names, so that
// tests can watch the stop sequence of a real process.
#include <signal.h>

#include <new>
#include <stdexcept>
#include <string>

#include "common/common.h"

namespace {

// Set by the "handlers" mode before RunError, since NewerHandler reinstalls it while the program
// is ending.
fit::ExitHandler previousHandler = nullptr;

void OlderHandler() { fit::WriteLine("older handler"); }

void NewerHandler() {
  fit::WriteLine("newer handler, exit code " + fit::FormatInteger(fit::ExitCode(), 0));
  fit::InstallExitHandler(previousHandler);
}

// Replaces the report line by its own, as the fit's handler does.
void SilencingHandler() {
  fit::WriteLine("silenced " + fit::FormatInteger(fit::ExitCode(), 0));
  fit::ClearErrorPlace();
}

// The store to a volatile keeps the compiler from dropping arithmetic whose result nothing else
// would need.
volatile long double sink;

}  // namespace

int main(int argc, char** argv) {
  fit::StartProgram();
  const std::string mode = fit::CommandLine(argc, argv).Argument(1);
  fit::WriteLine("start");
  if (mode == "handlers") {
    fit::InstallExitHandler(OlderHandler);
    previousHandler = fit::InstallExitHandler(NewerHandler);
    fit::RunError(106);
  } else if (mode == "silenced") {
    fit::InstallExitHandler(SilencingHandler);
    fit::RunError(205);
  } else if (mode == "stop") {
    fit::InstallExitHandler(OlderHandler);
    fit::StopProgram(3);
  } else if (mode == "lowbits") {
    // 300 does not fit in the eight status bits that wait hands to a parent; the low byte is 300 -
    // 256 = 44.
    fit::StopProgram(300);
  } else if (mode == "overflow" || mode == "invalid" || mode == "divide" || mode == "ln0") {
    // Volatile operands force the arithmetic to happen at run time instead of being folded by the
    // compiler. The product would be 1e8000, beyond the extended range, which ends near 1.2e4932.
    volatile long double big = 1e4000L;
    volatile long double zero = 0.0L;
    long double x = 0.0L;
    if (mode == "overflow") x = big * big;
    if (mode == "invalid") x = fit::Sqrt(zero - 1.0L);
    if (mode == "divide") x = 1.0L / zero;
    if (mode == "ln0") x = fit::Ln(zero);
    sink = x;
    fit::WriteLine(fit::FormatScientific(sink, 12));
  } else if (mode == "overflow-then-invalid") {
    volatile long double big = 1e4000L;
    long double inf = big * big;
    // Infinity minus infinity is a NaN, so the invalid operation comes after the overflow of the
    // line before.
    long double nan = inf - inf;
    fit::WriteLine(fit::FormatFixed(fit::Checked(nan), 8, 2));
  } else if (mode == "break") {
    fit::InstallExitHandler(SilencingHandler);
    ::raise(SIGINT);
    fit::Write("a line that is finished");
    fit::WriteLineEnd();
    fit::WriteLine("never written");
  } else if (mode == "lines") {
    for (int i = 1; i <= 20000; ++i) fit::WriteLine("line " + fit::FormatInteger(i, 6));
  } else if (mode == "throw") {
    throw std::runtime_error("nobody catches this");
  } else if (mode == "bad-alloc") {
    throw std::bad_alloc();
  } else if (mode == "range") {
    fit::OneBased<int, 3> a;
    // One past the three elements; the volatile hides the value from the compiler, which could
    // otherwise judge the index beforehand.
    volatile int i = 4;
    a[i] = 1;
  }
  // Reached by the modes that come back, such as "lines", and by a mode that matches no branch.
  fit::StopProgram(0);
}
