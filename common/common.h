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
//   command_line.h CommandArgument
//   random.h      randomSeed, NextRandom, SeedFromClock
//   clock.h       TimeOfDay, SecondsOfDay, ElapsedSeconds
#pragma once

#include "clock.h"
#include "command_line.h"
#include "console.h"
#include "fields.h"
#include "files.h"
#include "input_files.h"
#include "number_syntax.h"
#include "one_based.h"
#include "platform.h"
#include "random.h"
#include "real.h"
#include "stop.h"
