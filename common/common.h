// The shared conventions of the suite, one header each:
//   stop.h        StopProgram, RunError, final handlers, CatchFault
//   platform.h    StartProgram, the break key
//   real.h        Extended, Exp/Ln/Sqrt, CheckArithmetic, Checked
//   one_based.h   OneBased<T, N> arrays indexed from 1, Narrow
//   fields.h      the five number fields and LINE_END
//   console.h     Write, WriteLineEnd, WriteLine
//   files.h       TextReader (number tokens), TextWriter, DeleteFile, IoResult
//   input_files.h the stem, MAX_POINTS, opening an input file or refusing it
//   number_syntax.h the integer and real syntaxes, ParseInteger
//   command_line.h CommandLine, the words of main's argv
//   random.h      Random: the generator, NextRandom, SeedFromClock
//   clock.h       TimeOfDay, SecondsOfDay, ElapsedSeconds
#pragma once

#include "common/clock.h"
#include "common/command_line.h"
#include "common/console.h"
#include "common/fields.h"
#include "common/files.h"
#include "common/input_files.h"
#include "common/number_syntax.h"
#include "common/one_based.h"
#include "common/platform.h"
#include "common/random.h"
#include "common/real.h"
#include "common/stop.h"
