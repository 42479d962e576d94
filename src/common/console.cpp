#include "src/common/console.h"

#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

std::atomic<bool> gQuiet{false};

void writeAll(int fd, const char* text, size_t length) {
  while (length > 0) {
    const ssize_t written = ::write(fd, text, length);
    if (written < 0) {
      if (errno == EINTR) continue;
      return;  // nothing sensible to do when the console itself fails
    }
    text += written;
    length -= static_cast<size_t>(written);
  }
}

void writeFormatted(int fd, const char* format, va_list args) {
  if (gQuiet.load(std::memory_order_relaxed)) return;
  char small[1024];
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  if (needed < 0) return;
  if (static_cast<size_t>(needed) < sizeof small) {
    writeAll(fd, small, static_cast<size_t>(needed));
    return;
  }
  std::vector<char> large(static_cast<size_t>(needed) + 1);
  std::vsnprintf(large.data(), large.size(), format, args);
  writeAll(fd, large.data(), static_cast<size_t>(needed));
}

}  // namespace

void consoleOut(const char* format, ...) {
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

void setConsoleQuiet(bool quiet) { gQuiet.store(quiet, std::memory_order_relaxed); }
