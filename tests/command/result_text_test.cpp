// The generic_response and error_result answers, sent on a real socket.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "src/command/dispatcher.h"
#include "src/documents/element_names.h"
#include "support/socket_pair.h"

namespace {

// Turns received bytes into a string, so that a mismatch is printed as readable text.
std::string text(const std::vector<uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

class SendResultTextTest : public testing::Test {
 protected:
  void SetUp() override {
    connection->type = TRANSPORT_COMMAND;
    connection->socket = pair.local;
  }
  // Also runs after the test that has already closed the connection, so CloseConnection has to
  // accept a second call on the same record.
  void TearDown() override { CloseConnection(connection); }

  SocketPair pair;
  ConnectionHandle connection = std::make_shared<ConnectionInfo>();
};

TEST_F(SendResultTextTest, SendsOneDocumentOfTheGivenRoot) {
  const std::string generic =
      "<?xml version=\"1.0\"?>\n"
      "<generic_response>rm command received. Removing specified agents, if active</generic_response>\n";
  // receive asks for exactly the expected number of bytes, which would hide anything sent beyond
  // them. The nothingSent check that follows covers that.
  SendResultText(connection, "rm command received. Removing specified agents, if active", ELEMENT_GENERIC_RESPONSE);
  EXPECT_EQ(text(pair.receive(generic.size())), generic);
  EXPECT_TRUE(nothingSent(pair));

  const std::string error = "<?xml version=\"1.0\"?>\n<error_result>Illegal &amp; &lt;odd&gt;</error_result>\n";
  // The message is passed as plain text and escaped on the way out: & becomes &amp; and < becomes
  // &lt;. A caller that escaped it first would have it escaped twice.
  SendResultText(connection, "Illegal & <odd>", ELEMENT_ERROR_RESULT);
  EXPECT_EQ(text(pair.receive(error.size())), error);
  EXPECT_TRUE(nothingSent(pair));
}

TEST_F(SendResultTextTest, PrintsAFailedSend) {
  CloseConnection(connection);
  testing::internal::CaptureStderr();
  SendResultText(connection, "Invalid Command received", ELEMENT_ERROR_RESULT);
  // The failure shows up on standard error, compared whole here: the line begins with a newline
  // and has none at its end.
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nSending response to command failed");
}

}  // namespace
