// The manager's console log stays readable whatever the devices send and however many are
// served at once: bytes from a device never reach it raw, and every hex dump comes directly
// under its own header line.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <iostream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/agent_connection.h"
#include "support/agent_exchange.h"
#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/program_files.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace agent_apdus;

class SafeLog : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager_.start()) << "port 6024 taken, or " << manager_.errorsTail(); }
  void TearDown() override {
    manager_.kill();
    if (HasFailure()) std::cerr << "manager's standard error (end):\n" << manager_.errorsTail();
  }
  ManagerProgram manager_;
};

size_t count(const std::string& text, const std::string& what) {
  size_t found = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++found;
  return found;
}

// ---- Device bytes ---------------------------------------------------------------------------

TEST_F(SafeLog, NulAndEscapeBytesFromADeviceAreEscapedInTheLogAndStoredAsSent) {
  // The AARQ's system-id and the MDS attributes all carry zero bytes and ESC (1B) bytes: a
  // terminal escape that would clear the screen and set its title.
  Bytes aarq = exampleVector("H211");
  const Bytes annexSystemId = fromHex("88 77 66 55 44 33 22 11");
  const auto at = std::search(aarq.begin(), aarq.end(), annexSystemId.begin(), annexSystemId.end());
  ASSERT_NE(at, aarq.end());
  const Bytes hostileSystemId = fromHex("00 1B 5B 32 4A 00 1B 07");
  std::copy(hostileSystemId.begin(), hostileSystemId.end(), at);
  const std::string manufacturer = "Acme\x1B[2J\x1B]0;owned\x07";
  const std::string model = "M\x1B[31m-1";
  const std::string serial = "S\x1B" "c42";

  AgentConnection agent(manager_.agentPort());
  ASSERT_EQ(associateAgent(agent, aarq, exampleVector("H221"), 0x4000,
                           [&](uint32_t invokeId) {
                             return mdsGetResult(invokeId, {typeSpecList({0x100F}), systemModel(manufacturer, model),
                                                            systemId(hostileSystemId), serialNumber(serial)});
                           }),
            "");
  ASSERT_TRUE(agent.send(fixedScanReport(0x0101, 0, {fixedObservation(1, "FF000270 20240101 10000000")})));
  ASSERT_FALSE(agent.receive().empty());
  const uint64_t did = 0x324A001B07;  // the last five bytes of the system-id
  ManagerDatabase database(manager_.databasePath());
  std::vector<AgentInfoRow> rows;
  ASSERT_TRUE(waitFor([&] {
    rows = database.agentsWithDid(did);
    return rows.size() == 1;
  }));
  EXPECT_TRUE(releaseAgent(agent));
  ASSERT_TRUE(waitFor([&] { return manager_.output().find("Sending Association Release Response APDU") != std::string::npos; }));

  const std::string out = manager_.output();
  const std::string err = manager_.errors();
  EXPECT_EQ(out.find('\0'), std::string::npos) << "a zero byte in the manager's standard output";
  EXPECT_EQ(out.find('\x1B'), std::string::npos) << "an ESC byte in the manager's standard output";
  EXPECT_EQ(err.find('\0'), std::string::npos) << "a zero byte in the manager's standard error";
  EXPECT_EQ(err.find('\x1B'), std::string::npos) << "an ESC byte in the manager's standard error";
  // The same facts, printed safely.
  EXPECT_NE(out.find("System-Id: OUI: 7003 (\\x00\\x1b[)\tDID: 215989885703 (2J\\x00\\x1b\\x07)\n"), std::string::npos)
      << out;
  EXPECT_NE(out.find("Manufacturer: Acme\\x1b[2J\\x1b]0;owned\\x07\n\t\tModel Number: M\\x1b[31m-1\n"),
            std::string::npos);
  EXPECT_NE(out.find("Serial Number: S\\x1bc42"), std::string::npos);

  // What is stored keeps the device's bytes.
  EXPECT_EQ(rows[0].oid, 0x001B5Bu);
  EXPECT_EQ(rows[0].manufacturer, manufacturer);
  EXPECT_EQ(rows[0].model, model);
  EXPECT_EQ(rows[0].serialNumber, serial);
}

// ---- Headers and dumps under load ------------------------------------------------------------

// One log entry of an agent's traffic as the manager writes it: a header line ("Received APDU
// from Agent ID N", or a "Sending ..." line followed by "to Agent ID N"), an empty line, an
// empty title line, then the dump (two hex digits and a tab per byte). The dump of an MDS
// attribute the manager does not read comes under its own header and title.
struct LogEntry {
  bool sent = false;
  std::string header;  // the first line
  int agent = -1;
  std::string dump;
};

struct ParsedLog {
  std::vector<LogEntry> entries;
  std::vector<std::string> faults;  // a dump not under its header, a header without its dump
};

ParsedLog parseLog(const std::string& log) {
  std::vector<std::string> lines;
  std::istringstream stream(log);
  for (std::string line; std::getline(stream, line);) lines.push_back(line);
  const std::regex dumpLine("([0-9a-f]{2}\t)+");
  const std::regex received("Received APDU from Agent ID (\\d+)");
  const std::regex sentTo("to Agent ID (\\d+)");
  const std::regex unparsedAttribute("Attribute ID \\d+ found of size \\d+\\. Not parsing it at the moment");
  std::smatch match;
  ParsedLog parsed;
  auto fault = [&](size_t i, const std::string& what) {
    parsed.faults.push_back("line " + std::to_string(i + 1) + ": " + what + ": '" + lines[i] + "'");
  };
  for (size_t i = 0; i < lines.size(); ++i) {
    if (std::regex_match(lines[i], match, received)) {
      if (i + 3 >= lines.size() || !lines[i + 1].empty() || !lines[i + 2].empty() ||
          !std::regex_match(lines[i + 3], dumpLine)) {
        fault(i, "a received header without its dump");
        continue;
      }
      parsed.entries.push_back({false, lines[i], std::stoi(match[1]), lines[i + 3]});
      i += 3;
    } else if (lines[i].rfind("Sending ", 0) == 0 && i + 1 < lines.size() &&
               std::regex_match(lines[i + 1], match, sentTo)) {
      if (i + 4 >= lines.size() || !lines[i + 2].empty() || !lines[i + 3].empty() ||
          !std::regex_match(lines[i + 4], dumpLine)) {
        fault(i, "a sending header without its dump");
        continue;
      }
      parsed.entries.push_back({true, lines[i], std::stoi(match[1]), lines[i + 4]});
      i += 4;
    } else if (lines[i].rfind("Sending ", 0) == 0 && lines[i].find("failed") == std::string::npos &&
               lines[i].find("Failed") == std::string::npos) {
      fault(i, "a sending header that names no agent");
    } else if (std::regex_match(lines[i], unparsedAttribute)) {
      // An MDS attribute the manager does not read, dumped under its own title.
      if (i + 2 >= lines.size() || lines[i + 1] != "attriute-value:" || !std::regex_match(lines[i + 2], dumpLine)) {
        fault(i, "an attribute header without its dump");
      }
      i += 2;
    } else if (std::regex_match(lines[i], dumpLine)) {
      fault(i, "a dump not under its header");
    }
  }
  return parsed;
}

// The kind of APDU each sending line announces, as the first byte of the dump.
std::string expectedChoice(const std::string& sendingLine) {
  if (sendingLine == "Sending Association Response APDU") return "e3";
  if (sendingLine == "Sending Association Release Response APDU") return "e5";
  return "e7";  // configuration response, MDS GET, report confirmations
}

TEST_F(SafeLog, UnderHundredTwentyEightAgentsEveryDumpIsDirectlyUnderItsOwnHeader) {
  constexpr int agents = 128;
  ProgramWithFiles load(PHD_AGENT_SIM_PATH,
                        manager_.simulatorArguments({"--profile", "all", "--agents", std::to_string(agents),
                                                     "--first-agent", "5000", "--count", "2", "--rate", "0"}),
                        manager_.directory(), "load");
  ASSERT_EQ(load.waitForExit(60s), 0) << load.output() << load.errors();
  // The manager's writer may still be writing the last entries.
  ASSERT_TRUE(waitFor([&] { return count(manager_.output(), "Sending Association Release Response APDU") == agents; },
                      10s))
      << count(manager_.output(), "Sending Association Release Response APDU");

  const ParsedLog parsed = parseLog(manager_.output());
  EXPECT_TRUE(parsed.faults.empty()) << parsed.faults.size() << " faults, the first: " << parsed.faults.front();

  // Every agent's traffic can be followed by its id: its six APDUs (association request,
  // configuration, MDS attributes, two reports, release request) and the manager's six answers
  // (association response, configuration response, MDS GET, two confirmations, release
  // response), each dump of the kind its header says.
  std::map<int, std::pair<int, int>> perAgent;  // received, sent
  for (const LogEntry& entry : parsed.entries) {
    SCOPED_TRACE(entry.header + " / " + entry.dump.substr(0, 12));
    ASSERT_TRUE(entry.agent >= 0 && entry.agent < agents);
    const std::string choice = entry.dump.substr(0, 2);
    if (entry.sent) {
      EXPECT_EQ(choice, expectedChoice(entry.header));
      ++perAgent[entry.agent].second;
    } else {
      EXPECT_TRUE(choice == "e2" || choice == "e4" || choice == "e7") << choice;
      ++perAgent[entry.agent].first;
    }
  }
  EXPECT_EQ(perAgent.size(), static_cast<size_t>(agents));
  for (const auto& [agent, counts] : perAgent) {
    EXPECT_EQ(counts.first, 6) << "received from agent " << agent;
    EXPECT_EQ(counts.second, 6) << "sent to agent " << agent;
  }
}

}  // namespace
