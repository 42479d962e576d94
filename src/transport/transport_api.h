// One set of operations over every way a peer reaches the manager: agents over TCP and USB
// PHDC, user interfaces over the TCP command listener.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

enum TransportType : uint32_t {
  TRANSPORT_TCP = 0,
  TRANSPORT_USB = 1,
  TRANSPORT_UNASSIGNED = 2,
  TRANSPORT_COMMAND = 3,
};

class UsbDevice;
struct UsbConfig;
struct TcpConfig;

// One live connection. It is shared by everyone who may send on it (the connection thread,
// timers, command threads); closing marks it closed under the send lock, so a send that comes
// after the close finds it closed and never touches a socket number that may have been reused.
struct ConnectionInfo {
  uint32_t type = TRANSPORT_TCP;
  int32_t socket = -1;               // TCP agents and commands
  std::shared_ptr<UsbDevice> usbDevice;  // USB agents
  std::mutex sendLock;               // serialises sends; guards closed
  bool closed = false;
};

using ConnectionHandle = std::shared_ptr<ConnectionInfo>;

inline constexpr int32_t MESSAGE_BUFFER_CAPACITY = 129024;  // 0x1F800

// The unit of reading and sending: an APDU with its 4-byte header, or a command text.
struct MessageBuffer {
  ConnectionHandle connection;
  int32_t length = 0;
  uint8_t data[MESSAGE_BUFFER_CAPACITY];
};

using ConnectionCallback = int (*)(ConnectionHandle connection);

struct TransportConfig {
  TcpConfig* tcpConfig = nullptr;
  UsbConfig* usbConfig = nullptr;
  TcpConfig* commandConfig = nullptr;
  ConnectionCallback onTcpConnection = nullptr;
  ConnectionCallback onUsbConnection = nullptr;
  ConnectionCallback onCommandConnection = nullptr;
};

// Takes the configuration pointer and callback of `type` from `config`; 0 or -1.
int Initialize(uint32_t type, const TransportConfig* config);

// Starts accepting connections of `type`; 0 or -1.
int Listen(uint32_t type);

// Stops the listener of `type` and closes its sockets (for tests and orderly shutdown).
void StopListening(uint32_t type);

// Reads one APDU (TCP, USB: returns its length with header) or one command (returns 0);
// -1 on failure.
int ReadAPDU(MessageBuffer* buffer);

// Sends buffer.length bytes of buffer.data whole; the byte count, or -1.
int SendAPDU(MessageBuffer* buffer);

// Sends `length` bytes whole on the connection, under its send lock; the count, or -1 (also
// when the connection has been closed).
int SendBytes(const ConnectionHandle& connection, const uint8_t* data, int32_t length);

// Closes the connection; later sends on it send nothing. 0, or -1.
int CloseConnection(const ConnectionHandle& connection);
