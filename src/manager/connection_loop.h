// The one callback every transport reports new connections to, and the thread that serves
// one agent connection.
#pragma once

#include <cstdint>

#include "src/transport/transport_api.h"

// The largest APDU the manager accepts, header included.
inline constexpr int32_t MAX_APDU_SIZE = 64512;

// Starts a command connection thread or an agent connection thread; 0, or -1.
int managerConnectionCallback(ConnectionHandle connection);

// Serves one agent connection until a read fails.
void agentConnectionThread(ConnectionHandle connection);
