#include "src/common/console.h"

#include <pthread.h>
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
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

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

// Messages waiting for the console writer, in the order they were given. Consecutive messages
// to the same stream share one chunk, up to kChunkBytes (a longer message has one of its own), so
// a busy manager writes in large pieces.
constexpr size_t kChunkBytes = 64u << 10;
// Written chunks' texts kept for reuse, as many as a full queue holds: without them each chunk
// grew by reallocation in whichever agent thread was printing, and the freed blocks stayed
// spread over every thread's arena (the resident size grew by megabytes under load).
constexpr size_t kSpareChunks = CONSOLE_QUEUE_LIMIT / kChunkBytes;

struct Chunk {
  int fd;
  std::string text;
  size_t messages = 0;
};

// Many agent threads print at once and each holds the lock only for a copy, so a thread that
// finds it taken spins a little before sleeping: sleeping and waking would cost far more.
class SpinningMutex {
 public:
  SpinningMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  ~SpinningMutex() { pthread_mutex_destroy(&mutex_); }
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;
  void lock() { pthread_mutex_lock(&mutex_); }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

struct ConsoleQueue {
  SpinningMutex mutex;
  std::condition_variable_any ready;
  std::condition_variable_any drained;
  std::vector<Chunk> chunks;  // guarded by mutex
  std::vector<std::string> spare;  // emptied texts of written chunks; guarded by mutex
  size_t bytes = 0;           // waiting bytes; guarded by mutex
  size_t dropped = 0;         // messages refused since the last write; guarded by mutex
  bool writing = false;       // the writer holds taken chunks; guarded by mutex
};

// Never destroyed: any thread may still print while the process exits.
ConsoleQueue& consoleQueue() {
  static ConsoleQueue* queue = new ConsoleQueue();
  return *queue;
}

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

void runConsoleWriter() {
  ConsoleQueue& queue = consoleQueue();
  ConsoleStreams streams;
  std::vector<Chunk> taken;
  for (;;) {
    size_t dropped = 0;
    {
      std::unique_lock<SpinningMutex> lock(queue.mutex);
      for (Chunk& chunk : taken) {
        if (queue.spare.size() >= kSpareChunks) break;
        if (chunk.text.capacity() > kChunkBytes) continue;  // a long message's room is freed
        chunk.text.clear();
        queue.spare.push_back(std::move(chunk.text));
      }
      taken.clear();
      queue.writing = false;
      queue.drained.notify_all();
      queue.ready.wait(lock, [&] { return !queue.chunks.empty() || queue.dropped > 0; });
      taken.swap(queue.chunks);
      queue.bytes = 0;
      dropped = queue.dropped;
      queue.dropped = 0;
      queue.writing = true;
    }
    for (const Chunk& chunk : taken) streams.write(chunk);
    if (dropped > 0) {
      char note[128];
      const int length = std::snprintf(note, sizeof note,
                                       "\n[console: %zu messages dropped, the output did not keep up]\n", dropped);
      streams.note(note, static_cast<size_t>(length));
    }
    streams.reportClosedDrops();
    // Messages that arrive meanwhile gather for the next write, and their threads need not wake
    // the writer for each one.
    std::this_thread::sleep_for(CONSOLE_WRITE_PAUSE);
  }
}

// Hands a message to the writer, or drops it when the queue is full: a console that is read
// slowly (a paused terminal, a full pipe) must not stop the agents.
void enqueue(int fd, const char* text, size_t length) {
  ConsoleQueue& queue = consoleQueue();
  std::unique_lock<SpinningMutex> lock(queue.mutex);
  if (queue.bytes + length > CONSOLE_QUEUE_LIMIT) {
    ++queue.dropped;
    countDropped(1);
    lock.unlock();
    queue.ready.notify_one();  // an idle writer still reports the drop
    return;
  }
  const bool wasEmpty = queue.chunks.empty();
  try {
    if (wasEmpty || queue.chunks.back().fd != fd || queue.chunks.back().text.size() + length > kChunkBytes) {
      // Not reserved when there is no spare: a chunk may hold one short message (the streams
      // alternating), and only kSpareChunks of them come with room already.
      std::string room;
      if (!queue.spare.empty()) {
        room = std::move(queue.spare.back());
        queue.spare.pop_back();
      }
      queue.chunks.push_back(Chunk{fd, std::move(room)});
    }
    queue.chunks.back().text.append(text, length);
    ++queue.chunks.back().messages;
  } catch (const std::bad_alloc&) {
    countDropped(1);
    ++queue.dropped;  // printing never fails its caller, not even without memory
    lock.unlock();
    queue.ready.notify_one();  // the writer reports the drop (and writes what is queued)
    return;
  }
  queue.bytes += length;
  lock.unlock();
  if (wasEmpty) queue.ready.notify_one();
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

// Nothing waits for the writer; the caller holds the queue's mutex.
bool isDrained(const ConsoleQueue& queue) { return queue.chunks.empty() && queue.dropped == 0 && !queue.writing; }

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
  ConsoleQueue& queue = consoleQueue();
  std::lock_guard<SpinningMutex> lock(queue.mutex);
  if (gWriterRunning.load()) return 0;
  // Messages wait for the writer, so it must not end early: after a failure it starts again.
  if (startDetachedThread("console writer", runConsoleWriter, serviceThreadOptions()) != 0) {
    return RESULT_FAILED;  // messages keep being written directly
  }
  gWriterRunning.store(true, std::memory_order_release);
  std::atexit(flushConsoleAtExit);
  return 0;
}

void flushConsole() {
  if (!gWriterRunning.load(std::memory_order_acquire)) return;
  ConsoleQueue& queue = consoleQueue();
  std::unique_lock<SpinningMutex> lock(queue.mutex);
  queue.drained.wait(lock, [&] { return isDrained(queue); });
}

bool flushConsoleWithin(std::chrono::milliseconds limit) {
  if (!gWriterRunning.load(std::memory_order_acquire)) return true;
  ConsoleQueue& queue = consoleQueue();
  std::unique_lock<SpinningMutex> lock(queue.mutex);
  return queue.drained.wait_for(lock, limit, [&] { return isDrained(queue); });
}

uint64_t consoleMessagesDropped() { return gDroppedTotal.load(std::memory_order_relaxed); }
