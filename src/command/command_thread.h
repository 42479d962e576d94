// The thread that serves one user-interface connection on the command port.
#pragma once

#include "src/transport/transport_api.h"

// Reads command documents and answers each before reading the next, until a read fails or a
// command is too long; then closes the connection.
void commandConnectionThread(ConnectionHandle connection);

// The callback of the command transport: serves the connection with commandConnectionThread on
// a thread of its own. The program hands it to startManager.
int commandConnectionCallback(ConnectionHandle connection);
