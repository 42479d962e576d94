// The real manager program (PHD_MANAGER_PATH) on free ports it is given (or on its built-in
// ones), started in a fresh directory of its own where its database lands, with its output in
// files there; and the command documents sent to its command port.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "support/loopback.h"
#include "support/program_files.h"
#include "support/wait.h"

// The ports the manager uses when it is given none.
constexpr uint16_t kManagerAgentPort = 6024;
constexpr uint16_t kManagerCommandPort = 6025;

// Sends one command document to a manager's command port and returns the whole first answer
// document (read until its root element is complete; what came within five seconds otherwise).
inline std::string managerCommand(uint16_t commandPort, const std::string& line) {
  const int socket = connectLoopback(commandPort);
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

  // Starts the manager with `options` and waits until both ports listen; its output goes to
  // `name`.out and `name`.err. The ports are free ones chosen here (kept for a start after
  // kill(), so agents find it again), or the built-in ones after useBuiltInPorts(). False when
  // the manager did not come up; a port taken meanwhile by someone else is retried on others.
  // After kill() it starts again on the same directory and database.
  bool start(const std::string& name = "manager", const std::vector<std::string>& options = {}) {
    if (directory_.empty()) return false;
    for (int attempt = 0; attempt < 5; ++attempt) {
      if (agentPort_ == 0) {
        agentPort_ = freeLoopbackPort();
        commandPort_ = freeLoopbackPort();
      }
      if (agentPort_ == 0 || commandPort_ == 0 || agentPort_ == commandPort_ || canConnectLoopback(agentPort_)) {
        if (builtInPorts_) return false;  // another manager holds them
        agentPort_ = 0;
        continue;
      }
      std::vector<std::string> arguments;
      if (!builtInPorts_) {
        arguments = {"--agent-port", std::to_string(agentPort_), "--command-port", std::to_string(commandPort_)};
      }
      arguments.insert(arguments.end(), options.begin(), options.end());
      program_ = std::make_unique<ProgramWithFiles>(PHD_MANAGER_PATH, arguments, directory_, name);
      // Below the full log level the start-up lines are not printed: the ports tell then, the
      // command port last, since it is opened after the agent port.
      const bool fullLog = std::find_if(options.begin(), options.end(), [](const std::string& option) {
                             return option.rfind("--log", 0) == 0 && option != "--log=full";
                           }) == options.end();
      const auto agentPortListens = [&] { return canConnectLoopback(agentPort_) || canConnectLoopbackV6(agentPort_); };
      const auto commandPortListens = [&] {
        return canConnectLoopback(commandPort_) || canConnectLoopbackV6(commandPort_);
      };
      if (waitFor([&] {
            return fullLog ? program_->output().find("API: Listen returned for UI 0\n") != std::string::npos
                           : agentPortListens() && commandPortListens();
          }) &&
          agentPortListens()) {
        return true;
      }
      if (builtInPorts_ || program_->errors().find("cannot be bound") == std::string::npos) return false;
      program_.reset();
      agentPort_ = 0;  // taken between the choice and the start
    }
    return false;
  }

  // The next start uses the ports the manager takes without options.
  void useBuiltInPorts() {
    builtInPorts_ = true;
    agentPort_ = kManagerAgentPort;
    commandPort_ = kManagerCommandPort;
  }

  // The next start uses these ports (no retry on others).
  void usePorts(uint16_t agentPort, uint16_t commandPort) {
    agentPort_ = agentPort;
    commandPort_ = commandPort;
  }

  uint16_t agentPort() const { return agentPort_; }
  uint16_t commandPort() const { return commandPort_; }

  // One command document to this manager's command port; its answer document.
  std::string command(const std::string& line) const { return managerCommand(commandPort_, line); }

  // Arguments for phd-agent-sim that point it at this manager.
  std::vector<std::string> simulatorArguments(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--port", std::to_string(agentPort_)});
    return arguments;
  }

  // Arguments for phd-ctl that point it at this manager.
  std::vector<std::string> ctlArguments(std::vector<std::string> arguments) const {
    arguments.insert(arguments.begin(), {"--port", std::to_string(commandPort_)});
    return arguments;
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
  uint16_t agentPort_ = 0;  // 0: chosen at the next start
  uint16_t commandPort_ = 0;
  bool builtInPorts_ = false;
  std::unique_ptr<ProgramWithFiles> program_;
};
