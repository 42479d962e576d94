// Runs a program of the build as a child process whose standard output and error go to files.
// Unlike a pipe, a file never fills up, so a child that prints a great deal (the manager dumps
// every APDU) never blocks while the test is busy elsewhere, and the test reads the output
// whenever it likes.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

class ProgramWithFiles {
 public:
  // Starts `program` with `arguments` in `directory`; its streams go to `directory`/`name`.out
  // and `directory`/`name`.err.
  ProgramWithFiles(const std::string& program, const std::vector<std::string>& arguments,
                   const std::string& directory, const std::string& name)
      : outPath_(directory + "/" + name + ".out"), errPath_(directory + "/" + name + ".err") {
    std::vector<std::string> copies = arguments;
    std::string path = program;
    std::vector<char*> argv{path.data()};
    for (std::string& argument : copies) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = ::open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (out < 0 || err < 0 || ::chdir(directory.c_str()) != 0) ::_exit(126);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
  }
  ~ProgramWithFiles() { kill(); }
  ProgramWithFiles(const ProgramWithFiles&) = delete;
  ProgramWithFiles& operator=(const ProgramWithFiles&) = delete;

  // The exit status once the program has exited by itself within the timeout; empty when it
  // is still running (or was killed by a signal).
  std::optional<int> waitForExit(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      const pid_t done = ::waitpid(pid_, &status, WNOHANG);
      if (done == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) exitStatus_ = WEXITSTATUS(status);
        break;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return exitStatus_;
  }

  void sendSignal(int signal) const {
    if (pid_ > 0) ::kill(pid_, signal);
  }

  // Waits for the program to end; the signal that ended it (0 when it exited by itself), or
  // empty when it still runs after the timeout.
  std::optional<int> waitForEnd(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        if (WIFEXITED(status)) exitStatus_ = WEXITSTATUS(status);
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return std::nullopt;
  }

  // Stops the program if it still runs (SIGKILL: nothing it holds is written first).
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  pid_t pid() const { return pid_; }
  std::string output() const { return read(outPath_); }
  std::string errors() const { return read(errPath_); }

 private:
  static std::string read(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string outPath_;
  std::string errPath_;
  pid_t pid_ = -1;
  std::optional<int> exitStatus_;
};
