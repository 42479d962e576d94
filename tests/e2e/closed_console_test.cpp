// `phd-manager | head -c 1`: the manager's standard output is a pipe whose reader takes one byte
// and goes away. The manager must not die of SIGPIPE: agents are still answered, their reports
// stored, commands answered, and the lost console messages are counted on standard error.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "support/agent_connection.h"
#include "support/agent_exchange.h"
#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

// The manager in a fresh directory, its standard output the write end of a pipe whose read end
// the test holds, its standard error in a file.
class ManagerWithPipedOutput {
 public:
  ManagerWithPipedOutput() {
    char pattern[] = "/tmp/phd-e2e-pipe-XXXXXX";
    if (::mkdtemp(pattern) == nullptr || ::pipe(pipe_) != 0) return;
    directory_ = pattern;
    const std::string agentPort = std::to_string(agentPort_);
    const std::string commandPort = std::to_string(commandPort_);
    const std::string errPath = directory_ + "/manager.err";
    pid_ = ::fork();
    if (pid_ == 0) {
      const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err < 0 || ::chdir(directory_.c_str()) != 0) ::_exit(126);
      ::dup2(pipe_[1], STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      ::close(pipe_[0]);
      ::execl(PHD_MANAGER_PATH, PHD_MANAGER_PATH, "--agent-port", agentPort.c_str(), "--command-port", commandPort.c_str(),
              static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(pipe_[1]);
    pipe_[1] = -1;
  }
  ~ManagerWithPipedOutput() {
    closeReader();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  ManagerWithPipedOutput(const ManagerWithPipedOutput&) = delete;
  ManagerWithPipedOutput& operator=(const ManagerWithPipedOutput&) = delete;

  bool started() const { return pid_ > 0; }

  // Reads one byte of the output, as `head -c 1` does, and closes the pipe.
  bool readOneByteAndClose() {
    pollfd descriptor{pipe_[0], POLLIN, 0};
    char byte = 0;
    const bool read = ::poll(&descriptor, 1, 10000) == 1 && ::read(pipe_[0], &byte, 1) == 1;
    closeReader();
    return read;
  }

  // The signal that ended the manager (0 when it exited by itself); empty while it still runs.
  std::optional<int> endedBy(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFSIGNALED(status) ? WTERMSIG(status) : 0;
      }
      if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  void signal(int signal) const { ::kill(pid_, signal); }
  uint16_t agentPort() const { return agentPort_; }
  uint16_t commandPort() const { return commandPort_; }
  std::string databasePath() const { return directory_ + "/11073Manager.db"; }
  std::string errors() const {
    std::ifstream file(directory_ + "/manager.err", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  void closeReader() {
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    pipe_[0] = -1;
  }

  std::string directory_;
  uint16_t agentPort_ = freeLoopbackPort();
  uint16_t commandPort_ = freeLoopbackPort();
  int pipe_[2] = {-1, -1};
  pid_t pid_ = -1;
};

TEST(ClosedConsole, TheManagerKeepsServingWhenItsOutputPipeIsClosed) {
  ManagerWithPipedOutput manager;
  ASSERT_FALSE(canConnectLoopback(manager.agentPort())) << "another program holds the agent port";
  ASSERT_TRUE(manager.started());
  ASSERT_TRUE(manager.readOneByteAndClose()) << "the manager printed nothing";
  ASSERT_TRUE(waitFor([&] { return canConnectLoopback(manager.agentPort()) && canConnectLoopback(manager.commandPort()); }))
      << manager.errors();

  // Each APDU the manager receives or sends is dumped to the closed output.
  AgentConnection agent(manager.agentPort());
  ASSERT_EQ(associateAgent(agent, exampleVector("H211"), exampleVector("H221"), 0x4000,
                           [](uint32_t invokeId) { return agent_apdus::annexHMdsResult(invokeId); }),
            "")
      << manager.errors();
  ASSERT_TRUE(agent.send(exampleVector("H241")));
  EXPECT_EQ(toHex(agent.receive()), toHex(exampleVector("H242"))) << "the report was not confirmed";
  ManagerDatabase database(manager.databasePath());
  ASSERT_TRUE(database.ok());
  ASSERT_TRUE(waitFor([&] { return database.agents().size() == 1; }));
  EXPECT_TRUE(waitFor([&] { return database.reports(database.agents()[0].msrmtTable).size() == 1; }))
      << "the report was not stored";
  EXPECT_NE(managerCommand(manager.commandPort(), "ls").find("<IsActive>1</IsActive>"), std::string::npos) << "commands go unanswered";

  EXPECT_EQ(manager.endedBy(std::chrono::milliseconds(200)), std::nullopt) << "the manager died";
  EXPECT_NE(manager.errors().find(" messages dropped, the output was closed]\n"), std::string::npos)
      << manager.errors();
  manager.signal(SIGTERM);
  EXPECT_EQ(manager.endedBy(std::chrono::seconds(30)), SIGTERM) << "ended by the stop signal, not by SIGPIPE";
}

}  // namespace
