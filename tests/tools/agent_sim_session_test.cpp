// The simulator's agents against a scripted manager on a loopback port: the manager's side is
// built and read with the project's own APDU builders and decoders, so every step checks the
// agent's APDUs as the real manager reads them.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "src/apdu/apdu_build.h"
#include "src/apdu/apdu_decode.h"
#include "src/interpretation/mds_attributes.h"
#include "support/hex.h"
#include "support/loopback.h"
#include "tools/agent_sim/load_runner.h"
#include "tools/agent_sim/options.h"

namespace {

namespace sim = agent_sim;
using std::chrono::milliseconds;
using testing::HasSubstr;

using Bytes = std::vector<uint8_t>;

// What the agent sent, as the manager's decoder reads it.
struct Received {
  Bytes bytes;
  ApduKind kind = APDU_NONE;
  ApduRecord record;
  int32_t decoded = -1;

  PrstKind prstKind() const { return record.presentation ? record.presentation->kind : MSG_UNCLASSIFIED; }
  bool isScanReport() const { return prstKind() >= MSG_VAR_SCAN_REPORT && prstKind() <= MSG_MP_GROUPED_SCAN_REPORT; }
  uint16_t invokeId() const { return static_cast<uint16_t>(record.presentation->apdu.invoke_id); }
};

// A manager that accepts one agent and plays a script against it.
class ScriptedManager {
 public:
  ScriptedManager() { listener_ = listenLoopback(port_, 4); }
  ~ScriptedManager() {
    if (connection_ >= 0) ::close(connection_);
    ::close(listener_);
  }

  uint16_t port() const { return port_; }

  bool accept() {
    pollfd descriptor{listener_, POLLIN, 0};
    if (::poll(&descriptor, 1, 5000) <= 0) return false;
    connection_ = ::accept(listener_, nullptr, nullptr);
    return connection_ >= 0;
  }
  void hangUp() {
    ::close(connection_);
    connection_ = -1;
  }

  // The next whole APDU, decoded by the manager's decoder; empty on timeout or end.
  std::unique_ptr<Received> read(milliseconds timeout = milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      if (buffer_.size() >= 4) {
        const size_t length = 4 + (size_t{buffer_[2]} << 8 | buffer_[3]);
        if (buffer_.size() >= length) {
          auto received = std::make_unique<Received>();
          received->bytes.assign(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
          buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(length));
          received->decoded = deserializeApdu(received->bytes.data(), static_cast<int32_t>(length),
                                              &received->kind, &received->record);
          return received;
        }
      }
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return nullptr;
      pollfd descriptor{connection_, POLLIN, 0};
      if (::poll(&descriptor, 1, static_cast<int>(left.count())) <= 0) return nullptr;
      uint8_t chunk[4096];
      const ssize_t n = ::recv(connection_, chunk, sizeof chunk, 0);
      if (n <= 0) return nullptr;
      buffer_.insert(buffer_.end(), chunk, chunk + n);
    }
  }

  // The next APDU that is not a scan report; scan reports met on the way are answered when
  // confirmed and kept.
  std::unique_ptr<Received> readAnsweringReports(milliseconds timeout = milliseconds(3000)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (true) {
      const auto left = std::chrono::duration_cast<milliseconds>(deadline - std::chrono::steady_clock::now());
      std::unique_ptr<Received> received = read(std::max(left, milliseconds(0)));
      if (!received || !received->isScanReport()) return received;
      answerReport(*received);
      reports.push_back(std::move(received));
    }
  }

  void answerReport(const Received& report) {
    const auto& message = report.record.presentation->apdu.message;
    if (message.present != DataApdu_message::PR_roiv_cmip_confirmed_event_report) return;
    send([&](EncodedApdu* apdu) { return buildScanReportResponse(apdu, *report.record.presentation); });
  }

  void send(const std::function<int32_t(EncodedApdu*)>& build) {
    auto apdu = std::make_unique<EncodedApdu>();
    ASSERT_EQ(build(apdu.get()), 0);
    sendBytes(Bytes(apdu->data, apdu->data + apdu->length));
  }
  void sendBytes(const Bytes& bytes) {
    ASSERT_EQ(::send(connection_, bytes.data(), bytes.size(), MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
  }

  // AARQ answered with `aareResult`; then, for result 3, the configuration report answered
  // with `configResult`, and for an accepted configuration the MDS GET and its result.
  std::unique_ptr<Received> associate(uint16_t aareResult = 3, int32_t configResult = 0) {
    if (!accept()) return nullptr;
    auto aarq = read();
    if (!aarq || aarq->kind != APDU_AARQ) return nullptr;
    DataProtoInfo info{};
    std::memcpy(info.systemId, "IIIIIIII", 8);
    info.mder = 1;
    send([&](EncodedApdu* apdu) { return buildAare(apdu, aareResult, info); });
    if (aareResult != 3) return aarq;
    auto config = read();
    if (!config || config->prstKind() != MSG_CONFIG_REPORT) return nullptr;
    send([&](EncodedApdu* apdu) { return buildConfigResponse(apdu, *config->record.presentation, configResult); });
    if (configResult != 0) return config;
    send([&](EncodedApdu* apdu) { return buildGet(apdu, ++invokeId, 0); });
    auto mds = read();
    if (!mds || mds->prstKind() != MSG_GET_RESPONSE) return nullptr;
    return mds;
  }

  uint16_t invokeId = 0x100;
  std::vector<std::unique_ptr<Received>> reports;

 private:
  int listener_ = -1;
  int connection_ = -1;
  uint16_t port_ = 0;
  Bytes buffer_;
};

// One simulated agent run on a thread of the test, its output appended to a file of its own.
class SimulatedAgent {
 public:
  explicit SimulatedAgent(std::vector<std::string> arguments) {
    char path[] = "/tmp/agent-sim-test-XXXXXX";
    const int fd = ::mkstemp(path);
    path_ = path;
    if (fd >= 0) ::close(fd);
    console_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
    std::vector<const char*> argv;
    for (const std::string& argument : arguments) argv.push_back(argument.c_str());
    const sim::ParsedOptions parsed = sim::parseOptions(argv);
    EXPECT_EQ(parsed.error, "");
    plans_ = sim::planAgents(parsed.options);
    thread_ = std::thread([this] {
      sim::SimConsole console(false, console_, console_);
      results_ = sim::runAgents(plans_, console);
    });
  }
  ~SimulatedAgent() {
    if (thread_.joinable()) thread_.join();
    ::close(console_);
    ::unlink(path_.c_str());
  }

  const sim::AgentResult& finish() {
    thread_.join();
    return results_.at(0);
  }
  sim::RunSummary summary() const { return sim::summarize(results_); }

  // What the agent printed so far: its problems, one per line.
  std::string problems() const {
    std::ifstream file(path_);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
  }

 private:
  std::string path_;
  int console_ = -1;
  std::vector<sim::AgentPlan> plans_;
  std::vector<sim::AgentResult> results_;
  std::thread thread_;
};

std::vector<std::string> agentArguments(uint16_t port, std::vector<std::string> more) {
  std::vector<std::string> arguments = {"--port", std::to_string(port), "--timeout", "2000"};
  arguments.insert(arguments.end(), more.begin(), more.end());
  return arguments;
}

// The eight BCD bytes that end the first observation of a fixed-format report.
std::string firstStamp(const Received& report) {
  const auto* info = report.record.presentation->payloadAs<ScanReportInfoFixed>();
  const auto& first = *static_cast<const ObservationScanFixed*>(info->obs_scan_fixed.items[0]);
  const OctetStringValue& data = first.obs_val_data;
  return toHex(data.buf + data.size - 8, 8);
}

TEST(AgentSimSession, AnswersTheManagersRequestsWhileReporting) {
  ScriptedManager manager;
  SimulatedAgent agent(agentArguments(manager.port(), {"--scanner", "episodic", "--count", "30",
                                                       "--rate", "10", "--start-time", "2024-01-01T08:00:00"}));
  const auto mds = manager.associate();
  ASSERT_TRUE(mds);

  // The GET of all MDS attributes, as the manager's interpretation takes it.
  AgentSlot slot;
  const auto* all = mds->record.presentation->payloadAs<GetResultSimple>();
  EXPECT_EQ(all->obj_handle, 0);
  ASSERT_EQ(getAttributes(all->attribute_list, slot), 0);
  EXPECT_EQ(slot.mds.deviceSpecialization, 0x100F);
  EXPECT_STREQ(slot.mds.manufacturer.data(), "Larkmere Instruments");
  EXPECT_STREQ(slot.mds.modelNumber.data(), "LW-210");
  EXPECT_STREQ(slot.mds.serialNumber.data(), "LW210-000001");
  EXPECT_STREQ(slot.mds.firmwareVersion.data(), "2.4.1");
  EXPECT_EQ(slot.mds.oui, 0x5C1A01);
  EXPECT_EQ(slot.mds.deviceId, 0x0100000001u);
  EXPECT_EQ(slot.mds.continuaCertified, 1);

  // A GET naming two attributes gets those two, in the order asked.
  const uint16_t getId = ++manager.invokeId;
  manager.sendBytes(fromHex("E7000012 0010" + toHex(Bytes{uint8_t(getId >> 8), uint8_t(getId & 0xFF)}) +
                            "0103 000A 0000 0002 0004 0984 0928"));
  auto some = manager.readAnsweringReports();
  ASSERT_TRUE(some);
  ASSERT_EQ(some->prstKind(), MSG_GET_RESPONSE);
  EXPECT_EQ(some->invokeId(), getId);
  const auto& chosen = some->record.presentation->payloadAs<GetResultSimple>()->attribute_list;
  ASSERT_EQ(chosen.count, 2);
  EXPECT_EQ(static_cast<const AVA_Type*>(chosen.items[0])->attribute_id, 0x0984);
  EXPECT_EQ(static_cast<const AVA_Type*>(chosen.items[1])->attribute_id, 0x0928);

  // Disabling the scanner stops its reports until it is enabled again.
  auto setScanner = [&](int32_t state) {
    uint8_t value[2] = {0, static_cast<uint8_t>(state)};
    AttributeModEntry entry{};
    entry.attribute.attribute_id = 2387;
    entry.attribute.attribute_value = {value, 2};
    SetOfList modifications{};
    setOfAdd(&modifications, &entry);
    manager.send([&](EncodedApdu* apdu) {
      return buildConfirmedSet(apdu, ++manager.invokeId, sim::SCANNER_HANDLE, modifications);
    });
    setOfEmpty(&modifications);
    auto answer = manager.readAnsweringReports();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->prstKind(), MSG_SET_RESPONSE);
    const auto& attributes = answer->record.presentation->payloadAs<SetResultSimple>()->attribute_list;
    ASSERT_EQ(attributes.count, 1);
    const auto& stateValue = static_cast<const AVA_Type*>(attributes.items[0])->attribute_value;
    EXPECT_EQ(toHex(stateValue.buf, static_cast<size_t>(stateValue.size)), state == 0 ? "00 00" : "00 01");
  };
  setScanner(0);
  EXPECT_EQ(manager.read(milliseconds(350)), nullptr) << "a report from the disabled scanner";
  setScanner(1);
  auto resumed = manager.read();
  ASSERT_TRUE(resumed && resumed->isScanReport()) << "no report after the scanner was enabled again";
  manager.answerReport(*resumed);
  manager.reports.push_back(std::move(resumed));

  // After a Set-Time the reports are stamped by the clock that was set.
  const uint16_t setTimeId = ++manager.invokeId;
  const Bytes setTime = fromHex("2030061510203000 00000000");
  manager.send([&](EncodedApdu* apdu) {
    return buildConfirmedAction(apdu, setTimeId, 0, 0x0C17, setTime.data(), static_cast<int32_t>(setTime.size()));
  });
  auto timeSet = manager.readAnsweringReports();
  ASSERT_TRUE(timeSet);
  EXPECT_EQ(timeSet->prstKind(), MSG_SET_TIME_RESPONSE);
  EXPECT_EQ(timeSet->invokeId(), setTimeId);
  const size_t before = manager.reports.size();
  {
    auto other = manager.readAnsweringReports(milliseconds(300));
    ASSERT_TRUE(other == nullptr) << toHex(other->bytes);
  }
  ASSERT_GT(manager.reports.size(), before);
  EXPECT_THAT(firstStamp(*manager.reports.back()), testing::StartsWith("20 30 06 15 10 20 3"));
  EXPECT_THAT(firstStamp(*manager.reports.front()), testing::StartsWith("20 24 01 01 08 00 0"));

  // Requests the agent cannot serve are answered with an error, each with its own value.
  const struct {
    const char* name;
    std::function<int32_t(EncodedApdu*, uint16_t)> build;
    const char* errorValue;
  } refused[] = {
      {"GET of an unknown handle", [](EncodedApdu* a, uint16_t id) { return buildGet(a, id, 77); }, "00 01"},
      {"data request action", [](EncodedApdu* a, uint16_t id) { return buildConfirmedAction(a, id, 0, 0x0C1B, nullptr, 0); }, "00 09"},
      {"ACTION on a metric", [](EncodedApdu* a, uint16_t id) { return buildConfirmedAction(a, id, 1, 0x0C17, nullptr, 0); }, "00 01"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const uint16_t id = ++manager.invokeId;
    manager.send([&](EncodedApdu* apdu) { return c.build(apdu, id); });
    auto answer = manager.readAnsweringReports();
    ASSERT_TRUE(answer);
    ASSERT_EQ(answer->prstKind(), MSG_ERROR_OR_REJECT);
    EXPECT_EQ(answer->invokeId(), id);
    // E7 00 00 0C 00 0A, invoke-id, 03 00, 00 04, then the error value.
    EXPECT_EQ(toHex(answer->bytes.data() + 12, 2), c.errorValue);
  }

  // A release request from the manager ends the agent early, without failure. (The scanner is
  // disabled first, so that no report is left in flight.)
  setScanner(0);
  manager.send([](EncodedApdu* apdu) { return buildRlrq(apdu, 0); });
  auto rlre = manager.readAnsweringReports();
  ASSERT_TRUE(rlre);
  EXPECT_EQ(rlre->kind, APDU_RLRE);
  const sim::AgentResult& result = agent.finish();
  EXPECT_EQ(result.failure, "");
  EXPECT_EQ(result.unexpected, 0u);
  EXPECT_GT(result.reportsSkipped, 0u);
  EXPECT_EQ(result.reportsSent, manager.reports.size());
  EXPECT_EQ(result.reportsConfirmed, result.reportsSent);
  EXPECT_LT(result.reportsSent + result.reportsSkipped, 30u);
  EXPECT_EQ(agent.summary().releasedByManager, 1u);
  EXPECT_THAT(agent.problems(), HasSubstr("released by the manager"));
}

TEST(AgentSimSession, ReportsEveryUnexpectedApdu) {
  ScriptedManager manager;
  SimulatedAgent agent(agentArguments(manager.port(), {"--count", "0", "--hold", "0.5"}));
  ASSERT_TRUE(manager.associate());
  const struct {
    const char* name;
    const char* hex;
    const char* printed;
  } unexpected[] = {
      {"a second AARE", "E300002C0003507900268000000080008000000000000000800000000008494949494949494900000000000000000000",
       "unexpected AARE while operating: e3 00 00 2c"},
      {"an answer to no report", "E7000012001077770201000A0000000000000D1D0000",
       "unexpected event report result (invoke-id 30583 answers no report awaiting an answer)"},
      {"an event report", "E7000012001000050100000A0000000000000D1D0000", "unexpected event report while operating"},
      {"an unprovoked RLRE", "E50000020000", "unexpected RLRE while operating"},
      {"bytes that do not decode", "E7000004 0002 0000", "unexpected undecodable APDU (PRST whose DataApdu does not decode)"},
      {"an error result", "E700000C000A0001030000040017 0000", "unexpected error result (roer) (error value 23, invoke-id 1)"},
  };
  for (const auto& c : unexpected) manager.sendBytes(fromHex(c.hex));
  auto rlrq = manager.read();
  ASSERT_TRUE(rlrq);
  EXPECT_EQ(rlrq->kind, APDU_RLRQ);
  manager.send([](EncodedApdu* apdu) { return buildRlre(apdu, 0); });
  const sim::AgentResult& result = agent.finish();
  EXPECT_EQ(result.failure, "");
  EXPECT_TRUE(result.completed);
  EXPECT_EQ(result.unexpected, std::size(unexpected));
  const std::string problems = agent.problems();
  for (const auto& c : unexpected) EXPECT_THAT(problems, HasSubstr(c.printed)) << c.name;
}

// How an agent ends when the manager refuses it, aborts it, or does not answer.
TEST(AgentSimSession, FailuresOfTheAssociationEndTheAgentWithTheirReason) {
  const struct {
    const char* name;
    std::vector<std::string> arguments;
    std::function<void(ScriptedManager&)> script;
    const char* failure;
  } cases[] = {
      {"association rejected", {},
       [](ScriptedManager& m) { ASSERT_TRUE(m.associate(4)); },
       "association rejected: result 4 (rejected-no-common-protocol)"},
      {"configuration refused, then released", {},
       [](ScriptedManager& m) {
         ASSERT_TRUE(m.associate(3, 1));
         auto rlrq = m.read();
         ASSERT_TRUE(rlrq);
         EXPECT_EQ(rlrq->kind, APDU_RLRQ);
         m.send([](EncodedApdu* apdu) { return buildRlre(apdu, 0); });
       },
       "configuration not accepted: result 1 (unsupported-config)"},
      {"aborted while operating", {"--rate", "0", "--count", "3"},
       [](ScriptedManager& m) {
         ASSERT_TRUE(m.associate());
         m.send([](EncodedApdu* apdu) { return buildAbrt(apdu, 2); });
       },
       "aborted by the manager: reason 2 (response-timeout)"},
      {"released before the configuration was answered", {},
       [](ScriptedManager& m) {
         ASSERT_TRUE(m.accept());
         ASSERT_TRUE(m.read());
         DataProtoInfo info{};
         info.mder = 1;
         m.send([&](EncodedApdu* apdu) { return buildAare(apdu, 3, info); });
         auto config = m.read();
         ASSERT_TRUE(config);
         EXPECT_EQ(config->prstKind(), MSG_CONFIG_REPORT);
         m.send([](EncodedApdu* apdu) { return buildRlrq(apdu, 0); });
         auto rlre = m.read();
         ASSERT_TRUE(rlre);
         EXPECT_EQ(rlre->kind, APDU_RLRE);
       },
       "ended before the association was complete"},
      {"no association response", {"--timeout", "200"},
       [](ScriptedManager& m) {
         ASSERT_TRUE(m.accept());
         EXPECT_TRUE(m.read());
         EXPECT_FALSE(m.read(milliseconds(1000)));
       },
       "no association response within 200 ms"},
      {"turned away", {},
       [](ScriptedManager& m) {
         ASSERT_TRUE(m.accept());
         m.hangUp();
       },
       "turned away: the manager closed the connection before answering the association request"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedManager manager;
    SimulatedAgent agent(agentArguments(manager.port(), c.arguments));
    c.script(manager);
    const sim::AgentResult& result = agent.finish();
    EXPECT_EQ(result.failure, c.failure);
    EXPECT_FALSE(result.completed);
    EXPECT_EQ(agent.summary().failures(), 1u);
  }
}

TEST(AgentSimSession, UnansweredReportsAreCountedAndTheAgentGoesOn) {
  ScriptedManager manager;
  SimulatedAgent agent(agentArguments(manager.port(), {"--count", "2", "--rate", "0", "--timeout", "300"}));
  ASSERT_TRUE(manager.associate());
  auto first = manager.read();  // left unanswered
  ASSERT_TRUE(first);
  ASSERT_TRUE(first->isScanReport());
  auto second = manager.read();
  ASSERT_TRUE(second);
  ASSERT_TRUE(second->isScanReport());
  manager.answerReport(*second);
  auto rlrq = manager.read();
  ASSERT_TRUE(rlrq);
  EXPECT_EQ(rlrq->kind, APDU_RLRQ);
  manager.send([](EncodedApdu* apdu) { return buildRlre(apdu, 0); });
  const sim::AgentResult& result = agent.finish();
  EXPECT_EQ(result.reportsSent, 2u);
  EXPECT_EQ(result.reportsConfirmed, 1u);
  EXPECT_EQ(result.reportsUnanswered, 1u);
  EXPECT_EQ(result.latenciesMs.size(), 1u);
  EXPECT_EQ(agent.summary().failures(), 1u);
  EXPECT_THAT(agent.problems(), HasSubstr("no answer to report 0 within 300 ms"));
}

}  // namespace
