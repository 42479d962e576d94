// The TCP transport over real loopback sockets: APDU framing across segment boundaries and the
// time limit for an APDU's rest, whole sends, closing while others send, and a listener that
// survives transient accept failures.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include "src/transport/tcp_liveness.h"
#include "src/transport/tcp_transport.h"
#include "src/transport/transport_api.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/socket_pair.h"
#include "support/wait.h"

namespace {

// Builds the handle by hand around one end of a socket pair, so reading, sending and closing can
// be tested without a listener. The tests end by passing it to CloseConnection.
ConnectionHandle connectionFor(int socket, uint32_t type = TRANSPORT_TCP) {
  auto connection = std::make_shared<ConnectionInfo>();
  connection->type = type;
  connection->socket = socket;
  return connection;
}

std::unique_ptr<MessageBuffer> bufferFor(const ConnectionHandle& connection) {
  auto buffer = std::make_unique<MessageBuffer>();
  buffer->connection = connection;
  return buffer;
}

// The length goes into two bytes, high byte first, so 65535 is the largest body that can be asked
// for; a body of 100 gives the header E7 00 00 64.
std::vector<uint8_t> apduWithBody(size_t bodyLength) {
  std::vector<uint8_t> bytes = {0xE7, 0x00, static_cast<uint8_t>(bodyLength >> 8),
                                static_cast<uint8_t>(bodyLength)};
  // The values repeat only after 256 bytes, so a lost, doubled or shifted piece shows up when the
  // buffers are compared.
  for (size_t i = 0; i < bodyLength; ++i) bytes.push_back(static_cast<uint8_t>(i * 7));
  return bytes;
}

TEST(TcpReadApdu, HeaderAndBodyArrivingInPiecesAreReadWhole) {
  SocketPair pair;
  ConnectionHandle connection = connectionFor(pair.local);
  auto buffer = bufferFor(connection);
  const std::vector<uint8_t> apdu = fromHex("E7 00 00 0E 00 0C 00 01 01 03 00 06 00 00 00 00 00 00");

  // The cuts fall inside the header, after 2 bytes, and inside the body, after 7. The pauses let
  // the reader take each piece before the next one is sent, so it has to resume twice to reach 4 +
  // 14 = 18 bytes.
  std::thread writer([&] {
    pair.send({apdu.begin(), apdu.begin() + 2});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.send({apdu.begin() + 2, apdu.begin() + 7});
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    pair.send({apdu.begin() + 7, apdu.end()});
  });
  EXPECT_EQ(ReadAPDU(buffer.get()), 18);
  writer.join();
  EXPECT_EQ(buffer->length, 18);
  EXPECT_EQ(toHex(buffer->data, 18), toHex(apdu));
  CloseConnection(connection);
}

TEST(TcpReadApdu, LengthsFromEmptyToTheLargestBody) {
  for (size_t body : {size_t{0}, size_t{64508}, size_t{64509}, size_t{65535}}) {
    SCOPED_TRACE(body);
    SocketPair pair;
    ConnectionHandle connection = connectionFor(pair.local);
    auto buffer = bufferFor(connection);
    const std::vector<uint8_t> apdu = apduWithBody(body);
    // The writer needs its own thread: the largest APDU is 65539 bytes, and a send that fills the
    // socket buffers blocks until the other end reads.
    std::thread writer([&] { pair.send(apdu); });
    EXPECT_EQ(ReadAPDU(buffer.get()), static_cast<int>(body + 4));
    writer.join();
    EXPECT_EQ(std::vector<uint8_t>(buffer->data, buffer->data + buffer->length), apdu);
    CloseConnection(connection);
  }
}

TEST(TcpReadApdu, PeerClosingInsideTheHeaderOrBodyFailsTheRead) {
  // A cut at 3 leaves the 4-byte header incomplete; a cut at 10 delivers the header and 6 of the
  // 100 body bytes. In both cases the buffer must report length 0, so that a caller cannot take
  // the fragment for an APDU.
  for (size_t cut : {size_t{3}, size_t{10}}) {
    SCOPED_TRACE(cut);
    SocketPair pair;
    ConnectionHandle connection = connectionFor(pair.local);
    auto buffer = bufferFor(connection);
    const std::vector<uint8_t> apdu = apduWithBody(100);
    pair.send({apdu.begin(), apdu.begin() + static_cast<long>(cut)});
    pair.closePeer();
    EXPECT_EQ(ReadAPDU(buffer.get()), -1);
    EXPECT_EQ(buffer->length, 0);
    CloseConnection(connection);
  }
}

// Once an APDU's first byte has arrived, the rest must follow within the completion limit; the
// time before the first byte is not limited.
TEST(TcpReadApdu, TheRestOfAnApduMustArriveWithinTheLimitOfItsFirstByte) {
  using std::chrono::milliseconds;
  constexpr milliseconds kLimit{300};
  const std::vector<uint8_t> apdu = fromHex("E7 00 00 0E 00 0C 00 01 01 03 00 06 00 00 00 00 00 00");
  struct Piece {
    milliseconds pauseBefore;
    size_t bytes;
  };
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    int expected;
  };
  std::vector<Piece> trickle;  // one byte every 60 ms: each in time, the whole not
  // After the first byte the other 17 need 17 * 60 = 1020 ms, well over the 300 ms limit, although
  // no single gap comes near it. A limit that started again with each byte would let this case
  // through.
  for (size_t i = 0; i < apdu.size(); ++i) trickle.push_back({milliseconds(60), 1});
  // The first case waits 600 ms before sending anything and must still succeed, because the clock
  // starts at the first byte. The second finishes about 200 ms after its first byte, inside the
  // limit.
  const std::vector<Case> cases = {
      {"idle longer than the limit, then whole", {{2 * kLimit, apdu.size()}}, 18},
      {"in pieces within the limit", {{milliseconds(0), 2}, {milliseconds(100), 5}, {milliseconds(100), 11}}, 18},
      {"one byte, then silence", {{milliseconds(0), 1}}, -1},
      {"header and part of the body, then silence", {{milliseconds(0), 7}}, -1},
      {"one byte at a time, slower than the limit", trickle, -1},
  };
  setApduCompletionLimitForTests(kLimit);
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    SocketPair pair;
    ConnectionHandle connection = connectionFor(pair.local);
    auto buffer = bufferFor(connection);
    std::atomic<bool> done{false};
    // Written by the writer thread without a lock. The checks below read it only after join, which
    // orders the two accesses.
    std::chrono::steady_clock::time_point firstByte{};
    std::thread writer([&] {
      size_t sent = 0;
      for (const Piece& piece : test.pieces) {
        std::this_thread::sleep_for(piece.pauseBefore);
        // Once the read has given up, the rest of the trickle is pointless; leaving here keeps
        // join from waiting through all the remaining pauses.
        if (done) return;
        // Taken before the send, so the measured time cannot come out shorter than the time the
        // reader itself has counted since the byte arrived.
        if (sent == 0) firstByte = std::chrono::steady_clock::now();
        pair.send({apdu.begin() + static_cast<long>(sent), apdu.begin() + static_cast<long>(sent + piece.bytes)});
        sent += piece.bytes;
      }
    });
    const int result = ReadAPDU(buffer.get());
    const auto ended = std::chrono::steady_clock::now();
    done = true;
    writer.join();
    EXPECT_EQ(result, test.expected);
    if (test.expected < 0) {
      EXPECT_GE(ended - firstByte, kLimit) << "given up before the limit";
      EXPECT_LT(ended - firstByte, kLimit + milliseconds(2000));
    } else {
      EXPECT_EQ(toHex(buffer->data, 18), toHex(apdu));
    }
    CloseConnection(connection);
  }
  // The limit is set without naming a connection, so the 300 ms would otherwise stay in force for
  // the tests that follow in this process.
  setApduCompletionLimitForTests(milliseconds(0));
}

TEST(TcpReadCommand, OneReceiveIsOneCommandFollowedByZeros) {
  SocketPair pair;
  ConnectionHandle connection = connectionFor(pair.local, TRANSPORT_COMMAND);
  auto buffer = bufferFor(connection);
  // A leftover byte beyond the 9 that arrive. It must read as zero afterwards, which shows that
  // the buffer behind the command was cleared.
  buffer->data[20] = 0x55;
  pair.send(fromHex("3C 63 3E 6C 73 3C 2F 63 3E"));  // <c>ls</c>
  // Commands have no length header to frame them. Success is 0 here and the byte count is found
  // only in buffer->length, unlike an APDU read, which returns its size.
  EXPECT_EQ(ReadAPDU(buffer.get()), 0);
  EXPECT_EQ(buffer->length, 9);
  EXPECT_EQ(buffer->data[20], 0);
  pair.closePeer();
  EXPECT_EQ(ReadAPDU(buffer.get()), -1);
  CloseConnection(connection);
}

TEST(TcpSend, LargeApdusGoOutWholeAndTypesAreRespected) {
  SocketPair pair;
  ConnectionHandle connection = connectionFor(pair.local);
  auto buffer = bufferFor(connection);
  const std::vector<uint8_t> apdu = apduWithBody(65535);
  std::copy(apdu.begin(), apdu.end(), buffer->data);
  buffer->length = static_cast<int32_t>(apdu.size());
  std::vector<uint8_t> received;
  // The send can block until the peer drains the socket, so the receiving side has to run at the
  // same time.
  std::thread reader([&] { received = pair.receive(apdu.size()); });
  EXPECT_EQ(SendAPDU(buffer.get()), static_cast<int>(apdu.size()));
  reader.join();
  EXPECT_EQ(received, apdu);

  connection->type = TRANSPORT_UNASSIGNED;
  EXPECT_EQ(SendAPDU(buffer.get()), -1);
  // The two odd types differ: an unassigned connection fails the send with -1, while a type that
  // the transport does not know returns 0 without being an error.
  connection->type = 7;
  EXPECT_EQ(SendAPDU(buffer.get()), 0);
  EXPECT_EQ(CloseConnection(connection), -1) << "unknown types are left alone";
  // The type has to be put back first, since closing does nothing for an unknown type and the
  // socket would stay open.
  connection->type = TRANSPORT_TCP;
  EXPECT_EQ(SendAPDU(nullptr), -1);
  EXPECT_EQ(CloseConnection(connection), 0);
}

// Writing to a socket whose peer has closed raises SIGPIPE by default, which would end the whole
// test program. The send must turn this into a return value of -1.
TEST(TcpSend, SendingToAPeerThatHasGoneFailsWithoutKillingTheProcess) {
  SocketPair pair;
  ConnectionHandle connection = connectionFor(pair.local);
  pair.closePeer();
  const std::vector<uint8_t> apdu = apduWithBody(1000);
  int result = 0;
  // The first sends may still be accepted by the kernel; a later one sees the reset.
  for (int attempt = 0; attempt < 50 && result >= 0; ++attempt) {
    result = SendBytes(connection, apdu.data(), static_cast<int32_t>(apdu.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_EQ(result, -1);
  CloseConnection(connection);
}

// A timer or command thread may send while the connection thread closes the connection: the
// send must never reach a closed (and possibly reused) socket number.
TEST(TcpSend, SendAndCloseRacingOnOneConnection) {
  for (int round = 0; round < 200; ++round) {
    SocketPair pair;
    ConnectionHandle connection = connectionFor(pair.local);
    const std::vector<uint8_t> apdu = fromHex("E6 00 00 02 00 02");
    std::atomic<bool> go{false};
    // The handle is captured by value, so the sender holds its own reference while the main thread
    // closes. The results inside its loop are not checked, because each send may fall before or
    // after the close; only the state after join is certain.
    std::thread sender([&, connection] {
      while (!go) {
      }
      for (int i = 0; i < 20; ++i) SendBytes(connection, apdu.data(), 6);
    });
    // The sender spins on this flag, so its first send and the close start as nearly together as
    // possible. Many short rounds make different orderings likely.
    go = true;
    CloseConnection(connection);
    sender.join();
    EXPECT_EQ(SendBytes(connection, apdu.data(), 6), -1) << "closed connections send nothing";
    EXPECT_EQ(CloseConnection(connection), 0) << "a second close does nothing";
  }
}

// ---- The listener ----------------------------------------------------------------------------

std::atomic<int> gAccepted{0};
std::vector<ConnectionHandle> gConnections;
std::mutex gConnectionsMutex;

int recordConnection(ConnectionHandle connection) {
  std::lock_guard<std::mutex> lock(gConnectionsMutex);
  // Stored before the counter goes up, so a test that has seen the new count can rely on the
  // connection being in the list.
  gConnections.push_back(std::move(connection));
  ++gAccepted;
  return 0;
}

TEST(TcpListener, AcceptsOnTheBoundPortAndGoesOnAfterRunningOutOfDescriptors) {
  TcpConfig config;
  // Port 0 lets the system choose a free port; the number it chose is read back from boundPort.
  config.port = 0;
  TransportConfig transport;
  transport.tcpConfig = &config;
  transport.onTcpConnection = recordConnection;
  ASSERT_EQ(Initialize(TRANSPORT_TCP, &transport), 0);
  ASSERT_NE(config.boundPort, 0u);
  ASSERT_EQ(Listen(TRANSPORT_TCP), 0);

  const int first = connectLoopback(config.boundPort);
  ASSERT_GE(first, 0);
  ASSERT_TRUE(waitFor([] { return gAccepted == 1; }));

  // With no descriptor left, accept fails with EMFILE; the listener must keep going.
  rlimit original{};
  ::getrlimit(RLIMIT_NOFILE, &original);
  rlimit low = original;
  // Lowers only the soft limit, which can be raised again afterwards, so that the loop below runs
  // out after a few hundred descriptors at most.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> hog;
  // Duplicates standard input until no number is left. One is then given back, just enough for the
  // client socket created next, which leaves none for accept.
  for (int fd; (fd = ::dup(0)) >= 0;) hog.push_back(fd);
  ::close(hog.back());
  hog.pop_back();
  const int starved = connectLoopback(config.boundPort);  // takes the last descriptor
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The client's connect can succeed all the same, because the kernel completes it while the
  // connection waits in the listen queue. Only the callback count shows that accept has not got
  // through.
  EXPECT_EQ(gAccepted, 1);
  for (int fd : hog) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &original);

  const int later = connectLoopback(config.boundPort);
  ASSERT_GE(later, 0);
  // Two or more, since the connection that was left waiting may be accepted now as well as the
  // later one.
  EXPECT_TRUE(waitFor([] { return gAccepted >= 2; }));
  StopListening(TRANSPORT_TCP);
  for (int socket : {first, starved, later}) {
    if (socket >= 0) ::close(socket);
  }
  std::lock_guard<std::mutex> lock(gConnectionsMutex);
  for (auto& connection : gConnections) CloseConnection(connection);
}

TEST(TransportApi, UnavailableTypesAndMissingConfiguration) {
  TransportConfig empty;
  // The configuration pointer is valid here, so the refusal can only come from the type. The next
  // two calls test the opposite: a usable type with nothing to configure it.
  EXPECT_EQ(Initialize(2, &empty), -1);
  EXPECT_EQ(Initialize(TRANSPORT_TCP, nullptr), -1);
  EXPECT_EQ(Initialize(TRANSPORT_TCP, &empty), -1) << "no TcpConfig";
  EXPECT_EQ(Listen(2), -1);
}

}  // namespace
