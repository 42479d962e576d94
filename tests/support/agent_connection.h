// An agent's side of a TCP connection to a manager: whole APDUs sent and received as bytes, and
// the few fields of the manager's APDUs that tests look at.
#pragma once

#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "support/loopback.h"

class AgentConnection {
 public:
  explicit AgentConnection(uint16_t port) : socket_(connectLoopback(port)) {}
  // Takes over a socket already connected to the manager (over IPv6, say).
  struct Connected {
    int socket;
  };
  explicit AgentConnection(Connected connected) : socket_(connected.socket) {}
  ~AgentConnection() { close(); }
  AgentConnection(const AgentConnection&) = delete;
  AgentConnection& operator=(const AgentConnection&) = delete;

  bool connected() const { return socket_ >= 0; }
  int socket() const { return socket_; }

  void close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

  bool send(const std::vector<uint8_t>& apdu) const { return sendAll(socket_, apdu); }

  // The next whole APDU (4-byte header: choice, length); empty when none came in time.
  std::vector<uint8_t> receive(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::vector<uint8_t> apdu(4);
    if (!readFully(apdu.data(), 4, deadline)) return {};
    apdu.resize(4 + ((size_t{apdu[2]} << 8) | apdu[3]));
    if (!readFully(apdu.data() + 4, apdu.size() - 4, deadline)) return {};
    return apdu;
  }

 private:
  bool readFully(uint8_t* data, size_t size, std::chrono::steady_clock::time_point deadline) const {
    size_t got = 0;
    while (got < size) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable(socket_, static_cast<int>(left.count()))) return false;
      const ssize_t count = ::recv(socket_, data + got, size - got, 0);
      if (count <= 0) return false;
      got += static_cast<size_t>(count);
    }
    return true;
  }

  int socket_ = -1;
};

// A big-endian 16-bit field of an APDU; 0xFFFFFFFF past its end.
inline uint32_t apduField(const std::vector<uint8_t>& apdu, size_t offset) {
  if (offset + 1 >= apdu.size()) return 0xFFFFFFFF;
  return (uint32_t{apdu[offset]} << 8) | apdu[offset + 1];
}

// Fields of a PRST APDU (E7 00, length, octet-string length, invoke-id, DataApdu choice, its
// length, then the message): the message's obj-handle, and for event reports and their answers
// the event-type and, in a configuration response, the config-report-id and its result.
namespace prstField {
inline uint32_t choice(const std::vector<uint8_t>& apdu) { return apduField(apdu, 0); }
inline uint32_t invokeId(const std::vector<uint8_t>& apdu) { return apduField(apdu, 6); }
inline uint32_t messageChoice(const std::vector<uint8_t>& apdu) { return apduField(apdu, 8); }
inline uint32_t objHandle(const std::vector<uint8_t>& apdu) { return apduField(apdu, 12); }
inline uint32_t eventType(const std::vector<uint8_t>& apdu) { return apduField(apdu, 18); }
inline uint32_t configReportId(const std::vector<uint8_t>& apdu) { return apduField(apdu, 22); }
inline uint32_t configResult(const std::vector<uint8_t>& apdu) { return apduField(apdu, 24); }
}  // namespace prstField

// The result of an AARE (E3 00, length, result, ...).
inline uint32_t aareResult(const std::vector<uint8_t>& apdu) {
  return apduField(apdu, 0) == 0xE300 ? apduField(apdu, 4) : 0xFFFFFFFF;
}
