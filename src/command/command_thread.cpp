#include "src/command/command_thread.h"

#include <memory>
#include <new>

// Commands are read and, until the dispatcher is in place, not answered.
void commandConnectionThread(ConnectionHandle connection) {
  std::unique_ptr<MessageBuffer> buffer(new (std::nothrow) MessageBuffer());
  if (buffer) {
    buffer->connection = connection;
    while (ReadAPDU(buffer.get()) >= 0) {
    }
  }
  CloseConnection(connection);
}
