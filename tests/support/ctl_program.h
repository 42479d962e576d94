// phd-ctl (PHD_CTL_PATH) run to its end in a directory, with its output in ctl.out and ctl.err
// there.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "support/program_files.h"

struct CtlRun {
  std::optional<int> status;  // empty when it did not exit by itself within 20 seconds
  std::string out;
  std::string err;
};

inline CtlRun runCtl(const std::string& directory, const std::vector<std::string>& arguments) {
  ProgramWithFiles program(PHD_CTL_PATH, arguments, directory, "ctl");
  const std::optional<int> status = program.waitForExit(std::chrono::seconds(20));
  return {status, program.output(), program.errors()};
}
