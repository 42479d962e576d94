// The thread that serves one user-interface connection on the command port.
#pragma once

#include "src/transport/transport_api.h"

// Reads command documents until the connection fails, then closes it.
void commandConnectionThread(ConnectionHandle connection);
