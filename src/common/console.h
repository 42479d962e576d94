// Console output. Each message is formatted into one buffer and written with one write, so
// the lines of agents served on different threads never interleave inside a message.
#pragma once

#include <cstddef>
#include <cstdint>

// printf-style message to standard output / standard error.
void consoleOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleErr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Silences both streams (for fuzzing and benchmarks, where the messages only cost time).
void setConsoleQuiet(bool quiet);
