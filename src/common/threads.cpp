#include "src/common/threads.h"

#include <pthread.h>
#include <unistd.h>

#include <cstdio>
#include <exception>
#include <memory>
#include <new>
#include <system_error>
#include <thread>
#include <utility>

#include "src/common/result_codes.h"

namespace {

struct DetachedThread {
  const char* name;
  std::function<void()> work;
  ThreadOptions options;
};

// Formats into a stack buffer and writes once: no allocation, since memory may be exhausted,
// and not through the console queue, whose writer may be the thread that failed.
void reportFailure(const char* name, const char* what, bool restarting) {
  char text[512];
  const int length = std::snprintf(text, sizeof text, "\n%s thread: %s; %s\n", name, what,
                                   restarting ? "its work starts again" : "its work ends");
  if (length <= 0) return;
  const size_t size = static_cast<size_t>(length) < sizeof text ? static_cast<size_t>(length)
                                                                : sizeof text - 1;
  const ssize_t written = ::write(STDERR_FILENO, text, size);
  (void)written;  // nothing better to do when standard error cannot be written
}

void runFailureHandler(const ThreadOptions& options) {
  if (!options.onFailure) return;
  try {
    options.onFailure();
  } catch (const std::exception&) {
    // The thread ends either way; what its handler could not do stays undone.
  }
}

void* runDetached(void* argument) {
  std::unique_ptr<DetachedThread> thread(static_cast<DetachedThread*>(argument));
  if (thread->options.named) {
    char name[16];
    std::snprintf(name, sizeof name, "%s", thread->name);
    pthread_setname_np(pthread_self(), name);
  }
  runAtThreadEdge(thread->name, thread->work, thread->options);
  return nullptr;
}

}  // namespace

int32_t runAtThreadEdge(const char* name, const std::function<void()>& work,
                        const ThreadOptions& options) {
  for (;;) {
    int32_t result = 0;
    try {
      work();
      return 0;
    } catch (const std::bad_alloc&) {
      reportFailure(name, "out of memory", options.restart);
      result = RESULT_OUT_OF_MEMORY;
    } catch (const std::exception& error) {
      reportFailure(name, error.what(), options.restart);
      result = RESULT_FAILED;
    }
    if (!options.restart) {
      runFailureHandler(options);
      return result;
    }
    std::this_thread::sleep_for(options.restartPause);
  }
}

int startDetachedThread(const char* name, std::function<void()> work, ThreadOptions options) {
  auto* thread = new (std::nothrow) DetachedThread{name, std::function<void()>(), ThreadOptions()};
  if (thread == nullptr) return RESULT_FAILED;
  thread->work = std::move(work);
  thread->options = std::move(options);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete thread;
    return RESULT_FAILED;
  }
  if (thread->options.stackSize != DEFAULT_THREAD_STACK) {
    pthread_attr_setstacksize(&attributes, thread->options.stackSize);
  }
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t handle;
  const int created = pthread_create(&handle, &attributes, runDetached, thread);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    delete thread;
    return RESULT_FAILED;
  }
  return 0;
}

bool startServiceThreadOnce(std::once_flag& started, const char* name, void (*work)()) {
  try {
    std::call_once(started, [name, work] {
      if (startDetachedThread(name, work, serviceThreadOptions()) != 0) {
        throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
      }
    });
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}
