// Loopback TCP sockets for tests: connecting to a port, listening on a free one, and moving
// whole buffers over them.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

// A socket connected to this port on the loopback address; -1 when nothing listens there.
inline int connectLoopback(uint32_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
  ::close(socket);
  return -1;
}

// The same on the IPv6 loopback address ::1.
inline int connectLoopbackV6(uint32_t port) {
  const int socket = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_port = htons(static_cast<uint16_t>(port));
  address.sin6_addr = in6addr_loopback;
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) return socket;
  ::close(socket);
  return -1;
}

// A socket listening on a free loopback port, which is written to `port`.
inline int listenLoopback(uint16_t& port, int backlog) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::listen(listener, backlog);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

// A port that was free on the loopback address a moment ago (bound to port 0, read, closed).
inline uint16_t freeLoopbackPort() {
  uint16_t port = 0;
  const int listener = listenLoopback(port, 1);
  if (listener >= 0) ::close(listener);
  return port;
}

// Something listens on the port: a connection to it was taken (and closed at once).
inline bool canConnectLoopback(uint16_t port) {
  const int socket = connectLoopback(port);
  if (socket >= 0) ::close(socket);
  return socket >= 0;
}

inline bool canConnectLoopbackV6(uint16_t port) {
  const int socket = connectLoopbackV6(port);
  if (socket >= 0) ::close(socket);
  return socket >= 0;
}

// Blocking reads on the socket give up after this many seconds.
inline void setReceiveTimeout(int socket, int seconds) {
  const timeval timeout{seconds, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
}

// Bytes are readable within the timeout (or the peer closed).
inline bool readable(int socket, int timeoutMs) {
  pollfd descriptor{socket, POLLIN, 0};
  return ::poll(&descriptor, 1, timeoutMs) > 0;
}

// Sends every byte; false when a send fails or the connection is gone.
inline bool sendAll(int socket, const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t sent = ::send(socket, bytes, size, MSG_NOSIGNAL);
    if (sent <= 0) return false;
    bytes += sent;
    size -= static_cast<size_t>(sent);
  }
  return true;
}
inline bool sendAll(int socket, const std::vector<uint8_t>& bytes) { return sendAll(socket, bytes.data(), bytes.size()); }

// Reads `count` bytes; fewer when the stream ends or a read fails first.
inline std::vector<uint8_t> receiveUpTo(int socket, size_t count) {
  std::vector<uint8_t> bytes(count);
  size_t received = 0;
  while (received < count) {
    const ssize_t got = ::recv(socket, bytes.data() + received, count - received, 0);
    if (got <= 0) break;
    received += static_cast<size_t>(got);
  }
  bytes.resize(received);
  return bytes;
}
