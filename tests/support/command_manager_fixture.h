// A manager started in this process on free ports with its command interface, a user interface
// on its command port and agents on its agent port, all over loopback.
#pragma once

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "src/command/command_thread.h"
#include "src/command/dispatcher.h"
#include "src/manager/agent_table.h"
#include "src/manager/manager_startup.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "support/temp_directory.h"
#include "support/vectors.h"
#include "support/wait.h"

// A command document as a user interface writes it: the line escaped as XML text.
inline std::string commandDocument(const std::string& line) {
  std::string text = "<?xml version=\"1.0\"?>\n<command>";
  for (char c : line) {
    if (c == '&') text += "&amp;";
    else if (c == '<') text += "&lt;";
    else if (c == '>') text += "&gt;";
    else text += c;
  }
  return text + "</command>\n";
}

// The element name the document's root starts with, and the document's end; npos while the
// text does not yet hold a whole document. Root names never occur nested in a result.
inline size_t documentEnd(const std::string& text) {
  const size_t open = text.find("?>\n<");
  if (open == std::string::npos) return std::string::npos;
  const size_t nameStart = open + 4;
  const size_t nameEnd = text.find_first_of(" />", nameStart);
  if (nameEnd == std::string::npos) return std::string::npos;
  const std::string name = text.substr(nameStart, nameEnd - nameStart);
  if (text.compare(nameEnd, 3, "/>\n") == 0) return nameEnd + 3;
  const std::string close = "</" + name + ">\n";
  const size_t found = text.find(close, nameEnd);
  return found == std::string::npos ? std::string::npos : found + close.size();
}

// The root element's name and its text, for documents whose root holds only text.
struct Answer {
  std::string root;
  std::string text;
};

inline Answer parseAnswer(const std::string& document) {
  Answer answer;
  const size_t open = document.find("?>\n<");
  if (open == std::string::npos) return answer;
  const size_t nameEnd = document.find_first_of(" />", open + 4);
  answer.root = document.substr(open + 4, nameEnd - open - 4);
  if (document.compare(nameEnd, 1, ">") == 0) {
    const size_t close = document.find("</" + answer.root + ">", nameEnd);
    answer.text = document.substr(nameEnd + 1, close - nameEnd - 1);
  }
  return answer;
}

// A user interface's connection to a command port.
class CommandClient {
 public:
  explicit CommandClient(int socket) : socket_(socket) {}
  ~CommandClient() {
    if (socket_ >= 0) ::close(socket_);
  }
  CommandClient(const CommandClient&) = delete;
  CommandClient& operator=(const CommandClient&) = delete;

  bool connected() const { return socket_ >= 0; }
  int socket() const { return socket_; }

  bool sendRaw(const std::string& bytes) const { return sendAll(socket_, bytes.data(), bytes.size()); }
  bool send(const std::string& line) const { return sendRaw(commandDocument(line)); }

  // The next whole result document; empty when none comes within the timeout.
  std::string receive(int timeoutMs = 5000) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      const size_t end = documentEnd(pending_);
      if (end != std::string::npos) {
        std::string document = pending_.substr(0, end);
        pending_.erase(0, end);
        return document;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !readable(socket_, static_cast<int>(left.count()))) return "";
      char chunk[65536];
      const ssize_t got = ::recv(socket_, chunk, sizeof chunk, 0);
      if (got <= 0) return "";
      pending_.append(chunk, static_cast<size_t>(got));
    }
  }

  std::string ask(const std::string& line, int timeoutMs = 5000) {
    if (!send(line)) return "";
    return receive(timeoutMs);
  }

  // Nothing arrives within the time (answers that should not come).
  bool silent(int timeoutMs = 100) const { return pending_.empty() && !readable(socket_, timeoutMs); }

  // The manager closed the connection (end of stream without any further bytes).
  bool closedByPeer(int timeoutMs = 5000) const {
    if (!readable(socket_, timeoutMs)) return false;
    char byte;
    return ::recv(socket_, &byte, 1, 0) == 0;
  }

 private:
  int socket_;
  std::string pending_;
};

// An agent on the manager's agent port, playing the example APDUs.
class SimulatedAgent {
 public:
  explicit SimulatedAgent(uint32_t port) : socket_(connectLoopback(port)) {}
  ~SimulatedAgent() { close(); }
  SimulatedAgent(const SimulatedAgent&) = delete;
  SimulatedAgent& operator=(const SimulatedAgent&) = delete;

  void close() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
  }

  bool send(const std::vector<uint8_t>& apdu) const { return sendAll(socket_, apdu.data(), apdu.size()); }

  // The next APDU the manager sent, as hex; empty when none comes within the timeout.
  std::string receive(int timeoutMs = 5000) const {
    std::vector<uint8_t> bytes(4);
    if (!readFully(bytes.data(), 4, timeoutMs)) return "";
    bytes.resize(4 + ((static_cast<size_t>(bytes[2]) << 8) | bytes[3]));
    if (!readFully(bytes.data() + 4, bytes.size() - 4, timeoutMs)) return "";
    return toHex(bytes);
  }

  bool silent(int timeoutMs = 100) const { return !readable(socket_, timeoutMs); }

  // Associates with the extended configuration and sends `configuration`; the manager accepts
  // it and asks for the MDS attributes, which are answered with the example's attributes and a
  // system id whose last byte is `systemIdLastByte` (each agent of a test has its own row).
  // True once the manager's answers came; registration follows on the manager's thread.
  bool configure(const std::string& configuration, uint8_t systemIdLastByte) const {
    if (!send(exampleVector("H211")) || receive().rfind("E3 00", 0) != 0) return false;
    if (!send(exampleVector(configuration)) || receive().empty()) return false;  // config response
    if (receive().find("01 03 00 06 00 00 00 00 00 00") == std::string::npos) return false;  // the MDS GET
    return send(mdsAttributes(systemIdLastByte));
  }

  // The example's answer to the MDS GET, with the last byte of the system id replaced.
  static std::vector<uint8_t> mdsAttributes(uint8_t systemIdLastByte) {
    std::vector<uint8_t> attributes = exampleVector("H233");
    const std::vector<uint8_t> systemId = fromHex("88 77 66 55 44 33 22 11");
    const auto at = std::search(attributes.begin(), attributes.end(), systemId.begin(), systemId.end());
    if (at != attributes.end()) at[7] = systemIdLastByte;
    return attributes;
  }

 private:
  bool readFully(uint8_t* data, size_t size, int timeoutMs) const {
    size_t got = 0;
    while (got < size) {
      if (!readable(socket_, timeoutMs)) return false;
      const ssize_t count = ::recv(socket_, data + got, size - got, 0);
      if (count <= 0) return false;
      got += static_cast<size_t>(count);
    }
    return true;
  }

  int socket_;
};

class CommandManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(directory_.ok());
    ASSERT_EQ(startManager(ManagerPorts{0, 0}, commandConnectionCallback), 0);
    client_ = std::make_unique<CommandClient>(connectLoopback(boundManagerPorts().commands));
    ASSERT_TRUE(client_->connected());
  }
  void TearDown() override {
    client_.reset();
    agents_.clear();
    // The agents' threads release their slots (and rebuild the agent list with the XML library)
    // after their connections end; they must be done before the process may exit.
    EXPECT_TRUE(waitFor([] {
      for (const AgentSlot& slot : agentTable) {
        if (slot.connected != 0) return false;
      }
      return true;
    }));
    stopManagerListeners();
  }

  SimulatedAgent& newAgent() {
    agents_.push_back(std::make_unique<SimulatedAgent>(boundManagerPorts().agents));
    return *agents_.back();
  }

  // A weighing scale that is operating and registered with database index `databaseIndex`
  // (agents registered one after the other get 1, 2, 3 ...).
  SimulatedAgent& operatingScale(int64_t databaseIndex) {
    SimulatedAgent& agent = newAgent();
    EXPECT_TRUE(agent.configure("H221", static_cast<uint8_t>(databaseIndex)));
    EXPECT_TRUE(waitFor([&] { return findOperatingAgent(databaseIndex).has_value(); }));
    return agent;
  }

  WorkingDirectory directory_;
  std::unique_ptr<CommandClient> client_;
  std::vector<std::unique_ptr<SimulatedAgent>> agents_;
};
