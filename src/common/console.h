// Console output. Each message is formatted into one buffer and written whole, so the lines of
// agents served on different threads never interleave inside a message.
//
// By default a message is written before the call returns. Once startConsoleWriter() has run,
// messages go to a queue in memory instead, and one writer thread writes them in order in large
// pieces: agents served at once then never wait for each other's writes, nor for a console that
// is read slowly, nor for each other to queue. When CONSOLE_QUEUE_LIMIT bytes are waiting (a
// message takes 8 to 15 bytes more than its text), further messages are dropped and counted,
// and the count is written once the writer catches up. A stream whose reader has gone (a closed
// pipe) is not written again; its messages are dropped and counted as well.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

// printf-style message to standard output / standard error.
void consoleOut(const char* format, ...) __attribute__((format(printf, 1, 2)));
void consoleErr(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A message already written out, to standard output as it is (no formatting to pay for).
void consoleOutText(std::string_view text);

inline constexpr size_t CONSOLE_QUEUE_LIMIT = 4u << 20;
// The writer's pause after each write, so that messages are written in batches.
inline constexpr std::chrono::milliseconds CONSOLE_WRITE_PAUSE{1};

// Starts the writer thread (once; later calls do nothing). 0, or -1 when no thread could be
// started, in which case messages keep being written directly.
int startConsoleWriter();

// Returns once every message given so far has been written (at once without the writer).
void flushConsole();

// The same, but gives up after `limit`: a console nobody reads (a full pipe) must not keep a
// stopping process alive. False when messages were still waiting at the limit.
bool flushConsoleWithin(std::chrono::milliseconds limit);

// How much the manager writes: everything (full); on standard output only the one-line
// summaries of consoleBrief, so no hex dumps nor report texts (brief); standard error only (errors).
enum class ConsoleLevel { full, brief, errors };
void setConsoleLevel(ConsoleLevel level);
// True at the full level: messages that only it writes need not be formatted otherwise.
bool consoleLevelIsFull();

// A one-line summary of an event (an association, a stored report) to standard output, written
// at the brief level only: the full output tells the same at length.
void consoleBrief(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Messages dropped since the start, whether the console did not keep up or its output was closed.
uint64_t consoleMessagesDropped();

// Silences both streams (for fuzzing and benchmarks, where the messages only cost time).
void setConsoleQuiet(bool quiet);
