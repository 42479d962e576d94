// The segment commands through the real programs: the manager on the built-in ports, a
// simulated weighing scale with a PM-store, and the command port driven directly and through
// phd-ctl. What the manager stores is compared with what the simulator's sent log says it sent.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/program_files.h"
#include "support/wait.h"

namespace {

using std::chrono::milliseconds;

bool canConnect(uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(socket);
  return connected;
}

// Sends one command document to the command port and returns the whole first answer document
// (read until its root element is complete; what came within five seconds otherwise).
std::string command(const std::string& line) {
  const int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(6025);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string answer;
  if (::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
    const std::string document = "<?xml version=\"1.0\"?>\n<command>" + line + "</command>\n";
    if (::send(socket, document.data(), document.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(document.size())) {
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      // The document is complete when its root element is empty (<root/>) or closed.
      std::smatch root;
      const std::regex rootPattern(R"(\?>\s*<([A-Za-z_]+)[^>]*?(/?)>)");
      while (std::chrono::steady_clock::now() < deadline) {
        if (std::regex_search(answer, root, rootPattern) &&
            (root[2] == "/" || answer.find("</" + root[1].str() + ">") != std::string::npos)) {
          break;
        }
        pollfd descriptor{socket, POLLIN, 0};
        if (::poll(&descriptor, 1, 100) <= 0) continue;
        char chunk[4096];
        const ssize_t n = ::recv(socket, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<size_t>(n));
      }
    }
  }
  ::close(socket);
  return answer;
}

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
  void SetUp() override {
    char pattern[] = "/tmp/phd-e2e-pmstore-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    ASSERT_FALSE(canConnect(6024)) << "port 6024 is taken: another manager is running";
    manager_ = std::make_unique<ProgramWithFiles>(PHD_MANAGER_PATH, std::vector<std::string>{}, directory_, "manager");
    ASSERT_TRUE(waitFor([&] { return manager_->output().find("API: Listen returned for UI 0\n") != std::string::npos; }))
        << manager_->output() << manager_->errors();
  }
  void TearDown() override {
    if (simulator_) simulator_->kill();
    if (manager_) manager_->kill();
    if (HasFailure() && manager_) {
      const std::string errors = manager_->errors();
      std::cerr << "manager's standard error (end):\n" << errors.substr(errors.size() > 4000 ? errors.size() - 4000 : 0);
      if (simulator_) std::cerr << "simulator's standard error:\n" << simulator_->errors();
    }
    std::filesystem::remove_all(directory_);
  }

  struct CtlRun {
    std::optional<int> status;
    std::string out;
    std::string err;
  };
  CtlRun ctl(const std::vector<std::string>& arguments) {
    ProgramWithFiles program(PHD_CTL_PATH, arguments, directory_, "ctl");
    const std::optional<int> status = program.waitForExit(std::chrono::seconds(20));
    return {status, program.output(), program.errors()};
  }

  // The measurement values stored for agent `index`, in the order the manager lists them.
  std::vector<std::string> storedValues(const std::string& index) {
    return elementTexts(command("cat -h " + index + " 0"), "Measurement_Value");
  }

  std::string directory_;
  std::unique_ptr<ProgramWithFiles> manager_;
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
      std::vector<std::string>{"--profile", "scale", "--pm-store", "--count", "0", "--hold", "60",
                               "--start-time", "2026-03-01T07:30:00", "--timeout", "3000", "--sent-log", "sent.log"},
      directory_, "sim");
  std::string index;
  ASSERT_TRUE(waitFor([&] {
    index = activeAgentIndex(command("ls"));
    return !index.empty();
  })) << simulator_->errors();
  const std::string pmStore = index + " 16";

  // The segment list, as the manager answers it and as phd-ctl prints it.
  EXPECT_EQ(command("getseginfo -all " + pmStore),
            "<?xml version=\"1.0\"?>\n<Segment_Info_Result><AgentIndex>" + index +
                "</AgentIndex><Object_Handle>16</Object_Handle>"
                "<Instance><Instance_Number>1</Instance_Number><Instance_Label>Morning</Instance_Label>"
                "<Instance_Status>ACTIVE</Instance_Status></Instance>"
                "<Instance><Instance_Number>2</Instance_Number><Instance_Label>Evening</Instance_Label>"
                "<Instance_Status>ACTIVE</Instance_Status></Instance></Segment_Info_Result>\n");
  const std::string listed = command("getseginfo -list " + pmStore + " 2");
  EXPECT_EQ(elementTexts(listed, "Instance_Number"), std::vector<std::string>{"2"}) << listed;
  const CtlRun printed = ctl({"getseginfo", "-all", index, "16"});
  EXPECT_EQ(printed.status, 0) << printed.err;
  EXPECT_EQ(printed.out, "Agent " + index + ", PM-store handle 16: 2 segments\n"
                         "  instance 1  ACTIVE  \"Morning\"\n"
                         "  instance 2  ACTIVE  \"Evening\"\n");

  // Instance 1 (five entries, in events of two) into the measurement table, in order.
  EXPECT_EQ(elementTexts(command("txferseg " + pmStore + " 1"), "generic_response"),
            std::vector<std::string>{"Handling the TX_SEG command successful"});
  std::vector<std::string> values;
  EXPECT_TRUE(waitFor([&] { return (values = storedValues(index)).size() >= 5; })) << values.size();

  // Clearing instance 1 by list leaves instance 2, whose three entries follow; instance 1 then
  // has nothing to send. Clearing all leaves nothing.
  EXPECT_EQ(elementTexts(command("clearseg -list " + pmStore + " 1"), "generic_response"),
            std::vector<std::string>{"Handling the GET_SEGMENT_INFO command successful"});
  EXPECT_EQ(elementTexts(command("txferseg " + pmStore + " 1"), "generic_response"),
            std::vector<std::string>{"Handling the TX_SEG command successful"});
  EXPECT_EQ(elementTexts(command("txferseg " + pmStore + " 2"), "generic_response"),
            std::vector<std::string>{"Handling the TX_SEG command successful"});
  EXPECT_TRUE(waitFor([&] { return (values = storedValues(index)).size() >= 8; })) << values.size();
  EXPECT_EQ(elementTexts(command("clearseg -all " + pmStore), "generic_response"),
            std::vector<std::string>{"Handling the CLR_SEG command Successful"});
  EXPECT_EQ(elementTexts(command("txferseg " + pmStore + " 2"), "generic_response"),
            std::vector<std::string>{"Handling the TX_SEG command successful"});
  EXPECT_EQ(elementTexts(command("getPMattrib " + pmStore), "generic_response"),
            std::vector<std::string>{"Handling the GET_PM_STORE_ATTRIB command successful"});

  // Releasing the agent ends the simulator, which then writes its sent log. The manager
  // answers each command before it passes the next to the agent, so every request above has
  // reached the agent before the release.
  values = storedValues(index);
  EXPECT_FALSE(command("rm " + index).empty());
  ASSERT_TRUE(simulator_->waitForExit(std::chrono::seconds(10)).has_value()) << simulator_->errors();
  const std::string simErrors = simulator_->errors();
  EXPECT_EQ(simErrors.find("unexpected"), std::string::npos) << simErrors;
  EXPECT_EQ(simErrors.find("refused"), std::string::npos) << simErrors;
  EXPECT_EQ(simErrors.find("no confirmation"), std::string::npos) << simErrors;

  const std::vector<SentEntry> sent = sentSegmentEntries(directory_ + "/sent.log");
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
