#include "src/manager/manager_startup.h"

#include <atomic>
#include <ctime>
#include <vector>

#include "src/common/console.h"
#include "src/common/result_codes.h"
#include "src/manager/agent_table.h"
#include "src/manager/connection_loop.h"
#include "src/manager/timers.h"
#include "src/persistence/agent_registry.h"
#include "src/persistence/database.h"
#include "src/persistence/outbox_table.h"
#include "src/transport/tcp_transport.h"
#include "src/transport/usb_transport.h"

namespace {

// The configuration records live for the rest of the process, as the transports keep them.
// They are never destroyed: their discovery and listener threads run until the process ends.
UsbConfig& gUsbConfig = *new UsbConfig();
TcpConfig& gAgentConfig = *new TcpConfig();
TcpConfig& gCommandConfig = *new TcpConfig();
// When the manager last started, in steady-clock ticks.
std::atomic<std::chrono::steady_clock::rep> gStartedAt{std::chrono::steady_clock::now().time_since_epoch().count()};

}  // namespace

void setUsbShim(USB_Shim* shim, const UsbTimings& timings) {
  UsbStopDiscovery(&gUsbConfig);
  if (shim != gUsbConfig.shim) gUsbConfig.context = nullptr;  // a context belongs to its shim
  gUsbConfig.shim = shim;
  gUsbConfig.timings = timings;
}

int32_t startManager(const ManagerPorts& ports, ConnectionCallback onCommandConnection) {
  ManagerSettings settings;
  settings.ports = ports;
  return startManager(settings, onCommandConnection);
}

int32_t startManager(const ManagerSettings& settings, ConnectionCallback onCommandConnection) {
  gStartedAt.store(std::chrono::steady_clock::now().time_since_epoch().count());
  configureOutbox({settings.outbox, settings.outboxLimit});
  if (InitDatabaseAt(settings.databasePath.empty() ? DATABASE_FILE : settings.databasePath) != 0) {
    consoleErr("\n\nDatabase Intitialization Failed!!!\n\n");
    return RESULT_FAILED;
  }
  consoleOut("\n\nDatabase Intialized\n\n");
  // No agent can be associated before the listeners run, whatever the rows say from before.
  if (MarkAllAgentsInactive(static_cast<int64_t>(std::time(nullptr))) < 0) return RESULT_FAILED;
  // The agent list must be readable before anyone can ask for it.
  std::vector<TextRow> registered;
  if (ReadAgentList(registered) != 0) {
    consoleErr("\n\nInitializing ls string failed\n");
    return RESULT_FAILED;
  }
  clearAgentTable();
  startUnassociatedWatch(settings.unassociatedTimeout);
  startTimerService();  // a thread from the start, rather than one that appears with the first agent

  TransportConfig usb;
  usb.usbConfig = &gUsbConfig;
  usb.onUsbConnection = agentConnectionCallback;
  consoleOut("API: Initialize returned %d\n", Initialize(TRANSPORT_USB, &usb));
  consoleOut("API: Listen returned %d\n", Listen(TRANSPORT_USB));

  TransportConfig agents;
  gAgentConfig.port = settings.ports.agents;
  gAgentConfig.address = settings.agentAddress;
  agents.tcpConfig = &gAgentConfig;
  agents.onTcpConnection = agentConnectionCallback;
  consoleOut("API: Initialize returned %d\n", Initialize(TRANSPORT_TCP, &agents));
  consoleOut("API: Listen returned %d\n", Listen(TRANSPORT_TCP));

  TransportConfig commands;
  gCommandConfig.port = settings.ports.commands;
  gCommandConfig.address = settings.commandAddress;
  commands.commandConfig = &gCommandConfig;
  commands.onCommandConnection = onCommandConnection;
  consoleOut("API: Initialize returned for UI %d\n", Initialize(TRANSPORT_COMMAND, &commands));
  consoleOut("API: Listen returned for UI %d\n", Listen(TRANSPORT_COMMAND));
  return 0;
}

std::chrono::seconds managerUptime() {
  const std::chrono::steady_clock::duration started(gStartedAt.load());
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch() -
                                                          started);
}

int32_t associatedAgentCount() {
  int32_t count = 0;
  for (const AgentSlot& slot : agentTable) count += slot.associated.load() == 1 ? 1 : 0;
  return count;
}

ManagerPorts boundManagerPorts() { return {gAgentConfig.boundPort, gCommandConfig.boundPort}; }

void stopManagerListeners() {
  UsbStopDiscovery(&gUsbConfig);
  StopListening(TRANSPORT_TCP);
  StopListening(TRANSPORT_COMMAND);
}
