// What waiting queue entries cost: each holds a sleeping scheduler thread until its time.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <fstream>
#include <string>

#include "src/command/scheduler.h"
#include "src/common/console.h"

namespace {

// A field of /proc/self/status, in its unit (kB for memory).
long statusField(const std::string& name) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) == 0) return std::strtol(line.c_str() + name.size() + 1, nullptr, 10);
  }
  return -1;
}

// Queues `range(0)` entries an hour ahead and reports the resident memory and threads they hold.
void waitingEntries(benchmark::State& state) {
  setConsoleQuiet(true);
  const auto entries = state.range(0);
  for (auto _ : state) {
    const long rssBefore = statusField("VmRSS");
    const long threadsBefore = statusField("Threads");
    const int64_t later = static_cast<int64_t>(std::time(nullptr)) + 3600;
    for (int64_t i = 0; i < entries; ++i) {
      if (StartScheduler(nullptr, i + 1, later) != 0) {
        state.SkipWithError("no more threads");
        return;
      }
    }
    state.counters["threads_held"] = static_cast<double>(statusField("Threads") - threadsBefore);
    state.counters["rss_kB_per_entry"] =
        static_cast<double>(statusField("VmRSS") - rssBefore) / static_cast<double>(entries);
  }
}
BENCHMARK(waitingEntries)->Arg(1000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
