// The segment commands through the real programs: the manager on the built-in ports, a
// simulated weighing scale with a PM-store, and the command port driven directly and through
// phd-ctl. What the manager stores is compared with what the simulator's sent log says it sent.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/ctl_program.h"
#include "support/manager_program.h"
#include "support/program_files.h"
#include "support/wait.h"

namespace {

// The texts of every <name> element of `xml`, in document order.
std::vector<std::string> elementTexts(const std::string& xml, const std::string& name) {
  std::vector<std::string> texts;
  const std::string open = "<" + name + ">";
  const std::string close = "</" + name + ">";
  for (size_t at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const size_t start = at + open.size();
    texts.push_back(xml.substr(start, xml.find(close, start) - start));
  }
  return texts;
}

// One 'segment' line of the simulator's sent log.
struct SentEntry {
  std::string instance;
  std::string index;
  std::string type;
  std::string value;
  std::string precision;
};

std::vector<SentEntry> sentSegmentEntries(const std::string& path) {
  std::vector<SentEntry> entries;
  std::ifstream file(path);
  std::string line;
  while (std::getline(file, line)) {
    std::vector<std::string> f;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) f.push_back(field);
    if (!f.empty() && f[0] == "segment") {
      EXPECT_EQ(f.size(), 9u) << line;
      if (f.size() == 9) entries.push_back({f[2], f[3], f[4], f[6], f[7]});
    }
  }
  return entries;
}

class PmStoreEndToEnd : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager_.start()) << "port 6024 taken, or " << manager_.errorsTail(); }
  void TearDown() override {
    if (simulator_) simulator_->kill();
    manager_.kill();
    if (HasFailure()) {
      std::cerr << "manager's standard error (end):\n" << manager_.errorsTail();
      if (simulator_) std::cerr << "simulator's standard error:\n" << simulator_->errors();
    }
  }

  CtlRun ctl(const std::vector<std::string>& arguments) { return runCtl(manager_.directory(), manager_.ctlArguments(arguments)); }

  // The measurement values stored for agent `index`, in the order the manager lists them.
  std::vector<std::string> storedValues(const std::string& index) {
    return elementTexts(manager_.command("cat -h " + index + " 0"), "Measurement_Value");
  }

  // Waits until the manager has sent `count` confirmations of segment data events.
  bool waitForSegmentConfirmations(size_t count) {
    return waitFor([&] {
      const std::string log = manager_.output();
      const std::string line = "\nSending Seg Data Report Response APDU\n";
      size_t seen = 0;
      for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + line.size())) ++seen;
      return seen >= count;
    });
  }

  ManagerProgram manager_;
  std::unique_ptr<ProgramWithFiles> simulator_;
};

// The database index of the one agent the ls answer lists, once it is active; empty before.
std::string activeAgentIndex(const std::string& ls) {
  const std::vector<std::string> indexes = elementTexts(ls, "AgentIndex");
  if (indexes.size() != 1 || ls.find("<IsActive>1</IsActive>") == std::string::npos) return "";
  return indexes[0];
}

TEST_F(PmStoreEndToEnd, SegmentsAreListedTransferredIntoTheTableAndCleared) {
  // No scan reports: everything the agent's table ends up holding came from its segments. The
  // hold only bounds the run; the agent is released by the test.
  simulator_ = std::make_unique<ProgramWithFiles>(
      PHD_AGENT_SIM_PATH,
      manager_.simulatorArguments({"--profile", "scale", "--pm-store", "--count", "0", "--hold", "60", "--start-time",
                                   "2026-03-01T07:30:00", "--timeout", "3000", "--sent-log", "sent.log"}),
      manager_.directory(), "sim");
  std::string index;
  ASSERT_TRUE(waitFor([&] {
    index = activeAgentIndex(manager_.command("ls"));
    return !index.empty();
  })) << simulator_->errors();
  const std::string pmStore = index + " 16";

  // The segment list, as the manager answers it and as phd-ctl prints it.
  EXPECT_EQ(manager_.command("getseginfo -all " + pmStore),
            "<?xml version=\"1.0\"?>\n<Segment_Info_Result><AgentIndex>" + index +
                "</AgentIndex><Object_Handle>16</Object_Handle>"
                "<Instance><Instance_Number>1</Instance_Number><Instance_Label>Morning</Instance_Label>"
                "<Instance_Status>ACTIVE</Instance_Status></Instance>"
                "<Instance><Instance_Number>2</Instance_Number><Instance_Label>Evening</Instance_Label>"
                "<Instance_Status>ACTIVE</Instance_Status></Instance></Segment_Info_Result>\n");
  const std::string listed = manager_.command("getseginfo -list " + pmStore + " 2");
  EXPECT_EQ(elementTexts(listed, "Instance_Number"), std::vector<std::string>{"2"}) << listed;
  const CtlRun printed = ctl({"getseginfo", "-all", index, "16"});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, "Agent " + index + ", PM-store handle 16: 2 segments\n"
                         "  instance 1  ACTIVE  \"Morning\"\n"
                         "  instance 2  ACTIVE  \"Evening\"\n");

  // Instance 1 (five entries, in events of two) into the measurement table, in order.
  EXPECT_EQ(elementTexts(manager_.command("txferseg " + pmStore + " 1"), "generic_response"),
            std::vector<std::string>{"Handling the TX_SEG command successful"});
  std::vector<std::string> values;
  EXPECT_TRUE(waitFor([&] { return (values = storedValues(index)).size() >= 5; })) << values.size();
  // The rows are committed a moment before their confirmations go out, and the agent refuses a
  // new action while a transfer is unconfirmed: the next command waits for the three events'
  // confirmations (the agent reads them before anything sent after them).
  EXPECT_TRUE(waitForSegmentConfirmations(3));

  // Clearing instance 1 by list leaves instance 2, whose three entries follow; instance 1 then
  // has nothing to send. Clearing all leaves nothing.
  EXPECT_EQ(elementTexts(manager_.command("clearseg -list " + pmStore + " 1"), "generic_response"),
            std::vector<std::string>{"Handling the GET_SEGMENT_INFO command successful"});
  EXPECT_EQ(elementTexts(manager_.command("txferseg " + pmStore + " 1"), "generic_response"),
            std::vector<std::string>{"Handling the TX_SEG command successful"});
  EXPECT_EQ(elementTexts(manager_.command("txferseg " + pmStore + " 2"), "generic_response"),
            std::vector<std::string>{"Handling the TX_SEG command successful"});
  EXPECT_TRUE(waitFor([&] { return (values = storedValues(index)).size() >= 8; })) << values.size();
  EXPECT_TRUE(waitForSegmentConfirmations(5));
  EXPECT_EQ(elementTexts(manager_.command("clearseg -all " + pmStore), "generic_response"),
            std::vector<std::string>{"Handling the CLR_SEG command Successful"});
  EXPECT_EQ(elementTexts(manager_.command("txferseg " + pmStore + " 2"), "generic_response"),
            std::vector<std::string>{"Handling the TX_SEG command successful"});
  EXPECT_EQ(elementTexts(manager_.command("getPMattrib " + pmStore), "generic_response"),
            std::vector<std::string>{"Handling the GET_PM_STORE_ATTRIB command successful"});

  // Releasing the agent ends the simulator, which then writes its sent log. The manager
  // answers each command before it passes the next to the agent, so every request above has
  // reached the agent before the release.
  values = storedValues(index);
  EXPECT_FALSE(manager_.command("rm " + index).empty());
  ASSERT_TRUE(simulator_->waitForExit(std::chrono::seconds(10)).has_value()) << simulator_->errors();
  const std::string simErrors = simulator_->errors();
  EXPECT_EQ(simErrors.find("unexpected"), std::string::npos) << simErrors;
  EXPECT_EQ(simErrors.find("refused"), std::string::npos) << simErrors;
  EXPECT_EQ(simErrors.find("no confirmation"), std::string::npos) << simErrors;

  const std::vector<SentEntry> sent = sentSegmentEntries(manager_.directory() + "/sent.log");
  const std::vector<std::pair<std::string, std::string>> expectedOrder = {
      {"1", "0"}, {"1", "1"}, {"1", "2"}, {"1", "3"}, {"1", "4"}, {"2", "0"}, {"2", "1"}, {"2", "2"}};
  ASSERT_EQ(sent.size(), expectedOrder.size()) << "each segment sent once, nothing after it was cleared";
  ASSERT_EQ(values.size(), sent.size());
  for (size_t i = 0; i < sent.size(); ++i) {
    SCOPED_TRACE("entry " + std::to_string(i));
    EXPECT_EQ(std::make_pair(sent[i].instance, sent[i].index), expectedOrder[i]);
    EXPECT_EQ(sent[i].type, "MDC_MASS_BODY_ACTUAL");
    EXPECT_EQ(std::stod(values[i]), std::stod(sent[i].value)) << values[i] << " stored, " << sent[i].value << " sent";
  }
  // The values differ from entry to entry, so the comparison above also checks the order.
  EXPECT_NE(sent.front().value, sent[1].value);
}

}  // namespace
