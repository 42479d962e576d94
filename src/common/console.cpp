#include "src/common/console.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "src/common/console_ring.h"
#include "src/common/result_codes.h"
#include "src/common/threads.h"

namespace {

std::atomic<bool> gQuiet{false};
std::atomic<ConsoleLevel> gLevel{ConsoleLevel::full};

bool atLevel(ConsoleLevel level) { return gLevel.load(std::memory_order_relaxed) == level; }
// Every message dropped since the start, for the status command.
std::atomic<uint64_t> gDroppedTotal{0};
void countDropped(size_t messages) { gDroppedTotal.fetch_add(messages, std::memory_order_relaxed); }

// Set once the writer runs; until then printing touches nothing else (and allocates nothing).
std::atomic<bool> gWriterRunning{false};

// Writes the whole text; 0, or the error that stopped the write (EPIPE: nobody reads any more).
int writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return errno;  // nothing sensible to do when the console itself fails
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
  return 0;
}

// Consecutive messages to the same stream, as the writer writes them in one piece.
struct Chunk {
  int fd = STDOUT_FILENO;
  std::string text;
  size_t messages = 0;
};

struct ConsoleQueue {
  ConsoleRing ring{CONSOLE_QUEUE_LIMIT};
  std::atomic<size_t> dropped{0};       // messages refused since the writer last noted them
  std::atomic<bool> writerIdle{false};  // the writer waits for a message to be given
  std::mutex mutex;
  std::condition_variable ready;    // a message or a drop for an idle writer
  std::condition_variable drained;  // a write has ended
  uint64_t writtenUpTo = 0;         // the ring's position written out; guarded by mutex
};

// Made when the writer starts, never destroyed: any thread may still print while the process
// exits. Read only once gWriterRunning is seen set.
ConsoleQueue* gQueue = nullptr;

// The writer's view of the two streams: one whose reader has gone (a closed pipe, as after
// `| head`) is not written again, and its messages are dropped and counted like those of a
// console that does not keep up, so the manager goes on serving.
class ConsoleStreams {
 public:
  void write(const Chunk& chunk) {
    if (!isClosed(chunk.fd) && writeAll(chunk.fd, chunk.text.data(), chunk.text.size()) != EPIPE) return;
    markClosed(chunk.fd);
    droppedOnClosed_ += chunk.messages;
    countDropped(chunk.messages);
  }

  // A note on standard error, unless it is closed itself.
  void note(const char* text, size_t length) {
    if (!isClosed(STDERR_FILENO) && writeAll(STDERR_FILENO, text, length) == EPIPE) markClosed(STDERR_FILENO);
  }

  // Tells how many messages a closed stream cost: at once the first time, then at most once a
  // minute, so that the note does not take the place of the messages on standard error.
  void reportClosedDrops() {
    if (droppedOnClosed_ == 0) return;
    const auto now = std::chrono::steady_clock::now();
    if (noted_ && now - lastNote_ < std::chrono::minutes(1)) return;
    char text[128];
    const int length = std::snprintf(text, sizeof text, "\n[console: %zu messages dropped, the output was closed]\n",
                                     droppedOnClosed_);
    note(text, static_cast<size_t>(length));
    droppedOnClosed_ = 0;
    noted_ = true;
    lastNote_ = now;
  }

 private:
  bool isClosed(int fd) const { return fd == STDOUT_FILENO ? stdoutClosed_ : stderrClosed_; }
  void markClosed(int fd) { (fd == STDOUT_FILENO ? stdoutClosed_ : stderrClosed_) = true; }

  bool stdoutClosed_ = false;
  bool stderrClosed_ = false;
  size_t droppedOnClosed_ = 0;  // since the last note
  bool noted_ = false;
  std::chrono::steady_clock::time_point lastNote_;
};

// Wakes the writer if it waits for messages: the first message after a pause costs a wake-up,
// the others nothing.
void wakeIdleWriter(ConsoleQueue& queue) {
  if (!queue.writerIdle.load() || !queue.writerIdle.exchange(false)) return;
  { std::lock_guard<std::mutex> lock(queue.mutex); }  // the writer is in its wait, not about to be
  queue.ready.notify_one();
}

// The writer keeps the room of this many chunks, each up to this size, from one write to the
// next: a busy manager's write is one or a few chunks, and alternating streams must not leave a
// chunk's room behind for each message.
constexpr size_t kKeptChunks = 8;
constexpr size_t kKeptChunkBytes = CONSOLE_QUEUE_LIMIT / kKeptChunks;

// Takes what the ring holds into `chunks`, whose texts keep their room from round to round; how
// many chunks it filled.
size_t takeChunks(ConsoleRing& ring, std::vector<Chunk>& chunks) {
  size_t used = 0;
  ring.drain([&](int fd, std::string_view first, std::string_view rest) {
    if (used == 0 || chunks[used - 1].fd != fd) {
      if (used == chunks.size()) chunks.emplace_back();
      Chunk& chunk = chunks[used++];
      chunk.fd = fd;
      chunk.text.clear();
      chunk.messages = 0;
    }
    Chunk& chunk = chunks[used - 1];
    chunk.text.append(first);
    chunk.text.append(rest);
    ++chunk.messages;
  });
  return used;
}

void runConsoleWriter() {
  ConsoleQueue& queue = *gQueue;
  ConsoleStreams streams;
  std::vector<Chunk> chunks;
  const auto nothingWaits = [&] { return queue.ring.empty() && queue.dropped.load() == 0; };
  for (;;) {
    const size_t used = takeChunks(queue.ring, chunks);
    const uint64_t taken = queue.ring.freedUpTo();
    const size_t dropped = queue.dropped.exchange(0);
    for (size_t i = 0; i < used; ++i) streams.write(chunks[i]);
    if (chunks.size() > kKeptChunks) {
      chunks.resize(kKeptChunks);
      chunks.shrink_to_fit();
    }
    for (Chunk& chunk : chunks) {
      if (chunk.text.capacity() > kKeptChunkBytes) std::string().swap(chunk.text);
    }
    if (dropped > 0) {
      char note[128];
      const int length = std::snprintf(note, sizeof note,
                                       "\n[console: %zu messages dropped, the output did not keep up]\n", dropped);
      streams.note(note, static_cast<size_t>(length));
    }
    streams.reportClosedDrops();
    {
      std::lock_guard<std::mutex> lock(queue.mutex);
      queue.writtenUpTo = taken;
    }
    queue.drained.notify_all();
    // Messages that arrive meanwhile gather for the next write, and their threads need not wake
    // the writer for each one; one still being copied in is taken then, too.
    std::this_thread::sleep_for(CONSOLE_WRITE_PAUSE);
    if (!nothingWaits()) continue;
    std::unique_lock<std::mutex> lock(queue.mutex);
    // Set before looking again: a thread giving a message then either sees it set, and wakes the
    // writer, or has claimed its room before the look.
    queue.writerIdle.store(true);
    queue.ready.wait(lock, [&] { return !nothingWaits(); });
    queue.writerIdle.store(false);
  }
}

// Hands a message to the writer, or drops it when the queue is full: a console that is read
// slowly (a paused terminal, a full pipe) must not stop the agents.
void enqueue(int fd, const char* text, size_t length) {
  ConsoleQueue& queue = *gQueue;
  if (!queue.ring.push(fd, std::string_view(text, length))) {
    queue.dropped.fetch_add(1);
    countDropped(1);
  }
  wakeIdleWriter(queue);
}

void emit(int fd, const char* text, size_t length) {
  if (gWriterRunning.load(std::memory_order_acquire)) {
    enqueue(fd, text, length);
  } else {
    writeAll(fd, text, length);
  }
}

void writeFormatted(int fd, const char* format, va_list args) {
  if (gQuiet.load(std::memory_order_relaxed)) return;
  char small[4096];
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return;
  if (static_cast<size_t>(needed) < sizeof small) {
    emit(fd, small, static_cast<size_t>(needed));
    return;
  }
  std::vector<char> large(static_cast<size_t>(needed) + 1);
  std::vsnprintf(large.data(), large.size(), format, args);
  emit(fd, large.data(), static_cast<size_t>(needed));
}

// Every message whose room was claimed before `target` is written, and every drop noted; the
// caller holds the queue's mutex.
bool isWrittenUpTo(const ConsoleQueue& queue, uint64_t target) {
  return queue.writtenUpTo >= target && queue.dropped.load() == 0;
}

// The messages of a process that ends by exit() (or by returning from main) are written before
// it ends; a console that does not take them within the bound does not keep the process alive.
void flushConsoleAtExit() { flushConsoleWithin(std::chrono::seconds(5)); }

}  // namespace

void consoleOut(const char* format, ...) {
  if (!atLevel(ConsoleLevel::full)) return;
  va_list args;
  va_start(args, format);
  writeFormatted(STDOUT_FILENO, format, args);
  va_end(args);
}

void consoleErr(const char* format, ...) {
  va_list args;
  va_start(args, format);
  writeFormatted(STDERR_FILENO, format, args);
  va_end(args);
}

void consoleBrief(const char* format, ...) {
  if (!atLevel(ConsoleLevel::brief)) return;
  va_list args;
  va_start(args, format);
  writeFormatted(STDOUT_FILENO, format, args);
  va_end(args);
}

void consoleOutText(std::string_view text) {
  if (gQuiet.load(std::memory_order_relaxed) || !atLevel(ConsoleLevel::full)) return;
  emit(STDOUT_FILENO, text.data(), text.size());
}

void setConsoleLevel(ConsoleLevel level) { gLevel.store(level, std::memory_order_relaxed); }

bool consoleLevelIsFull() { return atLevel(ConsoleLevel::full); }

void setConsoleQuiet(bool quiet) { gQuiet.store(quiet, std::memory_order_relaxed); }

int startConsoleWriter() {
  static std::mutex starting;
  std::lock_guard<std::mutex> lock(starting);
  if (gWriterRunning.load()) return 0;
  if (gQueue == nullptr) {
    try {
      gQueue = new ConsoleQueue();
    } catch (const std::bad_alloc&) {
      return RESULT_FAILED;  // messages keep being written directly
    }
  }
  // Messages wait for the writer, so it must not end early: after a failure it starts again.
  if (startDetachedThread("console writer", runConsoleWriter, serviceThreadOptions()) != 0) {
    return RESULT_FAILED;
  }
  gWriterRunning.store(true, std::memory_order_release);
  std::atexit(flushConsoleAtExit);
  return 0;
}

void flushConsole() {
  if (!gWriterRunning.load(std::memory_order_acquire)) return;
  ConsoleQueue& queue = *gQueue;
  const uint64_t target = queue.ring.claimedUpTo();
  std::unique_lock<std::mutex> lock(queue.mutex);
  queue.drained.wait(lock, [&] { return isWrittenUpTo(queue, target); });
}

bool flushConsoleWithin(std::chrono::milliseconds limit) {
  if (!gWriterRunning.load(std::memory_order_acquire)) return true;
  ConsoleQueue& queue = *gQueue;
  const uint64_t target = queue.ring.claimedUpTo();
  std::unique_lock<std::mutex> lock(queue.mutex);
  return queue.drained.wait_for(lock, limit, [&] { return isWrittenUpTo(queue, target); });
}

uint64_t consoleMessagesDropped() { return gDroppedTotal.load(std::memory_order_relaxed); }
