#include "common/input_files.h"

#include "common/console.h"
#include "common/stop.h"

namespace fit {

std::string StemOf(const std::string& argument) { return argument.substr(0, MAX_STEM_LENGTH); }

void OpenInputOrRefuse(TextReader& reader, const std::string& name) {
  const bool opened = reader.Open(name, IoCheck::Tested);
  // Reading the code clears it, whatever the outcome.
  const int code = IoResult();
  if (!opened || code != 0) {
    WriteLine("file " + name + " cannot be opened");
    StopProgram(1);
  }
}

}  // namespace fit
