// Output shared by all agent threads: each message is written whole, so lines of different
// agents never interleave.
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>

namespace agent_sim {

class SimConsole {
 public:
  // Writes to the given descriptors (tests pass files of their own).
  explicit SimConsole(bool verbose, int outFd = STDOUT_FILENO, int errFd = STDERR_FILENO)
      : verbose_(verbose), outFd_(outFd), errFd_(errFd) {}

  bool verbose() const { return verbose_; }

  // A problem of one agent, on standard error.
  void problem(uint32_t agent, const std::string& text) {
    write(errFd_, "agent " + std::to_string(agent) + ": " + text + "\n");
  }

  // An APDU sent ('>') or received ('<'), in hex on standard output; only when verbose.
  void apdu(uint32_t agent, char direction, const uint8_t* bytes, size_t length) {
    if (!verbose_) return;
    write(outFd_, "agent " + std::to_string(agent) + " " + direction + " " +
                             hex(bytes, length) + "\n");
  }

  void out(const std::string& text) { write(outFd_, text); }
  void err(const std::string& text) { write(errFd_, text); }

  static std::string hex(const uint8_t* bytes, size_t length) {
    std::string text;
    text.reserve(length * 3);
    char pair[4];
    for (size_t i = 0; i < length; ++i) {
      std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : " %02x", bytes[i]);
      text += pair;
    }
    return text;
  }

 private:
  void write(int fd, const std::string& text) {
    std::lock_guard<std::mutex> lock(mutex_);
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }

  bool verbose_;
  int outFd_;
  int errFd_;
  std::mutex mutex_;
};

}  // namespace agent_sim
