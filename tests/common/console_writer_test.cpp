// The console writer: messages of many threads come out whole and in each thread's order, a
// console nobody reads, or one whose reader has gone, does not hold up the threads that print,
// and a process that exits without flushing still prints what it gave. Each case runs in a child
// process, as the writer, once started, serves the whole process.
#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "src/common/console.h"

namespace {

// Runs `child` in a child process whose standard output and error go to `outFd` and `errFd`;
// the child's exit status (child returns it), or -1 when it did not exit normally.
template <typename Child>
int runInChild(int outFd, int errFd, Child child) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(outFd, STDOUT_FILENO);
    ::dup2(errFd, STDERR_FILENO);
    ::_exit(child());
  }
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

std::string readAll(int fd) {
  std::string text;
  char chunk[65536];
  ssize_t got;
  while ((got = ::read(fd, chunk, sizeof chunk)) > 0) text.append(chunk, static_cast<size_t>(got));
  return text;
}

TEST(ConsoleWriterTest, MessagesOfManyThreadsComeOutWholeAndInEachThreadsOrder) {
  char outPath[] = "/tmp/console_out_XXXXXX";
  char errPath[] = "/tmp/console_err_XXXXXX";
  const int out = ::mkstemp(outPath);
  const int err = ::mkstemp(errPath);
  ASSERT_GE(out, 0);
  ASSERT_GE(err, 0);
  constexpr int kThreads = 8;
  // About 1.7 MB in all: below the queue's limit, so that a writer starved of CPU on a busy machine
  // drops nothing and every message must come out.
  constexpr int kMessages = 200;
  const int status = runInChild(out, err, [] {
    if (startConsoleWriter() != 0) return 2;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([t] {
        const std::string padding(static_cast<size_t>(t) * 300, 'x');  // some over the 1-KB buffer
        for (int i = 0; i < kMessages; ++i) {
          consoleOut("<%d %d %s>\n", t, i, padding.c_str());
          // Longer than the writer's chunks, which messages are otherwise gathered in.
          if (t == 1 && i == kMessages / 2) consoleOutText(std::string(100000, 'y') + "\n");
        }
        consoleErr("thread %d done\n", t);
      });
    }
    for (std::thread& thread : threads) thread.join();
    flushConsole();
    return 0;
  });
  ASSERT_EQ(status, 0);
  ::lseek(out, 0, SEEK_SET);
  ::lseek(err, 0, SEEK_SET);
  const std::string printed = readAll(out);
  const std::string errors = readAll(err);
  ::close(out);
  ::close(err);
  ::unlink(outPath);
  ::unlink(errPath);

  std::map<int, int> next;
  std::istringstream lines(printed);
  std::string line;
  int count = 0;
  int longOnes = 0;
  while (std::getline(lines, line)) {
    if (!line.empty() && line[0] == 'y') {
      EXPECT_EQ(line, std::string(100000, 'y')) << "the long message was cut or mixed with another";
      EXPECT_EQ(next[1], kMessages / 2 + 1) << "the long message out of its thread's order";
      ++longOnes;
      continue;
    }
    int thread = -1;
    int index = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "<%d %d", &thread, &index), 2) << line;
    ASSERT_EQ(line, "<" + std::to_string(thread) + " " + std::to_string(index) + " " +
                        std::string(static_cast<size_t>(thread) * 300, 'x') + ">")
        << "a message was cut or mixed with another";
    ASSERT_EQ(index, next[thread]++) << "thread " << thread << " out of order";
    ++count;
  }
  EXPECT_EQ(count, kThreads * kMessages);
  EXPECT_EQ(longOnes, 1);
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_NE(errors.find("thread " + std::to_string(t) + " done\n"), std::string::npos);
  }
}

TEST(ConsoleWriterTest, AConsoleNobodyReadsDropsMessagesInsteadOfBlocking) {
  int console[2];
  int printed[2];
  ASSERT_EQ(::pipe(console), 0);
  ASSERT_EQ(::pipe(printed), 0);
  char errPath[] = "/tmp/console_err_XXXXXX";
  const int err = ::mkstemp(errPath);
  ASSERT_GE(err, 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(console[0]);
    ::close(printed[0]);
    ::dup2(console[1], STDOUT_FILENO);
    ::dup2(err, STDERR_FILENO);
    if (startConsoleWriter() != 0) ::_exit(2);
    // Far more than the pipe and the queue hold, while nobody reads the pipe.
    const std::string line(999, 'y');
    for (int i = 0; i < 3 * static_cast<int>(CONSOLE_QUEUE_LIMIT / 1000); ++i) consoleOut("%s\n", line.c_str());
    const char done = 1;
    if (::write(printed[1], &done, 1) != 1) ::_exit(3);
    flushConsole();  // returns once the parent has read the pipe
    ::_exit(0);
  }
  ::close(console[1]);
  ::close(printed[1]);
  // The printing ends while the pipe is still full: nothing waited for the console.
  pollfd done{printed[0], POLLIN, 0};
  EXPECT_EQ(::poll(&done, 1, 20000), 1) << "printing blocked on the unread console";
  const std::string text = readAll(console[0]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_GT(text.size(), 0u);
  EXPECT_LT(text.size(), 3 * CONSOLE_QUEUE_LIMIT) << "some messages were dropped";
  EXPECT_EQ(text.size() % 1000, 0u) << "only whole messages were written";
  ::lseek(err, 0, SEEK_SET);
  const std::string errors = readAll(err);
  EXPECT_NE(errors.find(" messages dropped, the output did not keep up]\n"), std::string::npos) << errors;
  ::close(console[0]);
  ::close(printed[0]);
  ::close(err);
  ::unlink(errPath);
}

// `phd-manager | head -c 1`: the reader of standard output goes away. With SIGPIPE ignored, as
// the manager ignores it, the writes fail; the messages are dropped and counted and printing
// goes on, and the drop is noted once rather than after every write.
TEST(ConsoleWriterTest, AClosedConsoleDropsAndCountsMessagesAndPrintingGoesOn) {
  int console[2];
  int go[2];
  ASSERT_EQ(::pipe(console), 0);
  ASSERT_EQ(::pipe(go), 0);
  char errPath[] = "/tmp/console_err_XXXXXX";
  const int err = ::mkstemp(errPath);
  ASSERT_GE(err, 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::signal(SIGPIPE, SIG_IGN);
    ::close(console[0]);
    ::close(go[1]);
    ::dup2(console[1], STDOUT_FILENO);
    ::close(console[1]);
    ::dup2(err, STDERR_FILENO);
    if (startConsoleWriter() != 0) ::_exit(2);
    consoleOut("before\n");
    char byte = 0;
    if (::read(go[0], &byte, 1) != 0) ::_exit(3);  // the parent has closed the console
    for (int batch = 0; batch < 20; ++batch) {
      for (int i = 0; i < 50; ++i) consoleOut("message %d.%d\n", batch, i);
      flushConsole();
    }
    consoleErr("still printing\n");
    flushConsole();
    ::_exit(0);
  }
  ::close(console[1]);
  ::close(go[0]);
  char first = 0;
  EXPECT_EQ(::read(console[0], &first, 1), 1);
  ::close(console[0]);
  ::close(go[1]);
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  ::lseek(err, 0, SEEK_SET);
  const std::string errors = readAll(err);
  EXPECT_NE(errors.find("still printing\n"), std::string::npos) << errors;
  const std::string note = " messages dropped, the output was closed]\n";
  const size_t at = errors.find(note);
  ASSERT_NE(at, std::string::npos) << errors;
  EXPECT_EQ(errors.find(note, at + 1), std::string::npos) << "noted more than once a minute: " << errors;
  ::close(err);
  ::unlink(errPath);
}

TEST(ConsoleWriterTest, AProcessThatExitsWithoutFlushingStillPrintsWhatItGave) {
  char errPath[] = "/tmp/console_err_XXXXXX";
  const int err = ::mkstemp(errPath);
  ASSERT_GE(err, 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(err, STDERR_FILENO);
    if (startConsoleWriter() != 0) ::_exit(2);
    for (int i = 0; i < 100; ++i) consoleErr("reason %d\n", i);
    std::exit(3);  // as a failing start-up ends: no flushConsole() of its own
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);
  ::lseek(err, 0, SEEK_SET);
  const std::string errors = readAll(err);
  ::close(err);
  ::unlink(errPath);
  EXPECT_NE(errors.find("reason 0\n"), std::string::npos) << errors;
  EXPECT_NE(errors.find("reason 99\n"), std::string::npos) << errors;
}

}  // namespace
