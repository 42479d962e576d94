// A peer that vanishes without closing, as a device does when it loses power or its network:
// a socket filter on the peer's socket drops every segment that reaches it before TCP sees it,
// so it acknowledges nothing, answers no keepalive probe and sends no reset, while the other
// side's connection stays established.
#pragma once

#include <linux/filter.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include "support/wait.h"

// From now on the socket ignores everything it is sent; false when the filter cannot be set.
// It first waits until all it sent is acknowledged: a device that is gone does not retransmit,
// and each retransmission would tell the other side that the peer is still there.
inline bool stopAnswering(int socket) {
  waitFor([socket] {
    int unacknowledged = -1;
    return ::ioctl(socket, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
  });
  sock_filter dropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
  const sock_fprog program{1, dropAll};
  return ::setsockopt(socket, SOL_SOCKET, SO_ATTACH_FILTER, &program, sizeof program) == 0;
}

// The socket of this process at the other end of the loopback connection `client` (the one a
// listener of the process accepted); -1 when there is none.
inline int acceptedEndOf(int client) {
  sockaddr_in clientAddress{};
  sockaddr_in serverAddress{};
  socklen_t length = sizeof clientAddress;
  if (::getsockname(client, reinterpret_cast<sockaddr*>(&clientAddress), &length) != 0) return -1;
  length = sizeof serverAddress;
  if (::getpeername(client, reinterpret_cast<sockaddr*>(&serverAddress), &length) != 0) return -1;
  for (int fd = 0; fd < 4096; ++fd) {
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t localLength = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (fd == client || ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
        ::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 || local.sin_family != AF_INET) {
      continue;
    }
    if (local.sin_port == serverAddress.sin_port && peer.sin_port == clientAddress.sin_port) return fd;
  }
  return -1;
}
