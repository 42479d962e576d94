// Senders of the APDUs the manager sends to agents.
#pragma once

#include <cstdint>

#include "src/apdu/apdu_build.h"
#include "src/transport/transport_api.h"

// Sends a built APDU on `connection`, then logs `sendingLine` and the hex dump. 0, or -1 when
// the send failed (after `failedMessage`).
int32_t sendEncodedApdu(const ConnectionHandle& connection, const EncodedApdu& apdu,
                        const char* failedMessage, const char* sendingLine);

// An error response (ROER) with the given invoke-id and error value. 0; -11 for a null
// connection; -6 otherwise.
int32_t sendRoer(int32_t invokeId, const ConnectionHandle& connection, int32_t errorValue);
