// The real manager program (PHD_MANAGER_PATH) on its built-in ports, started in a fresh
// directory of its own where its database lands, with its output in files there.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "support/program_files.h"
#include "support/wait.h"

constexpr uint16_t kManagerAgentPort = 6024;
constexpr uint16_t kManagerCommandPort = 6025;

inline bool canConnectLoopback(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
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

  // Starts the manager and waits until both ports listen. False when a port was taken already
  // (another manager runs) or the manager did not come up.
  bool start() {
    if (directory_.empty() || canConnectLoopback(kManagerAgentPort)) return false;
    program_ = std::make_unique<ProgramWithFiles>(PHD_MANAGER_PATH, std::vector<std::string>{}, directory_, "manager");
    return waitFor([&] { return program_->output().find("API: Listen returned for UI 0\n") != std::string::npos; }) &&
           canConnectLoopback(kManagerAgentPort);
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
