// Starting threads, and the catch at each thread's edge.
//
// Every detached thread starts through startDetachedThread, and the bodies of joinable threads
// run through runAtThreadEdge, so that an exception a thread's work lets out (std::bad_alloc
// from a container or a make_unique, most likely) ends that thread's work instead of the
// process: a message on standard error, then the thread's own way of ending (close its
// connection, mark its device gone) or, for a service loop, its work run again.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>

inline constexpr size_t CONNECTION_THREAD_STACK = 512000;
inline constexpr size_t DEFAULT_THREAD_STACK = 0;  // the system's default stack size

struct ThreadOptions {
  size_t stackSize = CONNECTION_THREAD_STACK;  // for startDetachedThread only
  // Runs after a failure caught at the edge, to end the thread's work the way the thread ends
  // it itself (a connection closed, a slot freed). Exceptions it lets out are dropped.
  std::function<void()> onFailure;
  // A service loop (writer, listener): after a failure and a pause, the work runs again.
  bool restart = false;
  std::chrono::milliseconds restartPause{1000};
  // The thread carries its name (its first 15 characters), as ps -L and top -H show it.
  bool named = false;
};

// For service loops (console writer, report writer, checkpointer): the system's stack, and the
// work run again after a failure, since nothing else would do what they do.
inline ThreadOptions serviceThreadOptions() {
  ThreadOptions options;
  options.stackSize = DEFAULT_THREAD_STACK;
  options.restart = true;
  options.named = true;
  return options;
}

// Runs `work` on the calling thread and catches what escapes it: std::bad_alloc is written to
// standard error as "<name> thread: out of memory", any other std::exception with its text,
// each in one write; then options.onFailure runs, or with options.restart the work runs again
// after options.restartPause. 0 when the work returned; RESULT_OUT_OF_MEMORY or RESULT_FAILED
// for the last failure when the work does not run again.
int32_t runAtThreadEdge(const char* name, const std::function<void()>& work,
                        const ThreadOptions& options = {});

// Starts a detached thread (with options.stackSize; DEFAULT_THREAD_STACK keeps the system's)
// whose work runs through runAtThreadEdge. 0 when the thread was started, -1 otherwise (the
// work is then not run).
int startDetachedThread(const char* name, std::function<void()> work, ThreadOptions options = {});

// Starts the service thread of `work` (serviceThreadOptions) the first time it is called for
// `started`. True once it runs; false when it could not be started, `started` then left unset so
// that the next call tries again.
bool startServiceThreadOnce(std::once_flag& started, const char* name, void (*work)());
