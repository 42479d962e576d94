// The command dispatcher: one command document in, its answers out on the command connection.
#pragma once

#include <cstdint>
#include <optional>

#include "src/common/result_codes.h"
#include "src/transport/transport_api.h"

// Room for the bytes of one received command; the command connection thread accepts at most
// COMMAND_RECEIVE_MAX of them.
inline constexpr int32_t COMMAND_MESSAGE_CAPACITY = 65536;
inline constexpr int32_t COMMAND_RECEIVE_MAX = 65533;

// The received bytes of one command document.
struct CommandMessage {
  int32_t length = 0;
  uint8_t data[COMMAND_MESSAGE_CAPACITY];
};

// Parses the command document, carries the command out and answers on `connection`. Answers
// always go through the connection record, so an answer given after the connection has been
// closed is dropped instead of reaching a socket number that now belongs to someone else.
// 0 for a command carried out or answered with an error that is not about its arguments;
// RESULT_COMMAND_REFUSED for refusals and failed requests; RESULT_BAD_VALUE for bytes that are
// not a command document (no answer); RESULT_OUT_OF_MEMORY; other negative codes passed on
// from the request senders.
int32_t handleCommand(const CommandMessage& message, const ConnectionHandle& connection);

// The Agent Index of the first slot whose database index is `databaseIndex` and that is
// operating (findOperatingAgent) or associated (findAssociatedAgent); none otherwise.
// Database indexes start at 1, so smaller ones match no slot (slots without a row hold -1).
std::optional<int32_t> findOperatingAgent(int64_t databaseIndex);
std::optional<int32_t> findAssociatedAgent(int64_t databaseIndex);

// Sends the Services_Result of the agent in slot `index` and prints its services. 0, or -4
// when the document cannot be built (nothing is sent then).
int32_t sendServicesResult(int32_t index, const ConnectionHandle& connection);

// Sends `text` as the only content of a generic_response (kind ELEMENT_GENERIC_RESPONSE) or an
// error_result (any other kind) on the connection, in one send. Failures are printed.
void SendResultText(const ConnectionHandle& connection, const char* text, int32_t kind);
