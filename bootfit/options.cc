#include "bootfit/options.h"

#include <string>

#include "bootfit/boot_inference.h"
#include "common/command_line.h"
#include "common/input_files.h"
#include "options/option_file.h"
#include "picture/fit_plot.h"

namespace fit {

const ProgramDescription& BootFitDescription() {
  static const ProgramDescription program = [] {
    ProgramDescription described{
        "bootfit",
        2,
        // The usage line of every refusal stays as it was; --help lists the
        // picture's texts.
        "usage: bootfit STEM R [--seed N] [--csv FILE] [--summary] [--quiet] [--plot FILE.svg]",
        {{"--seed", OptionKind::Value},
         {"--csv", OptionKind::File},
         {"--summary", OptionKind::Flag},
         {"--quiet", OptionKind::Flag},
         {"--plot", OptionKind::File},
         {"--level", OptionKind::Value},
         {"--json", OptionKind::File},
         {"--title", OptionKind::Value},
         {"--xlabel", OptionKind::Value},
         {"--ylabel", OptionKind::Value},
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
            "  --level P        the level of every interval and of the band, 0 < P < 1",
            "                   (0.95 by default); with --summary it adds the standard",
            "                   errors, the Wald, profile, percentile, basic, normal and",
            "                   BCa intervals, median, MAD and the diagnostics",
            "  --json FILE      the whole result as JSON (and, with --summary, the lines",
            "                   that --level adds)",
            "  --title TEXT     the picture's title (\"bootfit: STEM\" without it)",
            "  --xlabel TEXT    the label of the picture's x axis (x without it)",
            "  --ylabel TEXT    the label of the picture's y axis (y without it)",
            "  --check          read the input files as the run would and report every",
            "                   problem found (FILE:LINE:COLUMN), fit nothing; also in",
            "                   the place of R",
            "  --start auto     guesses of p1 and p2 from the data, not from STEM.cst",
            "  --help, -h       this text (first argument only)",
            "  --version        the version (first argument only)",
            "files: reads STEM.cst and STEM.dat; writes boot.res, one line per replicate,",
            "  and the files of --csv, --plot and --json, each whole or not at all (never",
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
  if (const std::optional<ConfidenceLevel> level = ReadLevelOption(program, request.options)) {
    request.level = *level;
    request.levelGiven = true;
  }
  request.quiet = request.options.Has("--quiet");
  request.check = request.options.Has(CHECK_OPTION);
  request.startFromData = StartFromData(program, request.options);
  request.keepFits = request.options.Has("--csv") || request.options.Has("--summary") ||
                     request.options.Has("--plot") || request.options.Has("--json");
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
                          const ParamVector& guesses, const ParamVector& spread) {
  const Options& options = request.options;
  const bool summary = options.Has("--summary");
  const bool json = options.Has("--json");
  if (summary) WriteStatisticsSummary(store, seed, request.level);
  // The inference lines come with --summary only when a newer option asks
  // for them, so that a run with --summary alone keeps its lines.
  const BootInferenceRequest inference{request.level, summary && (request.levelGiven || json),
                                       json};
  std::string document;
  if (inference.lines || inference.json)
    document = FinishBootInference(inference, store, problem, guesses, spread, seed);
  if (options.Has("--csv")) WriteReplicateTable(store, options.Value("--csv"));
  if (options.Has("--plot")) {
    const PictureText text{options.ValueOr("--title", "bootfit: " + StemArgument()),
                           options.ValueOr("--xlabel", "x"), options.ValueOr("--ylabel", "y")};
    WriteBootFitPlot(store, problem, spread, text, request.level, options.Value("--plot"));
  }
  if (json) {
    OptionFile file(options.Value("--json"));
    file.Write(document);
    file.Commit();
  }
}

}  // namespace fit
