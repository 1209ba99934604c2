// What the fuzz targets share: a scratch folder for the files the readers
// open, the console sent nowhere, and the command line set to a stem.
//
// Every input runs inside CatchFault: a RunError or StopProgram comes back as
// a Fault instead of ending the process, which is how a target sees that the
// run ended through the stop sequence, and with which code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/common.h"

namespace fit::fuzz {

// Once per process: the console goes to /dev/null, a scratch folder is made.
void Prepare();

// The scratch folder's path followed by "/" and `name`.
std::string ScratchPath(const std::string& name);

// Writes `bytes` as the whole file `path`.
void WriteFile(const std::string& path, std::string_view bytes);

// Clears what a fault leaves behind: the pending file code, the flags.
void Settle();

// Aborts (a finding) unless the run ended normally or with one of `codes`.
void RequireEnd(const std::optional<Fault>& fault, std::initializer_list<int> codes,
                const char* what);

}  // namespace fit::fuzz
