// phd-ctl against the real manager on the built-in ports, with one weighing scale registered by
// the test: the agent list, its measurements and a refused command, as a user sees them.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "support/vectors.h"

namespace {

// A program whose standard output and error go to files, so that a talkative child never
// blocks on a full pipe.
class Program {
 public:
  Program(const std::string& path, const std::vector<std::string>& arguments, const std::string& directory,
          const std::string& name)
      : out_(directory + "/" + name + ".out"), err_(directory + "/" + name + ".err") {
    pid_ = ::fork();
    if (pid_ == 0) {
      const int out = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, STDOUT_FILENO);
      ::dup2(err, STDERR_FILENO);
      if (::chdir(directory.c_str()) != 0) ::_exit(126);
      std::vector<char*> argv{const_cast<char*>(path.c_str())};
      for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
      argv.push_back(nullptr);
      ::execv(path.c_str(), argv.data());
      ::_exit(127);
    }
  }
  ~Program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit status once the program has ended; -1 when it is still running after the timeout.
  int wait(std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (pid_ > 0) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (std::chrono::steady_clock::now() >= deadline) return -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
  }

  std::string out() const { return read(out_); }
  std::string err() const { return read(err_); }

 private:
  static std::string read(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
};

struct CtlRun {
  int status;
  std::string out;
  std::string err;
};

int connectTo(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
  ::close(socket);
  return -1;
}

class PhdCtlTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/phd-ctl-e2e-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    manager_ = std::make_unique<Program>(PHD_MANAGER_PATH, std::vector<std::string>{}, directory_, "manager");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((agent_ = connectTo(6024)) < 0 && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_GE(agent_, 0) << "the manager did not open port 6024";
  }
  void TearDown() override {
    if (agent_ >= 0) ::close(agent_);
    manager_.reset();
    std::filesystem::remove_all(directory_);
  }

  CtlRun ctl(const std::vector<std::string>& arguments) {
    Program program(PHD_CTL_PATH, arguments, directory_, "ctl");
    const int status = program.wait();
    return {status, program.out(), program.err()};
  }

  void send(const std::vector<uint8_t>& apdu) const {
    ASSERT_EQ(::send(agent_, apdu.data(), apdu.size(), MSG_NOSIGNAL), static_cast<ssize_t>(apdu.size()));
  }
  // Reads one APDU the manager sent; false when none comes in time.
  bool receive() const {
    pollfd descriptor{agent_, POLLIN, 0};
    uint8_t header[4];
    if (::poll(&descriptor, 1, 10000) <= 0 || ::recv(agent_, header, 4, MSG_WAITALL) != 4) return false;
    std::vector<uint8_t> body((static_cast<size_t>(header[2]) << 8) | header[3]);
    return body.empty() || ::recv(agent_, body.data(), body.size(), MSG_WAITALL) == static_cast<ssize_t>(body.size());
  }

  std::string directory_;
  std::unique_ptr<Program> manager_;
  int agent_ = -1;
};

TEST_F(PhdCtlTest, ListsTheAgentShowsItsMeasurementsAndReportsARefusal) {
  // The example scale associates, is configured, gives its attributes and reports once.
  send(exampleVector("H211"));
  ASSERT_TRUE(receive());  // association response
  send(exampleVector("H221"));
  ASSERT_TRUE(receive());  // configuration accepted
  ASSERT_TRUE(receive());  // the MDS attribute GET
  send(exampleVector("H233"));
  send(exampleVector("H241"));
  ASSERT_TRUE(receive());  // report confirmed

  const std::string table =
      "Index  Device                      Manufacturer  Model        Active\n"
      "1      MDC_DEV_SPEC_PROFILE_SCALE  TheCompany    TheScaleABC  yes\n";
  CtlRun ls{};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  do {
    ls = ctl({"ls"});
  } while (ls.out != table && std::chrono::steady_clock::now() < deadline);
  EXPECT_EQ(ls.status, 0) << ls.err;
  EXPECT_EQ(ls.out, table);

  const CtlRun cat = ctl({"cat", "-h", "1", "0"});
  EXPECT_EQ(cat.status, 0) << cat.err;
  EXPECT_EQ(cat.out,
            "Agent 1: 1 report\n"
            "Report  Time                    Type                  Value  Unit\n"
            "1       12:10:00.00 02/01/2007  MDC_MASS_BODY_ACTUAL  62.40  kg\n"
            "1       12:10:00.00 02/01/2007  MDC_BODY_FAT          25.60  %\n")  // the second observation, code E14C
      << cat.err;

  const CtlRun refused = ctl({"--port", "6025", "cat", "-r", "0"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.out, "");
  EXPECT_EQ(refused.err, "error: Illegal Agent Index\n");

  const CtlRun raw = ctl({"--xml", "getservices", "1"});
  EXPECT_EQ(raw.status, 0) << raw.err;
  EXPECT_EQ(raw.out, "<?xml version=\"1.0\"?>\n<Services_Result><AgentIndex>1</AgentIndex></Services_Result>\n");
}

TEST_F(PhdCtlTest, HelpListsEveryCommandAndMistakesFail) {
  const CtlRun help = ctl({"--help"});
  EXPECT_EQ(help.status, 0);
  for (const char* command : {"  ls ", "  cat -r n ", "  cat -h n count ", "  rm n...", "  at -t ", "  at -l ",
                              "  at -R index ", "  at -c ", "  getmds n ", "  startscanner n handle ",
                              "  stopscanner n handle ", "  settime n ", "  getservices n ", "  getseginfo -all ",
                              "  getseginfo -list ", "  getseginfo -range ", "  clearseg ", "  txferseg n handle instance ",
                              "  getPMattrib n handle ", "  enableMDMP number ", "  disableMDMP number ",
                              "  getDataStatus number "}) {
    EXPECT_NE(help.out.find(command), std::string::npos) << command;
  }

  const CtlRun nothing = ctl({});
  EXPECT_EQ(nothing.status, 2);
  EXPECT_NE(nothing.err.find("phd-ctl --help"), std::string::npos) << nothing.err;
  const CtlRun elsewhere = ctl({"--port", "1", "ls"});
  EXPECT_EQ(elsewhere.status, 2);
  EXPECT_NE(elsewhere.err.find("cannot connect"), std::string::npos) << elsewhere.err;
}

}  // namespace
