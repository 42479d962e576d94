// New connections from the transports: the thread started for each, and the thread that serves
// one agent connection.
#pragma once

#include <cstdint>

#include "src/transport/transport_api.h"

// The largest APDU the manager accepts, header included.
inline constexpr int32_t MAX_APDU_SIZE = 64512;

// Prints that a connection was received and serves it on a detached thread of its own (`name`),
// which runs `body`; a failure caught at the thread's edge ends the connection with `onFailure`.
// 0, or -1 (a null connection, or no thread could be started).
int startConnectionThread(ConnectionHandle connection, void (*body)(ConnectionHandle connection), const char* name,
                          void (*onFailure)(const ConnectionHandle& connection));

// The callback of the agent transports: serves the connection with agentConnectionThread.
int agentConnectionCallback(ConnectionHandle connection);

// Serves one agent connection until a read fails.
void agentConnectionThread(ConnectionHandle connection);
