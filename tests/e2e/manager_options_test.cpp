// The manager's options, run as a user runs them: help and refusals, ports and addresses (IPv6
// too), the database file, the log levels, and a command port that only loopback reaches unless
// an address is given.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "support/agent_connection.h"
#include "support/agent_exchange.h"
#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/program_files.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// Counts matches that do not overlap, since the search resumes behind each whole match: "aa" is
// found twice in "aaaa". The part must not be empty, or the position would never advance and the
// loop would not end.
size_t occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
  return count;
}

// A scratch directory of its own, removed with it.
class ScratchDirectory {
 public:
  ScratchDirectory() {
    // A writable array, because mkdtemp replaces the X characters in place. If it fails, path_
    // stays empty and the destructor removes nothing.
    char pattern[] = "/tmp/phd-e2e-options-XXXXXX";
    if (::mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~ScratchDirectory() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// The runs share one scratch directory, so a single look at the end tells whether one of the
// refused starts left a database there.
TEST(ManagerOptions, HelpListsEveryOptionAndBadCommandLinesEndWithStatusTwo) {
  ScratchDirectory directory;
  {
    ProgramWithFiles help(PHD_MANAGER_PATH, {"--help"}, directory.path(), "help");
    ASSERT_EQ(help.waitForExit(10s), 0);
    for (const char* option : {"--agent-port N", "--command-port N", "--listen ADDR", "--command-listen ADDR",
                               "--db PATH", "--log LEVEL", "--version", "--help", "(default 6024)", "(default 6025)",
                               "(default 127.0.0.1)"}) {
      EXPECT_NE(help.output().find(option), std::string::npos) << option;
    }
    ProgramWithFiles version(PHD_MANAGER_PATH, {"--version"}, directory.path(), "version");
    ASSERT_EQ(version.waitForExit(10s), 0);
    // rfind with position 0 can match at the very start alone, which makes it a "begins with"
    // test.
    EXPECT_EQ(version.output().rfind("phd-manager ", 0), 0u) << version.output();
  }
  // In order: an option the help does not list, a port above 65535, an option without its value,
  // text that is no address, an unknown level in the --name=value form, and a bare word.
  const std::vector<std::vector<std::string>> refused = {
      {"--port", "6024"}, {"--agent-port", "70000"}, {"--command-port"}, {"--listen", "not-an-address"},
      {"--log=loud"},     {"start"},
  };
  for (const std::vector<std::string>& arguments : refused) {
    SCOPED_TRACE(arguments.front());
    ProgramWithFiles manager(PHD_MANAGER_PATH, arguments, directory.path(), "refused");
    EXPECT_EQ(manager.waitForExit(10s), 2);
    // Complaints go to standard error alone, so a script reading standard output gets nothing from
    // a refused start.
    EXPECT_EQ(manager.output(), "");
    EXPECT_EQ(manager.errors().rfind("phd-manager: ", 0), 0u) << manager.errors();
    EXPECT_NE(manager.errors().find("phd-manager --help"), std::string::npos) << manager.errors();
  }
  EXPECT_FALSE(std::filesystem::exists(directory.path() + "/11073Manager.db")) << "a refused start opened the database";
}

TEST(ManagerOptions, AgentsAndCommandsAreServedOnTheGivenIpv6Address) {
  {
    const int probe = ::socket(AF_INET6, SOCK_STREAM, 0);
    sockaddr_in6 address{};
    address.sin6_family = AF_INET6;
    address.sin6_addr = in6addr_loopback;
    // Port 0 lets the kernel choose a free port, so the bind tests the address alone. Without IPv6
    // support the socket is -1, the bind fails too, and the test is skipped.
    const bool hasIpv6 = ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(probe);
    if (!hasIpv6) GTEST_SKIP() << "no IPv6 loopback address here";
  }
  ManagerProgram manager;
  // Covers both ways of writing an option: the value as the next argument and the value joined
  // with an equals sign.
  ASSERT_TRUE(manager.start("manager", {"--listen", "::1", "--command-listen=::1"})) << manager.errorsTail();
  EXPECT_TRUE(canConnectLoopbackV6(manager.agentPort()));
  EXPECT_FALSE(canConnectLoopback(manager.agentPort())) << "the agent port is open on IPv4 as well";
  EXPECT_FALSE(canConnectLoopback(manager.commandPort())) << "the command port is open on IPv4 as well";

  const int socket = connectLoopbackV6(manager.commandPort());
  ASSERT_GE(socket, 0);
  const std::string document = "<?xml version=\"1.0\"?>\n<command>ls</command>\n";
  ASSERT_EQ(::send(socket, document.data(), document.size(), MSG_NOSIGNAL), static_cast<ssize_t>(document.size()));
  std::string answer;
  ASSERT_TRUE(waitFor([&] {
    char chunk[4096];
    // MSG_DONTWAIT keeps recv from blocking, so the limit of five seconds holds. TCP may split the
    // answer anywhere, so the chunks are gathered across polls.
    const ssize_t n = ::recv(socket, chunk, sizeof chunk, MSG_DONTWAIT);
    if (n > 0) answer.append(chunk, static_cast<size_t>(n));
    // The second search starts at the ls_result element, so a line end after an earlier tag, such
    // as an XML declaration, does not pass for the end of the answer.
    return answer.find("<ls_result") != std::string::npos && answer.find(">\n", answer.find("<ls_result")) != std::string::npos;
  }, 5s)) << answer;
  ::close(socket);

  // An agent associates over IPv6 and its report is confirmed.
  AgentConnection agent(AgentConnection::Connected{connectLoopbackV6(manager.agentPort())});
  ASSERT_TRUE(agent.connected());
  // An empty string means that the association went through; otherwise the returned text appears
  // in the failure message.
  ASSERT_EQ(associateAgent(agent, exampleVector("H211"), exampleVector("H221"), 0x4000,
                           [](uint32_t invokeId) { return agent_apdus::annexHMdsResult(invokeId); }),
            "")
      << manager.errorsTail();
  ASSERT_TRUE(agent.send(exampleVector("H241")));
  // Compared as hex so that a mismatch prints readable bytes; the whole APDU has to be equal.
  EXPECT_EQ(toHex(agent.receive()), toHex(exampleVector("H242"))) << "the report was not confirmed";
}

TEST(ManagerOptions, TheDatabaseIsTheFileGiven) {
  ScratchDirectory elsewhere;
  const std::string database = elsewhere.path() + "/health.db";
  ManagerProgram manager;
  ASSERT_TRUE(manager.start("manager", {"--db=" + database})) << manager.errorsTail();
  ProgramWithFiles simulator(PHD_AGENT_SIM_PATH, manager.simulatorArguments({"--count", "3", "--rate", "0"}), manager.directory(),
                             "sim");
  ASSERT_EQ(simulator.waitForExit(30s), 0) << simulator.output() << simulator.errors();
  // The manager is stopped before the file is read, so the counts below are final.
  manager.signal(SIGTERM);
  ASSERT_EQ(manager.waitForEnd(), SIGTERM);

  // databasePath() is where the manager would keep its database without --db.
  EXPECT_FALSE(std::filesystem::exists(manager.databasePath())) << "a database in the working directory as well";
  ManagerDatabase db(database);
  ASSERT_TRUE(db.ok());
  // An assertion rather than an expectation, because the next line reads element 0.
  ASSERT_EQ(db.agents().size(), 1u);
  EXPECT_EQ(db.reports(db.agents()[0].msrmtTable).size(), 3u);
}

// The manager's standard output over a session of one agent that sends `reports` confirmed
// reports (each one is stored before it is confirmed), from start to stop.
struct LoggedSession {
  std::string out;
  std::string err;
  size_t startUpBytes = 0;  // standard output before the agent came
};

LoggedSession runLoggedSession(const std::string& level, int reports) {
  ManagerProgram manager;
  LoggedSession session;
  // ASSERT macros return without a value and so cannot be used in a function that returns a
  // session. The failure is recorded by hand and the empty session handed back.
  if (!manager.start("manager", {"--log", level})) {
    ADD_FAILURE() << level << ": the manager did not start: " << manager.errorsTail();
    return session;
  }
  // Taken before the simulator starts, so that the start-up text can be subtracted from the bytes
  // per report.
  session.startUpBytes = manager.output().size();
  ProgramWithFiles simulator(PHD_AGENT_SIM_PATH, manager.simulatorArguments({"--count", std::to_string(reports), "--rate", "0"}),
                             manager.directory(), "sim");
  EXPECT_EQ(simulator.waitForExit(60s), 0) << simulator.output() << simulator.errors();
  manager.signal(SIGTERM);  // the console is written out before the manager ends
  EXPECT_EQ(manager.waitForEnd(), SIGTERM);
  // Read after the manager has ended; earlier, the last lines might not have been written yet.
  session.out = manager.output();
  session.err = manager.errors();
  return session;
}

TEST(ManagerOptions, LogLevelsSetHowMuchIsWrittenPerStoredReport) {
  constexpr int reports = 40;
  const LoggedSession full = runLoggedSession("full", reports);
  const LoggedSession brief = runLoggedSession("brief", reports);
  const LoggedSession errors = runLoggedSession("errors", reports);

  // full is today's output: every stored report printed whole, and the hex dumps.
  EXPECT_EQ(occurrences(full.out, "\n\n\n@@ "), static_cast<size_t>(reports));
  EXPECT_NE(full.out.find("Sending Association Response APDU"), std::string::npos);

  // brief: one line per association event and per stored report, nothing else.
  EXPECT_EQ(occurrences(brief.out, "Report stored: "), static_cast<size_t>(reports)) << brief.out;
  // Counting line ends catches any extra line: 40 reports plus one line each for association,
  // configuration and release make 43.
  EXPECT_EQ(occurrences(brief.out, "\n"), static_cast<size_t>(reports) + 3) << brief.out;
  EXPECT_NE(brief.out.find(": association accepted (result 3)\n"), std::string::npos) << brief.out;
  EXPECT_NE(brief.out.find(": configuration accepted (result 0)\n"), std::string::npos) << brief.out;
  EXPECT_NE(brief.out.find(": release requested (reason 0)\n"), std::string::npos) << brief.out;
  EXPECT_EQ(brief.out.find("APDU"), std::string::npos) << "hex dumps at the brief level";
  EXPECT_EQ(brief.startUpBytes, 0u) << brief.out;

  // errors: nothing on standard output; standard error as at every level.
  EXPECT_EQ(errors.out, "");
  EXPECT_NE(errors.err.find("Received Association Release Request message with code 0"), std::string::npos)
      << errors.err;

  // Output after start-up divided by the number of reports: 4000 such bytes over 40 reports give
  // 100. The cast comes before the division, which would otherwise drop the fraction.
  const auto perReport = [&](const LoggedSession& session) {
    return static_cast<double>(session.out.size() - session.startUpBytes) / reports;
  };
  EXPECT_GT(perReport(full), 10 * perReport(brief));
  // The figures for the record, with the association's share spread over the reports.
  const std::string figures = "standard output per stored report: full " + std::to_string(perReport(full)) +
                              " bytes, brief " + std::to_string(perReport(brief)) + " bytes, errors " +
                              std::to_string(perReport(errors)) + " bytes";
  // RecordProperty puts the figures into GoogleTest's XML or JSON result, while the line below
  // shows them on the console.
  RecordProperty("bytes_per_report", figures);
  std::cout << figures << "\n";
}

// The manager started in a network namespace of its own whose loopback device has a second,
// non-loopback address; the test's sockets are made inside that namespace.
class ManagerInNamespace {
 public:
  static constexpr const char* kOtherAddress = "10.200.0.1";

  // unshare gives the shell a new network namespace, where loopback starts out down, so the script
  // brings it up and adds the second address. The shell takes the manager's path as $0 and the
  // options as $@. exec then keeps the process id, by which accepts() finds the namespace; a
  // failing ip command stops the chain before the manager starts.
  explicit ManagerInNamespace(const std::vector<std::string>& options) {
    char pattern[] = "/tmp/phd-e2e-netns-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    directory_ = pattern;
    std::vector<std::string> arguments = {
        "--net", "/bin/sh", "-c",
        std::string("ip link set lo up && ip addr add ") + kOtherAddress + "/32 dev lo && exec \"$0\" \"$@\"",
        PHD_MANAGER_PATH};
    arguments.insert(arguments.end(), options.begin(), options.end());
    program_ = std::make_unique<ProgramWithFiles>("/usr/bin/unshare", arguments, directory_, "manager");
  }
  ~ManagerInNamespace() {
    // Released by hand because members are destroyed after this body, when the directory holding
    // the program's files would already be gone.
    program_.reset();
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }

  // False if no directory could be made. The awaited line is on standard output, so options that
  // lower the log level, such as --log brief, would make this time out.
  bool started() const {
    return program_ &&
           waitFor([&] { return program_->output().find("API: Listen returned for UI 0\n") != std::string::npos; });
  }
  std::string errors() const { return program_ ? program_->errors() : ""; }

  // Whether a connection to address:port succeeds inside the manager's namespace.
  bool accepts(const char* address, uint16_t port) const {
    // Opened before the switch, because this descriptor is the way back to the test's own
    // namespace.
    const int own = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    const int theirs = ::open(("/proc/" + std::to_string(program_->pid()) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    bool connected = false;
    // setns moves the calling thread alone and needs privileges, hence the root check in the test.
    if (own >= 0 && theirs >= 0 && ::setns(theirs, CLONE_NEWNET) == 0) {
      // A socket belongs to the namespace in which it is created, so it has to be made after the
      // switch.
      const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in target{};
      target.sin_family = AF_INET;
      target.sin_port = htons(port);
      ::inet_pton(AF_INET, address, &target.sin_addr);
      connected = ::connect(socket, reinterpret_cast<sockaddr*>(&target), sizeof target) == 0;
      ::close(socket);
      ::setns(own, CLONE_NEWNET);
    }
    if (own >= 0) ::close(own);
    if (theirs >= 0) ::close(theirs);
    return connected;
  }

 private:
  std::string directory_;
  std::unique_ptr<ProgramWithFiles> program_;
};

TEST(ManagerOptions, TheCommandPortRefusesNonLoopbackAddressesUnlessToldOtherwise) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root for a network namespace";
  // system() returns 0 when the shell finds ip on its path.
  if (!std::filesystem::exists("/usr/bin/unshare") || ::system("command -v ip >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "needs unshare and ip";
  }
  const char* other = ManagerInNamespace::kOtherAddress;
  const struct {
    std::vector<std::string> options;
    bool commandsOnOther;
    bool commandsOnLoopback;
  } cases[] = {
      {{}, false, true},  // the built-in ports, as a user starts it
      {{"--command-listen", "0.0.0.0"}, true, true},
      {{"--command-listen", other}, true, false},
  };
  for (const auto& c : cases) {
    // back() on an empty vector is undefined, so the case without options gets a name of its own.
    SCOPED_TRACE(c.options.empty() ? "no options" : c.options.back());
    // Each case has its own namespace, so the built-in ports cannot clash with a manager running
    // outside it.
    ManagerInNamespace manager(c.options);
    ASSERT_TRUE(manager.started()) << manager.errors();
    // No case passes --listen, so the agent port has to answer on both addresses whatever is
    // chosen for commands.
    EXPECT_TRUE(manager.accepts(other, kManagerAgentPort)) << "agents are served on every address";
    EXPECT_TRUE(manager.accepts("127.0.0.1", kManagerAgentPort));
    EXPECT_EQ(manager.accepts(other, kManagerCommandPort), c.commandsOnOther);
    EXPECT_EQ(manager.accepts("127.0.0.1", kManagerCommandPort), c.commandsOnLoopback);
  }
}

}  // namespace
