#include "src/persistence/database_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#include "src/common/console.h"
#include "src/common/result_codes.h"

namespace {

// The lock this process holds; guarded by heldMutex(). A child process started by fork() shares
// its parent's lock but is not its holder: it must take the lock of its own.
struct HeldLock {
  int fd = -1;
  pid_t holder = -1;
  std::string absolutePath;  // of the database, as a relative path names another file after chdir
};

// Never destroyed: the lock is meant to last until the process ends.
HeldLock& heldLock() {
  static HeldLock* held = new HeldLock();
  return *held;
}
std::mutex& heldMutex() {
  static std::mutex* mutex = new std::mutex();
  return *mutex;
}

// The pid only helps whoever reads a refusal; the lock holds without it, so a failed write is
// of no consequence.
void writePid(int fd) {
  char text[32];
  const int length = std::snprintf(text, sizeof text, "%ld\n", static_cast<long>(::getpid()));
  if (::ftruncate(fd, 0) == 0) {
    [[maybe_unused]] const ssize_t written = ::pwrite(fd, text, static_cast<size_t>(length), 0);
  }
}

std::string absolute(const std::string& path) {
  std::error_code failed;
  const std::filesystem::path whole = std::filesystem::absolute(path, failed);
  return failed ? path : whole.lexically_normal().string();
}

}  // namespace

std::string databaseLockPath(const std::string& databasePath) { return databasePath + ".lock"; }

pid_t databaseLockHolder(const std::string& databasePath) {
  const int fd = ::open(databaseLockPath(databasePath).c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char text[32] = {};
  const ssize_t length = ::read(fd, text, sizeof text - 1);
  ::close(fd);
  if (length <= 0) return -1;
  char* end = nullptr;
  const long pid = std::strtol(text, &end, 10);
  return end != text && pid > 0 ? static_cast<pid_t>(pid) : -1;
}

int acquireDatabaseLock(const std::string& databasePath) {
  std::lock_guard<std::mutex> guard(heldMutex());
  HeldLock& held = heldLock();
  const std::string absolutePath = absolute(databasePath);
  if (held.fd >= 0 && held.holder == ::getpid() && held.absolutePath == absolutePath) return 0;

  const std::string lockPath = databaseLockPath(absolutePath);
  const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    consoleErr("\nCannot open the lock file %s of database %s: %s\n", lockPath.c_str(), absolutePath.c_str(),
               std::strerror(errno));
    return RESULT_FAILED;
  }
  int locked = 0;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int reason = errno;
    ::close(fd);
    if (reason == EWOULDBLOCK) {
      const pid_t holder = databaseLockHolder(databasePath);
      if (holder > 0) {
        consoleErr("\nDatabase %s is in use by another manager (pid %ld, lock file %s); not starting\n",
                   absolutePath.c_str(), static_cast<long>(holder), lockPath.c_str());
      } else {
        consoleErr("\nDatabase %s is in use by another manager (lock file %s); not starting\n",
                   absolutePath.c_str(), lockPath.c_str());
      }
    } else {
      consoleErr("\nCannot lock database %s (lock file %s): %s\n", absolutePath.c_str(), lockPath.c_str(),
                 std::strerror(reason));
    }
    return RESULT_FAILED;
  }
  writePid(fd);
  // The lock of the database used before is given up only now that the new one is held.
  if (held.fd >= 0) ::close(held.fd);
  held.fd = fd;
  held.holder = ::getpid();
  held.absolutePath = absolutePath;
  return 0;
}
