// The real manager program (PHD_MANAGER_PATH) on its built-in ports, started in a fresh
// directory of its own where its database lands, with its output in files there; and the
// command documents sent to its command port.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>

#include "support/loopback.h"
#include "support/program_files.h"
#include "support/wait.h"

constexpr uint16_t kManagerAgentPort = 6024;
constexpr uint16_t kManagerCommandPort = 6025;

inline bool canConnectLoopback(uint16_t port) {
  const int socket = connectLoopback(port);
  if (socket >= 0) ::close(socket);
  return socket >= 0;
}

// Sends one command document to the manager's command port and returns the whole first answer
// document (read until its root element is complete; what came within five seconds otherwise).
inline std::string managerCommand(const std::string& line) {
  const int socket = connectLoopback(kManagerCommandPort);
  if (socket < 0) return "";
  std::string answer;
  const std::string document = "<?xml version=\"1.0\"?>\n<command>" + line + "</command>\n";
  if (::send(socket, document.data(), document.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(document.size())) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // The document is complete when its root element is empty (<root/>) or closed.
    std::smatch root;
    const std::regex rootPattern(R"(\?>\s*<([A-Za-z_]+)[^>]*?(/?)>)");
    while (std::chrono::steady_clock::now() < deadline) {
      if (std::regex_search(answer, root, rootPattern) &&
          (root[2] == "/" || answer.find("</" + root[1].str() + ">") != std::string::npos)) {
        break;
      }
      pollfd descriptor{socket, POLLIN, 0};
      if (::poll(&descriptor, 1, 100) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
      if (n <= 0) break;
      answer.append(chunk, static_cast<size_t>(n));
    }
  }
  ::close(socket);
  return answer;
}

class ManagerProgram {
 public:
  ManagerProgram() {
    char pattern[] = "/tmp/phd-e2e-manager-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) directory_ = pattern;
  }
  ~ManagerProgram() {
    program_.reset();
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  ManagerProgram(const ManagerProgram&) = delete;
  ManagerProgram& operator=(const ManagerProgram&) = delete;

  // Starts the manager and waits until both ports listen; its output goes to `name`.out and
  // `name`.err. False when a port was taken already (another manager runs) or the manager did
  // not come up. After kill() it starts again on the same directory and database.
  bool start(const std::string& name = "manager") {
    if (directory_.empty() || canConnectLoopback(kManagerAgentPort)) return false;
    program_ = std::make_unique<ProgramWithFiles>(PHD_MANAGER_PATH, std::vector<std::string>{}, directory_, name);
    return waitFor([&] { return program_->output().find("API: Listen returned for UI 0\n") != std::string::npos; }) &&
           canConnectLoopback(kManagerAgentPort);
  }

  // SIGKILL: the reports still queued are lost; its files stay.
  void kill() {
    if (program_) program_->kill();
  }

  // SIGTERM is the manager's signal to write what is queued and end.
  void signal(int signal) const {
    if (program_) program_->sendSignal(signal);
  }

  // The signal that ended the manager (0 when it exited by itself), or empty when it still ran
  // after the timeout.
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
    return program_ ? program_->waitForEnd(timeout) : std::nullopt;
  }

  std::string output() const { return program_ ? program_->output() : ""; }
  std::string errors() const { return program_ ? program_->errors() : ""; }
  std::string databasePath() const { return directory_ + "/11073Manager.db"; }
  const std::string& directory() const { return directory_; }
  pid_t pid() const { return program_ ? program_->pid() : -1; }

  // The resident set size of the running manager in kB (VmRSS of /proc/<pid>/status); -1 when
  // it cannot be read.
  long residentKilobytes() const {
    std::ifstream status("/proc/" + std::to_string(pid()) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
    }
    return -1;
  }

  // The end of the manager's standard error, for a failure message.
  std::string errorsTail(size_t size = 4000) const {
    const std::string text = errors();
    return text.substr(text.size() > size ? text.size() - size : 0);
  }

 private:
  std::string directory_;
  std::unique_ptr<ProgramWithFiles> program_;
};
