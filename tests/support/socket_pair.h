// A connected pair of loopback TCP sockets for tests: the peer's side, written and read by the
// test, and the local side the code under test uses.
#pragma once

#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "support/loopback.h"

// A connected pair of loopback TCP sockets: the peer side and the manager side.
struct SocketPair {
  int peer = -1;
  int local = -1;

  SocketPair() {
    uint16_t port = 0;
    const int listener = listenLoopback(port, 1);
    peer = connectLoopback(port);
    const int noDelay = 1;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, &noDelay, sizeof noDelay);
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
  void send(const std::vector<uint8_t>& bytes) const { ASSERT_TRUE(sendAll(peer, bytes)); }
  std::vector<uint8_t> receive(size_t count) const { return receiveUpTo(peer, count); }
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
