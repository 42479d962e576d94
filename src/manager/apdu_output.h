// Sending one built APDU to an agent and logging it, and the abort, which ends an association
// from wherever it is decided: the state machine, the senders and the timers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "src/apdu/apdu_build.h"
#include "src/transport/transport_api.h"

// A new, empty APDU buffer; null when there is no memory for it.
std::unique_ptr<EncodedApdu> newApdu();

// Sends a built APDU on `connection`, then logs it (logSentApdu) for the agent whose slot holds
// the connection. 0, or -1 when the send failed (after `failedMessage`).
// `agentIndex`, when the caller knows it, saves looking the slot up.
int32_t sendEncodedApdu(const ConnectionHandle& connection, const EncodedApdu& apdu,
                        const char* failedMessage, const char* sendingLine, int32_t agentIndex = -1);

// Logs an APDU sent to the agent of slot `index` as one console entry: `sendingLine` as it is,
// then "to Agent ID <index>" on a line of its own (left out when `index` is no Agent Index),
// then the hex dump. The sending line is kept as it has always been written, for whatever
// reads it; the agent's line beside it lets one agent's traffic be followed in a busy log.
void logSentApdu(const char* sendingLine, const uint8_t* bytes, size_t length, int32_t index);

// Abort; ends the association of slot `index` once sent. 0; -11 null connection; -1 otherwise.
int32_t sendAbort(const ConnectionHandle& connection, int32_t reason, int32_t index);
