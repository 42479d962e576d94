#include "src/common/threads.h"

#include <pthread.h>

#include <memory>
#include <new>

#include "src/common/result_codes.h"

namespace {

void* runWork(void* argument) {
  std::unique_ptr<std::function<void()>> work(static_cast<std::function<void()>*>(argument));
  (*work)();
  return nullptr;
}

}  // namespace

int startDetachedThread(std::function<void()> work, size_t stackSize) {
  auto* heapWork = new (std::nothrow) std::function<void()>(std::move(work));
  if (heapWork == nullptr) return RESULT_FAILED;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) {
    delete heapWork;
    return RESULT_FAILED;
  }
  pthread_attr_setstacksize(&attributes, stackSize);
  pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, runWork, heapWork);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    delete heapWork;
    return RESULT_FAILED;
  }
  return 0;
}
