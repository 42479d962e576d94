/*
 * Serves one command connection in a blocking loop: a message is read, copied into a
 * CommandMessage and run to its end before the next read. A command that fails is only printed and
 * the loop goes on, while a failed read or an oversized message leads to the close at the end.
 */
#include "src/command/command_thread.h"

#include <cstring>
#include <memory>
#include <utility>

#include "src/command/dispatcher.h"
#include "src/common/console.h"
#include "src/manager/connection_loop.h"

void commandConnectionThread(ConnectionHandle connection) {
  auto buffer = std::make_unique<MessageBuffer>();
  auto message = std::make_unique<CommandMessage>();
  buffer->connection = connection;
  for (;;) {
    if (ReadAPDU(buffer.get()) < 0) break;
    if (buffer->length > COMMAND_RECEIVE_MAX) {
      consoleErr("\nError - Received command exceeds max size\n");
      break;
    }
    // Exactly this command's bytes: nothing of an earlier, longer one stays behind them.
    message->length = buffer->length;
    std::memcpy(message->data, buffer->data, static_cast<size_t>(buffer->length));
    // In range, since the length is at most 65533 here and data holds 65536 bytes.
    message->data[buffer->length] = 0;
    if (handleCommand(*message, connection) < 0) {
      consoleErr("\nParsing Failed - invalid command received\n");
    }
  }
  CloseConnection(connection);
}

int commandConnectionCallback(ConnectionHandle connection) {
  return startConnectionThread(std::move(connection), commandConnectionThread, "command connection",
                               [](const ConnectionHandle& ended) { CloseConnection(ended); });
}
