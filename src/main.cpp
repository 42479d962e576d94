// The manager program: starts the service on the built-in ports and runs until it is killed.
#include <malloc.h>
#include <time.h>

#include "src/command/command_thread.h"
#include "src/common/console.h"
#include "src/manager/manager_startup.h"

int main() {
  // Every agent thread would otherwise get a malloc arena of its own, each holding freed memory
  // back; eight shared ones keep the resident memory of 128 agents at half, at the same speed.
  mallopt(M_ARENA_MAX, 8);
  startConsoleWriter();
  installCommandInterface();
  if (startManager(ManagerPorts{}) != 0) return -1;
  const timespec step{0, 100 * 1000 * 1000};
  for (;;) nanosleep(&step, nullptr);
}
