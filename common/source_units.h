// The source units of the report line "Runtime error NNN at UUUU:LLLL.":
// every source file of the program folders with its number UUUU.
//
// The table is the one home of the numbers.  A place reached through a
// default std::source_location argument takes the unit of the caller's file
// from it at run time (UnitOf, stop.h); a named fault site (FaultSite,
// stop.h) takes its unit from it at compile time by the file's name
// (UnitNumber), so that a site cannot name a unit the table lacks.
#pragma once

#include <cstdint>
#include <string_view>

namespace fit {

// A source file that a place can name, with its number in the report line.
struct SourceUnit {
  std::uint16_t number;
  std::string_view file;  // relative to the top folder, e.g. "common/files.cc"
};

// The source units a place can name, each with its number in the report
// line.  The numbers are fixed: a unit keeps its number for good, and a new
// file takes the next free one at the end.  CONTRIBUTING.md lists the same
// table for reading the report line; a test checks that both agree and that
// every source file of the program folders is here.
inline constexpr SourceUnit SOURCE_UNITS[] = {
    {0x0001, "common/stop.cc"},
    {0x0002, "common/one_based.h"},
    {0x0003, "common/real.h"},
    {0x0004, "common/real.cc"},
    {0x0005, "common/files.cc"},
    {0x0006, "common/console.cc"},
    {0x0007, "common/fields.cc"},
    {0x0008, "common/command_line.cc"},
    {0x0009, "common/platform.cc"},
    {0x000A, "fitproblem/fit_problem.cc"},
    {0x000B, "fitproblem/plateau_model.h"},
    {0x000C, "fitproblem/plateau_model.cc"},
    {0x000D, "simplex/simplex.cc"},
    {0x000E, "simplex/search.h"},
    {0x000F, "curvefit/curvefit.cc"},
    {0x0010, "bootfit/bootstrap.cc"},
    {0x0011, "bootfit/bootfit.cc"},
    {0x0012, "curvecalc/curvecalc.cc"},
    {0x0013, "bootfit/parallel.cc"},
    {0x0014, "fitproblem/fit_problem.h"},
    {0x0015, "simplex/simplex.h"},
    {0x0016, "bootfit/bootfit.h"},
    {0x0017, "bootfit/main.cc"},
    {0x0018, "bootfit/parallel.h"},
    {0x0019, "common/clock.cc"},
    {0x001A, "common/clock.h"},
    {0x001B, "common/command_line.h"},
    {0x001C, "common/common.h"},
    {0x001D, "common/console.h"},
    {0x001E, "common/fields.h"},
    {0x001F, "common/files.h"},
    {0x0020, "common/platform.h"},
    {0x0021, "common/random.cc"},
    {0x0022, "common/random.h"},
    {0x0023, "common/stop.h"},
    {0x0024, "curvecalc/curvecalc.h"},
    {0x0025, "curvecalc/main.cc"},
    {0x0026, "curvefit/curvefit.h"},
    {0x0027, "curvefit/main.cc"},
    {0x0028, "common/number_syntax.cc"},
    {0x0029, "common/number_syntax.h"},
    {0x002A, "common/input_files.cc"},
    {0x002B, "common/input_files.h"},
    {0x002C, "bootfit/bootstrap.h"},
    {0x002D, "bootfit/options.cc"},
    {0x002E, "bootfit/options.h"},
    {0x002F, "bootfit/plot.cc"},
    {0x0030, "bootfit/statistics.cc"},
    {0x0031, "bootfit/statistics.h"},
    {0x0032, "options/option_file.cc"},
    {0x0033, "options/option_file.h"},
    {0x0034, "options/program_options.cc"},
    {0x0035, "options/program_options.h"},
    {0x0036, "picture/svg.cc"},
    {0x0037, "picture/svg.h"},
    {0x0038, "curvecalc/plot.cc"},
    {0x0039, "curvecalc/options.h"},
    {0x003A, "curvefit/options.cc"},
    {0x003B, "curvefit/options.h"},
    {0x003C, "picture/fit_plot.cc"},
    {0x003D, "picture/fit_plot.h"},
    {0x003E, "fitproblem/plateau_objective.cc"},
    {0x003F, "fitproblem/plateau_objective.h"},
    {0x0040, "simplex/search.cc"},
    {0x0041, "curvecalc/options.cc"},
    {0x0042, "curvefit/plot.cc"},
    {0x0043, "inference/quantiles.cc"},
    {0x0044, "inference/quantiles.h"},
    {0x0045, "inference/fit_inference.cc"},
    {0x0046, "inference/fit_inference.h"},
    {0x0047, "inference/resampling.cc"},
    {0x0048, "inference/resampling.h"},
    {0x0049, "inference/json_report.cc"},
    {0x004A, "inference/json_report.h"},
    {0x004B, "inference/summary_lines.cc"},
    {0x004C, "inference/summary_lines.h"},
    {0x004D, "bootfit/boot_inference.cc"},
    {0x004E, "bootfit/boot_inference.h"},
    {0x004F, "picture/number_text.cc"},
    {0x0050, "picture/number_text.h"},
    {0x0051, "picture/replicate_cloud.cc"},
    {0x0052, "picture/replicate_cloud.h"},
    {0x0053, "fitproblem/input_check.cc"},
    {0x0054, "fitproblem/input_check.h"},
    {0x0055, "fitproblem/starting_guesses.cc"},
    {0x0056, "fitproblem/starting_guesses.h"},
    {0x0057, "options/exit_status.cc"},
    {0x0058, "options/exit_status.h"},
    {0x0059, "common/temporary_file.cc"},
    {0x005A, "common/temporary_file.h"},
    {0x005B, "csvdata/csv_reader.cc"},
    {0x005C, "csvdata/csv_reader.h"},
    {0x005D, "csvdata/csv_data.cc"},
    {0x005E, "csvdata/csv_data.h"},
    {0x005F, "levmar/levmar.cc"},
    {0x0060, "levmar/levmar.h"},
    {0x0061, "levmar/linear_algebra.h"},
    {0x0062, "common/level.cc"},
    {0x0063, "common/level.h"},
    {0x0064, "models/formula.cc"},
    {0x0065, "models/formula.h"},
    {0x0066, "models/named_models.cc"},
    {0x0067, "models/named_models.h"},
    {0x0068, "models/decimal_power.h"},
    {0x0069, "common/source_units.h"},
    {0x006A, "inference/identifiability.cc"},
    {0x006B, "inference/identifiability.h"},
    {0x006C, "inference/replicate_classes.cc"},
    {0x006D, "inference/replicate_classes.h"},
    {0x006E, "datatable/data_options.cc"},
    {0x006F, "datatable/data_options.h"},
    {0x0070, "curvefit/groups.cc"},
    {0x0071, "curvefit/groups.h"},
    {0x0072, "models/model_descriptor.cc"},
    {0x0073, "models/model_descriptor.h"},
    {0x0074, "inference/minimiser.cc"},
    {0x0075, "inference/minimiser.h"},
    {0x0076, "models/model_choice.cc"},
    {0x0077, "models/model_choice.h"},
    {0x0078, "inference/derived.cc"},
    {0x0079, "inference/derived.h"},
    {0x007A, "inference/bands.cc"},
    {0x007B, "inference/bands.h"},
    {0x007C, "inference/guarded.h"},
    {0x007D, "fitproblem/weights.cc"},
    {0x007E, "fitproblem/weights.h"},
};

// The number of the unit of `file` (as the table spells it); a file that
// is not in the table does not compile.
consteval std::uint16_t UnitNumber(std::string_view file) {
  for (const SourceUnit& unit : SOURCE_UNITS)
    if (unit.file == file) return unit.number;
  throw "not a source unit";
}

}  // namespace fit
