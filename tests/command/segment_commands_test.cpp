// The PM-store segment commands against an agent with a PM-store, over real connections:
// segment information and its wait, the selections on the wire, transfer into the measurement
// table, clearing and the PM-store's attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "src/manager/timers.h"
#include "support/apdu_bytes.h"
#include "support/command_manager_fixture.h"

namespace {

// Body mass in kg whose fixed and segment values are a 4-byte FLOAT.
Bytes weightObject() {
  // The second number is the object's handle, 1. The entry map in segmentInfoList refers to the
  // same handle and type.
  return u16(6) + u16(1) +
         listOf({attribute(0x092F, fromHex("00 02 E1 40")), attribute(0x0996, fromHex("06 C3")),
                 attribute(0x0A55, listOf({fromHex("0A 56 00 04")}))});
}

// Handle 16 is the one the commands in these tests name, as in "getseginfo -all 1 16"; on the wire
// it appears as 00 10.
Bytes pmStoreObject() {
  return u16(61) + u16(16) + listOf({attribute(0x0A4D, fromHex("80 00")), attribute(0x0A57, fromHex("00 05 53 74 6F 72 65"))});
}

// Two segments: instance 1 labelled, enabled, its entries an absolute time and the weight;
// instance 2 without attributes.
Bytes segmentInfoList() {
  // Describes how one segment entry is laid out: a time first, then the value of the object with
  // handle 1 as a 4-byte FLOAT. The entries built in the transfer test must follow this layout.
  const Bytes entryMap = fromHex("80 00") + listOf({u16(6) + fromHex("00 02 E1 40") + u16(1) + listOf({fromHex("0A 56 00 04")})});
  return listOf({u16(1) + listOf({attribute(0x0A58, fromHex("00 04 44 61 79 31")), attribute(0x0953, u16(1)),
                                  attribute(0x0A4E, entryMap)}),
                 u16(2) + listOf({})});
}

// Reads the invoke id from an APDU printed as hex, where a byte takes three characters with its
// blank. Bytes 6 and 7 therefore start at 18 and 21; "01 02" there gives 0x0102. A response has to
// repeat the id of its request. Text too short to hold them makes substr throw, which happens if
// no request arrived.
uint16_t invokeIdOf(const std::string& hex) { return static_cast<uint16_t>(std::stoul(hex.substr(18, 2) + hex.substr(21, 2), nullptr, 16)); }

class SegmentCommandTest : public CommandManagerTest {
 protected:
  // Takes one agent through association, configuration and the MDS attributes, in the order the
  // protocol requires. The messages the manager sends in between are read here, so the first
  // message a test receives from the agent belongs to its own command.
  void SetUp() override {
    CommandManagerTest::SetUp();
    setTimerDurationOverride(60000);  // an unanswered request does not end the association here
    agent_ = &newAgent();
    ASSERT_TRUE(agent_->send(exampleVector("H211")));
    ASSERT_EQ(agent_->receive().rfind("E3 00", 0), 0u);
    ASSERT_TRUE(agent_->send(eventReport(0x0100, 0x0D1C, u16(0x4000) + listOf({weightObject(), pmStoreObject()}))));
    ASSERT_FALSE(agent_->receive().empty());  // configuration accepted
    ASSERT_FALSE(agent_->receive().empty());  // the MDS GET
    ASSERT_TRUE(agent_->send(SimulatedAgent::mdsAttributes(1)));
    // The manager handles the attributes on its own thread, so the test waits until the agent is
    // operating and its PM-store can be found. The && keeps the optional from being read while it
    // is empty.
    ASSERT_TRUE(waitFor([] { return findOperatingAgent(1).has_value() && findPmStore(*findOperatingAgent(1), 16); }));
  }
  void TearDown() override {
    CommandManagerTest::TearDown();
    // The override is not held by the fixture, so it would carry over into later tests. It is put
    // back after the manager has been torn down.
    setTimerDurationOverride(0);
  }

  // Answers the Get-Segment-Info action the manager sends; returns the request.
  std::string answerSegmentInfo() {
    const std::string request = agent_->receive();
    // The result names handle 16 and action 3085, which is 0x0C0D, the action seen in the request.
    // The list follows behind its length.
    agent_->send(prst(invokeIdOf(request), 0x0207, u16(16) + u16(3085) + prefixed(segmentInfoList())));
    return request;
  }

  SimulatedAgent* agent_ = nullptr;
};

// Instance 2 was sent without attributes, so its label comes out as an empty element and its
// status as INACTIVE.
const char* const kSegmentInfoResult =
    "<Segment_Info_Result><AgentIndex>1</AgentIndex><Object_Handle>16</Object_Handle>"
    "<Instance><Instance_Number>1</Instance_Number><Instance_Label>Day1</Instance_Label>"
    "<Instance_Status>ACTIVE</Instance_Status></Instance>"
    "<Instance><Instance_Number>2</Instance_Number><Instance_Label/><Instance_Status>INACTIVE</Instance_Status>"
    "</Instance></Segment_Info_Result>";

TEST_F(SegmentCommandTest, SegmentInformationForEachSelection) {
  // A selection is its kind, the length of its content, then the content. For "-list 1 16 1 -2 5"
  // the -2 is dropped, leaving two numbers in 4 bytes: 00 02 00 04 00 01 00 05. For -range the
  // content is two 8-byte times whose hex digits are the decimal ones, so 1/15/2010, month first,
  // becomes 20 10 01 15 with a zero time of day.
  const struct {
    const char* line;
    const char* selectionOnTheWire;
  } cases[] = {
      {"getseginfo -all 1 16", "00 01 00 02 00 00"},
      {"getseginfo -list 1 16 1 -2 5", "00 02 00 08 00 02 00 04 00 01 00 05"},
      {"getseginfo -range 1 16 1/15/2010 12/31/2010",
       "00 03 00 10 20 10 01 15 00 00 00 00 20 10 12 31 00 00 00 00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    // Sent without waiting for an answer: the result comes after the agent has replied, and the
    // agent is played by this same thread.
    ASSERT_TRUE(client_->send(c.line));
    const std::string request = answerSegmentInfo();
    EXPECT_NE(request.find(std::string("00 10 0C 0D ") ), std::string::npos) << request;
    EXPECT_NE(request.find(c.selectionOnTheWire), std::string::npos) << request;
    const std::string result = client_->receive();
    EXPECT_NE(result.find(kSegmentInfoResult), std::string::npos) << result;
  }
}

TEST_F(SegmentCommandTest, UnansweredSegmentInformationFailsAndLeavesTheWaitFree) {
  ASSERT_TRUE(client_->send("getseginfo -all 1 16"));
  EXPECT_FALSE(agent_->receive().empty());  // not answered
  // The timers are set to 60 seconds in SetUp, so a failure within 5 seconds comes from the
  // command's own wait and not from an expired association timer.
  const Answer failed = parseAnswer(client_->receive(5000));
  EXPECT_EQ(failed.root, "error_result");
  EXPECT_EQ(failed.text, "Handling the getseginfo command failed");

  // The failed request must have given up its wait, or this one could not take its place and
  // receive the agent's reply.
  ASSERT_TRUE(client_->send("getseginfo -list 1 16 1"));
  answerSegmentInfo();
  EXPECT_NE(client_->receive().find(kSegmentInfoResult), std::string::npos) << "the next request is served";
}

TEST_F(SegmentCommandTest, RefusalsAndHandlesThatAreNotPmStores) {
  const struct {
    const char* line;
    const char* root;
    const char* text;
  } cases[] = {
      {"getseginfo", "error_result", "Insufficient number of parameters"},
      {"getseginfo -all", "error_result", "Insufficient number of parameters to process getseginfo -all. Agent Index not specified"},
      {"getseginfo -all 1 0", "error_result", "Illegal Value for a count"},
      {"getseginfo -all 1 1", "error_result", "Handling the getseginfo command failed"},  // a metric, not a PM-store
      {"getseginfo -list 1 1 3", "error_result", "Handling the GET_SEGMENT_INFO command failed"},
      {"getseginfo -range 1 16 1/15", "error_result", "Handling the GET_SEGMENT_INFO command failed"},  // half a date
      {"getseginfo -x 1 16", "error_result", "Illegal parameter for GET SEG INFO command"},
      {"getseginfo -all 9 16", "error_result", "No agent of given index found"},
      {"clearseg", "error_result", "Not enough parameters to process CLR_SEG"},
      {"clearseg -all 1", "error_result", "Not enough parameters to process CLR_SEG -all. Object Handle not specified"},
      {"clearseg -all 1 1", "error_result", "Handling the CLR_SEG command failed"},
      {"clearseg -y 1 16", "error_result", "Illegal parameter for CLR_SEG_INFO command"},
      {"txferseg 1 16", "error_result", "Not enough parameters to process TX_SEG. Instance Number not specified."},
      {"txferseg 1 16 0", "error_result", "Illegal Value for Instance Number"},
      {"txferseg 9 16 0", "error_result", "No agent of given index found"},
      {"getPMattrib 1 1", "error_result", "Handling the GET_PM_STORE_ATTRIB command failed"},
      {"getPMattrib 1 0", "error_result", "Illegal Value for Object Handle"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const Answer answer = parseAnswer(client_->ask(c.line));
    EXPECT_EQ(answer.root, c.root);
    EXPECT_EQ(answer.text, c.text);
  }
  // The refusals are decided from the command line and the known configuration, including handle
  // 1, which exists but is no PM-store.
  EXPECT_TRUE(agent_->silent()) << "nothing reached the agent";
}

TEST_F(SegmentCommandTest, ClearingAndAttributesAreSentToTheAgent) {
  // The answer is read while the agent has not replied, so success here means that the request was
  // sent, not that the segments are gone.
  EXPECT_EQ(parseAnswer(client_->ask("clearseg -all 1 16")).text, "Handling the CLR_SEG command Successful");
  // Handle 16, action 0x0C0C and 6 bytes of content: the same selection that getseginfo -all
  // sends.
  EXPECT_NE(agent_->receive().find("00 10 0C 0C 00 06 00 01 00 02 00 00"), std::string::npos);
  EXPECT_EQ(parseAnswer(client_->ask("clearseg -list 1 16 2")).text, "Handling the GET_SEGMENT_INFO command successful");
  EXPECT_NE(agent_->receive().find("0C 0C"), std::string::npos);
  EXPECT_EQ(parseAnswer(client_->ask("getPMattrib 1 16")).text, "Handling the GET_PM_STORE_ATTRIB command successful");
  EXPECT_NE(agent_->receive().find("01 03 00 06 00 10 00 00 00 00"), std::string::npos) << "GET of handle 16";
}

// A transfer of several hundred entries ends up in the measurement table in full and in order.
TEST_F(SegmentCommandTest, TransferredSegmentIsStoredInFullAndInOrder) {
  ASSERT_TRUE(client_->send("txferseg 1 16 1"));
  // A transfer asks for the segment information first; its reply carries the entry map that gives
  // the layout of the entries. The trigger follows as a second request with its own invoke id.
  answerSegmentInfo();
  const std::string trigger = agent_->receive();
  ASSERT_NE(trigger.find("00 10 0C 1C 00 02 00 01"), std::string::npos) << trigger;
  agent_->send(prst(invokeIdOf(trigger), 0x0207, u16(16) + u16(3100) + prefixed(fromHex("00 01 00 00"))));
  EXPECT_EQ(parseAnswer(client_->receive()).text, "Handling the TX_SEG command successful");

  constexpr int kEntries = 300;
  Bytes entries;
  for (int i = 0; i < kEntries; ++i) {
    // One entry is 12 bytes: 8 for the time and 4 for the FLOAT, whose exponent byte FF is -1.
    // Entry 0 is 1000 times 0.1, or 100.0, and entry 299 is 129.9, so a lost or misplaced entry
    // shows in the values.
    entries = entries + fromHex("20 26 12 18 09 30 00 00") + fromHex("FF 00") + u16(static_cast<uint32_t>(1000 + i));
  }
  // Instance 1, first entry index 0, and 00 00 01 2C for 300 entries, which must agree with
  // kEntries.
  const Bytes descriptor = u16(1) + fromHex("00 00 00 00") + fromHex("00 00 01 2C") + fromHex("C0 00");
  agent_->send(eventReport(0x0200, 0x0D21, descriptor + prefixed(entries), 0x0101, 16));
  const std::string confirmation = agent_->receive();
  EXPECT_NE(confirmation.find("C0 80"), std::string::npos) << "manager-confirm added: " << confirmation;

  std::string cat;
  // The confirmation can arrive before the entries are stored, so the cat is repeated until a
  // measurement appears.
  ASSERT_TRUE(waitFor([&] {
    cat = client_->ask("cat -h 1 0");
    return cat.find("<Measurement>") != std::string::npos;
  }));
  size_t count = 0;
  size_t last = 0;
  for (size_t at = cat.find("<Measurement_Value>"); at != std::string::npos; at = cat.find("<Measurement_Value>", at + 1)) {
    // 19 is the length of "<Measurement_Value>", and stod stops at the '<' that ends the number.
    const double value = std::stod(cat.substr(at + 19));
    // Exact comparison works because parsing the decimal text and dividing by 10 both round the
    // same value to the nearest double.
    EXPECT_EQ(value, (1000.0 + static_cast<double>(count)) / 10.0) << "entry " << count;
    ++count;
    last = at;
  }
  EXPECT_EQ(count, static_cast<size_t>(kEntries));
  EXPECT_NE(last, 0u);
  // Each entry's header carries its absolute time: that is the reading's time, not the transfer's.
  std::vector<std::string> stamps;
  for (size_t at = cat.find("<Timestamp>"); at != std::string::npos; at = cat.find("<Timestamp>", at + 1)) {
    // 11 is the length of "<Timestamp>"; the text runs from there to the next '<'.
    stamps.push_back(cat.substr(at + 11, cat.find('<', at + 11) - at - 11));
  }
  // Checked with ASSERT because the message of the next check reads stamps[0], which must exist.
  ASSERT_EQ(stamps.size(), static_cast<size_t>(kEntries));
  EXPECT_EQ(std::count(stamps.begin(), stamps.end(), "09:30:00.00 12/18/2026"), kEntries) << "first: " << stamps[0];
}

// The agent answers a refused transfer at once: the transfer's timer ends with it and the
// association stays.
TEST_F(SegmentCommandTest, RefusedTransferEndsItsWaitWithoutAnAbort) {
  // Replaces the 60 seconds from SetUp before the transfer starts, so that a timer left running
  // would expire during this test.
  setTimerDurationOverride(300);
  ASSERT_TRUE(client_->send("txferseg 1 16 1"));
  answerSegmentInfo();
  const std::string trigger = agent_->receive();
  ASSERT_NE(trigger.find("00 10 0C 1C 00 02 00 01"), std::string::npos) << trigger;
  // trig-segm-xfer-rsp 3: tsxr-fail-segm-empty.
  agent_->send(prst(invokeIdOf(trigger), 0x0207, u16(16) + u16(3100) + prefixed(fromHex("00 01 00 03"))));
  // The answer is the same as for an accepted transfer, so the client does not learn of the
  // refusal from it.
  EXPECT_EQ(parseAnswer(client_->receive()).text, "Handling the TX_SEG command successful");
  // 1500 ms is five times the timer's 300 ms, so an abort sent on expiry would be seen here.
  EXPECT_TRUE(agent_->silent(1500)) << "sent after the refusal: " << agent_->receive(10);
  EXPECT_TRUE(findOperatingAgent(1).has_value());
}

}  // namespace
