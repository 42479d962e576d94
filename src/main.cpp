// The manager program: starts the service on the built-in ports and runs until it is killed.
#include <time.h>

#include "src/command/command_thread.h"
#include "src/common/console.h"
#include "src/manager/manager_startup.h"

int main() {
  startConsoleWriter();
  installCommandInterface();
  if (startManager(ManagerPorts{}) != 0) return -1;
  const timespec step{0, 100 * 1000 * 1000};
  for (;;) nanosleep(&step, nullptr);
}
