// The thread that serves one user-interface connection on the command port.
#pragma once

#include "src/transport/transport_api.h"

// Reads command documents and answers each before reading the next, until a read fails or a
// command is too long; then closes the connection.
void commandConnectionThread(ConnectionHandle connection);

// Makes the manager start commandConnectionThread for every command connection. Called by the
// program before the listeners start.
void installCommandInterface();
