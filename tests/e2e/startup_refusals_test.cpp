// The real program refused at start-up: each refusal is printed, with the file or port and the
// reason, before the process exits (non-zero); a second manager on the same database changes
// nothing of the first one's; a port that is taken is named with the system's reason.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>

#include "support/manager_program.h"
#include "support/program_files.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

constexpr const char* kInitFailed = "\n\nDatabase Intitialization Failed!!!\n\n";

// A fresh directory holding the manager's output files, and `work` beneath it, where the
// manager runs; the manager's own files land there (and can be made unwritable).
class StartUpDirectory {
 public:
  StartUpDirectory() {
    char pattern[] = "/tmp/phd-e2e-startup-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return;
    directory_ = std::filesystem::canonical(pattern).string();
    std::filesystem::create_directory(work());
  }
  ~StartUpDirectory() {
    program_.reset();
    if (mounted_) ::umount2(work().c_str(), MNT_DETACH);
    std::error_code ignored;
    std::filesystem::permissions(work(), std::filesystem::perms::owner_all, ignored);
    if (!directory_.empty()) std::filesystem::remove_all(directory_, ignored);
  }
  StartUpDirectory(const StartUpDirectory&) = delete;
  StartUpDirectory& operator=(const StartUpDirectory&) = delete;

  std::string work() const { return directory_ + "/work"; }
  std::string databasePath() const { return work() + "/11073Manager.db"; }

  // Nobody may create files in `work`: a read-only tmpfs for root (whom permissions do not
  // stop), the permissions otherwise.
  bool makeUnwritable() {
    if (::geteuid() == 0) {
      mounted_ = ::mount("phd-e2e-readonly", work().c_str(), "tmpfs", MS_RDONLY, "size=1m") == 0;
      return mounted_;
    }
    return ::chmod(work().c_str(), 0555) == 0;
  }

  // The manager in work/, on the given agent port and a free command port.
  ProgramWithFiles& start(uint16_t agentPort = freeLoopbackPort()) {
    program_ = std::make_unique<ProgramWithFiles>(
        "/bin/sh",
        std::vector<std::string>{"-c", "cd work && exec \"$0\" \"$@\"", PHD_MANAGER_PATH, "--agent-port",
                                 std::to_string(agentPort), "--command-port", std::to_string(freeLoopbackPort())},
        directory_, "manager");
    return *program_;
  }

 private:
  std::string directory_;
  bool mounted_ = false;
  std::unique_ptr<ProgramWithFiles> program_;
};

TEST(StartUpRefusals, EachFailureToOpenTheDatabaseIsPrintedWithTheFileAndTheReason) {
  const struct {
    const char* name;
    std::function<bool(StartUpDirectory&)> prepare;
    std::function<std::string(const StartUpDirectory&)> reason;
  } cases[] = {
      {"a file that is no database",
       [](StartUpDirectory& d) {
         std::ofstream(d.databasePath(), std::ios::binary) << std::string(4096, '\x5a');
         return true;
       },
       [](const StartUpDirectory& d) {
         return "\nCreating TABLE Agent_Info failed with sqlite error code 26\nDatabase " + d.databasePath() +
                ": file is not a database\n";
       }},
      {"a directory in the database's place",
       [](StartUpDirectory& d) { return std::filesystem::create_directory(d.databasePath()); },
       [](const StartUpDirectory& d) {
         return "\nDatabase connection failed with sqlite error code 14\nDatabase " + d.databasePath() +
                ": unable to open database file";
       }},
      {"a directory nobody may write in", [](StartUpDirectory& d) { return d.makeUnwritable(); },
       [](const StartUpDirectory& d) {
         return "\nCannot open the lock file " + d.databasePath() + ".lock of database " + d.databasePath() + ": ";
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    StartUpDirectory directory;
    ASSERT_TRUE(c.prepare(directory));
    ProgramWithFiles& manager = directory.start();
    EXPECT_EQ(manager.waitForExit(20s), 255) << "exits, with the status it always had";
    const std::string errors = manager.errors();
    const size_t reason = errors.find(c.reason(directory));
    EXPECT_NE(reason, std::string::npos) << errors;
    EXPECT_NE(errors.find(kInitFailed, reason == std::string::npos ? 0 : reason), std::string::npos) << errors;
    EXPECT_EQ(manager.output().find("Database Intialized"), std::string::npos);
  }
}

TEST(StartUpRefusals, ASecondManagerOnTheSameDatabaseRefusesAndChangesNothing) {
  ManagerProgram first;
  ASSERT_TRUE(first.start()) << "port 6024 taken, or " << first.errorsTail();
  const std::string later = std::to_string(std::time(nullptr) + 3600);
  ASSERT_NE(first.command("at -t " + later + " ls").find("<Queued_Command>ls</Queued_Command>"), std::string::npos);

  ProgramWithFiles second(PHD_MANAGER_PATH,
                          {"--agent-port", std::to_string(freeLoopbackPort()), "--command-port",
                           std::to_string(freeLoopbackPort())},
                          first.directory(), "second");
  EXPECT_EQ(second.waitForExit(20s), 255);
  const std::string database = std::filesystem::canonical(first.databasePath()).string();
  EXPECT_NE(second.errors().find("\nDatabase " + database + " is in use by another manager (pid " +
                                 std::to_string(first.pid()) + ", lock file " + database + ".lock); not starting\n"),
            std::string::npos)
      << second.errors();
  EXPECT_NE(second.errors().find(kInitFailed), std::string::npos) << second.errors();

  const std::string queue = first.command("at -l");
  EXPECT_NE(queue.find("ls</"), std::string::npos) << "the first manager's queue was emptied: " << queue;
  EXPECT_NE(queue.find(later), std::string::npos) << queue;
}

TEST(StartUpRefusals, APortThatIsTakenIsNamedWithTheSystemsReason) {
  // The agent port held by a listener of the test's own, as by any other program.
  const uint16_t port = freeLoopbackPort();
  const int holder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const int reuse = 1;  // connections of earlier tests may still wait out their close on it
  ::setsockopt(holder, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  ASSERT_EQ(::bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0) << "port " << port << " taken";
  ASSERT_EQ(::listen(holder, 1), 0);

  StartUpDirectory directory;
  ProgramWithFiles& manager = directory.start(port);
  EXPECT_TRUE(waitFor([&] { return manager.output().find("API: Listen returned for UI 0\n") != std::string::npos; }))
      << manager.errors();
  EXPECT_NE(manager.errors().find("bind failed\nTCP port " + std::to_string(port) +
                                  " cannot be bound: Address already in use\n"),
            std::string::npos)
      << manager.errors();
  manager.kill();
  ::close(holder);
}

}  // namespace
