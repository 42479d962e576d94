// The catch at a thread's edge: work that throws ends that thread's work, with a message on
// standard error and the thread's own way of ending, and the process goes on.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

#include "src/common/result_codes.h"
#include "src/common/threads.h"

namespace {

// Standard error goes to a pipe while the object lives; text() returns what was written.
class CapturedStderr {
 public:
  CapturedStderr() {
    // Nothing reads the pipe until text(), so the non-blocking write end makes a write to a full
    // pipe fail rather than hang the test.
    EXPECT_EQ(::pipe2(pipe_, O_NONBLOCK), 0);
    saved_ = ::dup(STDERR_FILENO);
    ::dup2(pipe_[1], STDERR_FILENO);
  }
  ~CapturedStderr() {
    restore();
    ::close(pipe_[0]);
  }
  std::string text() {
    // Restoring first closes this process's write ends, which lets the loop below reach the end of
    // the pipe. Later messages go to the real standard error.
    restore();
    std::string all;
    char chunk[4096];
    ssize_t got;
    while ((got = ::read(pipe_[0], chunk, sizeof chunk)) > 0) {
      all.append(chunk, static_cast<size_t>(got));
    }
    return all;
  }

 private:
  void restore() {
    // A saved_ of -1 means already restored, so the destructor may follow text() without closing
    // descriptors twice.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    ::close(pipe_[1]);
    saved_ = -1;
  }
  int pipe_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(ThreadEdge, DetachedThreadOutOfMemoryEndsItsWorkAndThenTheProcessGoesOn) {
  CapturedStderr captured;
  std::promise<std::thread::id> failureHandled;
  ThreadOptions options;
  options.onFailure = [&] { failureHandled.set_value(std::this_thread::get_id()); };
  ASSERT_EQ(startDetachedThread("test worker", [] { throw std::bad_alloc(); }, options), 0);

  std::future<std::thread::id> handled = failureHandled.get_future();
  // The limit turns a handler that never runs into a failure instead of a hang.
  ASSERT_EQ(handled.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_NE(handled.get(), std::this_thread::get_id()) << "the handler runs on the failed thread";
  // Read as soon as the handler has run, so the message has to be written before onFailure is
  // called.
  EXPECT_NE(captured.text().find("\ntest worker thread: out of memory; its work ends\n"),
            std::string::npos);
}

TEST(ThreadEdge, ResultAndMessageForEachWayTheWorkEnds) {
  struct Case {
    const char* name;
    std::function<void()> work;
    int32_t result;
    const char* message;  // null: nothing written, no failure handler run
  };
  const Case cases[] = {
      {"returns", [] {}, 0, nullptr},
      {"out of memory", [] { throw std::bad_alloc(); }, RESULT_OUT_OF_MEMORY,
       "\nedge thread: out of memory; its work ends\n"},
      {"other exception", [] { throw std::length_error("vector::_M_default_append"); },
       RESULT_FAILED, "\nedge thread: vector::_M_default_append; its work ends\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case keeps one case's message out of the next comparison.
    CapturedStderr captured;
    int handlerRuns = 0;
    ThreadOptions options;
    options.onFailure = [&] { ++handlerRuns; };
    EXPECT_EQ(runAtThreadEdge("edge", c.work, options), c.result);
    // text() also puts standard error back before a failed expectation is reported.
    EXPECT_EQ(captured.text(), c.message == nullptr ? "" : c.message);
    EXPECT_EQ(handlerRuns, c.message == nullptr ? 0 : 1);
  }
}

TEST(ThreadEdge, ServiceLoopRunsItsWorkAgainAfterAFailure) {
  CapturedStderr captured;
  int runs = 0;
  bool handlerRan = false;
  ThreadOptions options;
  options.restart = true;
  options.restartPause = std::chrono::milliseconds(1);
  options.onFailure = [&] { handlerRan = true; };
  const int32_t result = runAtThreadEdge("writer", [&] {
    // Runs 1 and 2 throw and run 3 returns, which gives two restart messages, a result of 0 and no
    // call of onFailure.
    if (++runs < 3) throw std::bad_alloc();
  }, options);

  EXPECT_EQ(result, 0);
  EXPECT_EQ(runs, 3);
  EXPECT_FALSE(handlerRan) << "a loop that starts again has not ended";
  const std::string line = "\nwriter thread: out of memory; its work starts again\n";
  EXPECT_EQ(captured.text(), line + line);
}

}  // namespace
