// The scheduler of queued commands: one thread per queue entry, which sleeps until the entry's
// time and then runs its command as if it had arrived on the connection that queued it.
#pragma once

#include <cstdint>

#include "src/transport/transport_api.h"

// Starts the entry's thread; 0, or -1 when no thread could be started. The connection is
// shared: answers after it closed are dropped, never written to a socket number reused since.
int32_t StartScheduler(const ConnectionHandle& connection, int64_t index, int64_t timeOfExec);
