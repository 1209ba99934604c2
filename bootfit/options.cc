#include "options.h"

#include <string>

namespace fit {

const ProgramDescription& BootFitDescription() {
  static const ProgramDescription program = [] {
    ProgramDescription described{
        "bootfit",
        2,
        "usage: bootfit STEM R [--seed N] [--csv FILE] [--summary] [--quiet] [--plot FILE.svg]",
        {{"--seed", OptionKind::Value},
         {"--csv", OptionKind::File},
         {"--summary", OptionKind::Flag},
         {"--quiet", OptionKind::Flag},
         {"--plot", OptionKind::File},
         {"--check", OptionKind::Flag},
         {"--start", OptionKind::Value}},
        {
            "Fits the plateau model to STEM.dat from the guesses in STEM.cst, refits it on R",
            "bootstrap replicates of the data (0..32767) and reports every slot of the fit",
            "with its bootstrap spread.",
            "options, after STEM and R (a value follows as the next word or after '='):",
            "  --seed N         start the generator from N (0..4294967295, or $ and hex",
            "                   digits) instead of the time of day",
            "  --csv FILE       every fit as a table, the full-data fit as replicate 0,",
            "                   21 significant digits",
            "  --summary        after the summary: the seed used; per slot the full-data",
            "                   value, mean, standard deviation, 2.5 % and 97.5 %",
            "                   percentiles of the fitted replicates; their correlations",
            "  --quiet          leave out the console block of every replicate",
            "  --plot FILE.svg  a picture: data, fit, 95 % band, residuals, p1 against p2",
            "  --help, -h       this text (first argument only)",
            "  --version        the version (first argument only)",
            "files: reads STEM.cst and STEM.dat; writes boot.res, one line per replicate,",
            "  and the files of --csv and --plot, each whole or not at all (never",
            "  STEM.cst, STEM.dat or boot.res)",
            "environment: FIT_CLOCK=HH:MM:SS.hh fixes the clock; BOOTFIT_THREADS=N limits",
            "  the threads that fit the replicates (the output is the same)",
        }};
    for (const std::string& line : ExitStatusHelpLines()) described.helpLines.push_back(line);
    return described;
  }();
  return program;
}

BootFitRequest ReadBootFitOptions() {
  const ProgramDescription& program = BootFitDescription();
  BootFitRequest request;
  request.options = ReadProgramOptions(program);
  if (request.options.Has("--seed")) {
    const std::string text = request.options.Value("--seed");
    request.seed = ParseSeed(text);
    if (!request.seed) RefuseOption(program, "option --seed: bad value " + text);
  }
  request.quiet = request.options.Has("--quiet");
  request.check = request.options.Has(CHECK_OPTION);
  request.startFromData = StartFromData(program, request.options);
  request.keepFits = request.options.Has("--csv") || request.options.Has("--summary") ||
                     request.options.Has("--plot");
  if (request.check)
    ReportInputCheck(CheckInputFiles(CheckedProgram::BootFit, request.startFromData));
  return request;
}

ParamVector StartingGuesses(const BootFitRequest& request, FitProblem& problem) {
  if (request.startFromData) GuessStartFromData(problem);
  return problem.startValues;
}

void FinishBootFitOptions(const BootFitRequest& request, const FitProblem& problem,
                          const ReplicateStore& store, std::uint32_t seed,
                          const ParamVector& start) {
  (void)start;  // the guesses the full-data fit started from, for the options that show them
  if (request.options.Has("--summary")) WriteStatisticsSummary(store, seed);
  if (request.options.Has("--csv")) WriteReplicateTable(store, request.options.Value("--csv"));
  if (request.options.Has("--plot"))
    WriteBootFitPlot(store, problem, request.options.Value("--plot"));
}

}  // namespace fit
