// The one callback every transport reports new connections to, and the thread that serves
// one agent connection.
#pragma once

#include <cstdint>

#include "src/transport/transport_api.h"

// The largest APDU the manager accepts, header included.
inline constexpr int32_t MAX_APDU_SIZE = 64512;

// The body of a command connection thread. The command interface lives in a library above the
// manager (it needs the agent table and the senders), so the program installs it at start-up
// instead of the manager linking it.
using CommandConnectionEntry = void (*)(ConnectionHandle connection);

// Installs the command connection thread body; null uninstalls it. Until one is installed,
// command connections are closed as soon as they arrive.
void setCommandConnectionEntry(CommandConnectionEntry entry);

// Starts a command connection thread or an agent connection thread; 0, or -1.
int managerConnectionCallback(ConnectionHandle connection);

// Serves one agent connection until a read fails.
void agentConnectionThread(ConnectionHandle connection);
