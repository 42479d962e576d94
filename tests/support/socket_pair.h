// A connected pair of loopback TCP sockets for tests: the peer's side, written and read by the
// test, and the local side the code under test uses.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

// A connected pair of loopback TCP sockets: the peer side and the manager side.
struct SocketPair {
  int peer = -1;
  int local = -1;

  SocketPair() {
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 1);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    peer = ::socket(AF_INET, SOCK_STREAM, 0);
    const int noDelay = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
    ::connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof address);
    local = ::accept(listener, nullptr, nullptr);
    ::close(listener);
  }
  ~SocketPair() {
    if (peer >= 0) ::close(peer);
  }
  void closePeer() {
    ::close(peer);
    peer = -1;
  }
  void send(const std::vector<uint8_t>& bytes) const {
    size_t sent = 0;
    while (sent < bytes.size()) {
      const ssize_t count = ::send(peer, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
      ASSERT_GT(count, 0);
      sent += static_cast<size_t>(count);
    }
  }
  std::vector<uint8_t> receive(size_t count) const {
    std::vector<uint8_t> bytes(count);
    size_t received = 0;
    while (received < count) {
      const ssize_t got = ::recv(peer, bytes.data() + received, count - received, 0);
      if (got <= 0) break;
      received += static_cast<size_t>(got);
    }
    bytes.resize(received);
    return bytes;
  }
};


// Reads one whole APDU (header and body) the local side sent; empty when none comes in time.
inline std::vector<uint8_t> receiveApdu(const SocketPair& pair, int timeoutMs = 5000) {
  pollfd descriptor{pair.peer, POLLIN, 0};
  if (::poll(&descriptor, 1, timeoutMs) <= 0) return {};
  std::vector<uint8_t> header = pair.receive(4);
  if (header.size() != 4) return {};
  const size_t length = (static_cast<size_t>(header[2]) << 8) | header[3];
  std::vector<uint8_t> body = pair.receive(length);
  header.insert(header.end(), body.begin(), body.end());
  return header;
}

// True when the local side has sent nothing within `timeoutMs`.
inline bool nothingSent(const SocketPair& pair, int timeoutMs = 50) {
  pollfd descriptor{pair.peer, POLLIN, 0};
  return ::poll(&descriptor, 1, timeoutMs) == 0;
}
