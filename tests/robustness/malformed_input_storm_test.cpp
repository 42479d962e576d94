// A storm of malformed input on the agent port: for a bounded time, many connections at once
// send random bytes, truncated and bit-flipped valid APDUs, headers that announce 65535 bytes
// and then close, and valid APDUs in the wrong state. Afterwards the manager is as it was when
// idle and serves a normal agent whose measurements are stored.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "robustness/robustness_fixture.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes join(std::initializer_list<const char*> names) {
  Bytes bytes;
  for (const char* name : names) {
    const Bytes& apdu = exampleVector(name);
    bytes.insert(bytes.end(), apdu.begin(), apdu.end());
  }
  return bytes;
}

// Valid APDUs, alone or as sessions, that the storm cuts, damages or sends out of turn.
const std::vector<Bytes>& validSequences() {
  static const std::vector<Bytes> sequences = {
      join({"H211", "H221", "H233", "H241", "rx_rlrq_normal"}),
      join({"H211_ID_05DC", "weighing_scale/std_config_05DC", "H233", "H241_ID_05DC"}),
      join({"blood_pressure/aarq", "blood_pressure/roiv_mdc_noti_config", "H233",
            "blood_pressure/roiv_mds_note_scan_report_mp_fixed"}),
      join({"H211", "pulse_oximeter/pulse_oximeter_noti_config_with_scanner", "H233",
            "pulse_oximeter/pulse_oximeter_unbuf_scan_report_var", "pulse_oximeter/pulse_oximeter_periodic_set_response"}),
      join({"H211", "weighing_scale/roiv_mdc_noti_config", "H233", "weighing_scale/data_report"}),
  };
  return sequences;
}

// Valid APDUs in a state where they do not belong.
const std::vector<Bytes>& outOfTurn() {
  static const std::vector<Bytes> sequences = {
      join({"H241"}),
      join({"H221", "H233"}),
      join({"H212"}),
      join({"H211", "H211"}),
      join({"H211", "H233", "H241"}),
      join({"H211", "H221", "H233", "H221", "H211"}),
      join({"rx_rlre_normal", "rx_rlrq_normal", "rx_abrt_undefined"}),
      join({"H211", "H221", "H233", "pulse_oximeter/pulse_oximeter_periodic_set_response", "H244", "H222"}),
  };
  return sequences;
}

enum Abuse { RANDOM_BYTES, TRUNCATED, BIT_FLIPPED, ANNOUNCED_AND_CLOSED, OUT_OF_TURN, ABUSE_COUNT };

Bytes abusiveBytes(Abuse abuse, std::mt19937& random) {
  auto below = [&](size_t bound) { return static_cast<size_t>(random() % bound); };
  switch (abuse) {
    case RANDOM_BYTES: {
      Bytes bytes(1 + below(3000));
      for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
      return bytes;
    }
    case TRUNCATED: {
      Bytes bytes = validSequences()[below(validSequences().size())];
      bytes.resize(1 + below(bytes.size() - 1));
      return bytes;
    }
    case BIT_FLIPPED: {
      Bytes bytes = validSequences()[below(validSequences().size())];
      for (size_t flips = 1 + below(8); flips > 0; --flips) bytes[below(bytes.size())] ^= static_cast<uint8_t>(1u << below(8));
      return bytes;
    }
    case ANNOUNCED_AND_CLOSED: {
      static const uint8_t kinds[] = {0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7};
      Bytes bytes = {kinds[below(sizeof kinds)], 0x00, 0xFF, 0xFF};
      for (size_t extra = below(200); extra > 0; --extra) bytes.push_back(static_cast<uint8_t>(random()));
      if (below(2) == 0) bytes.insert(bytes.begin(), exampleVector("H211").begin(), exampleVector("H211").end());
      return bytes;
    }
    default:
      return outOfTurn()[below(outOfTurn().size())];
  }
}

// One storm connection: the bytes are sent, some of the answers read, and the connection closed.
void abuseOnce(uint32_t port, std::mt19937& random, std::atomic<int>& connections) {
  const int socket = connectLoopback(port);
  if (socket < 0) return;
  ++connections;
  const Bytes bytes = abusiveBytes(static_cast<Abuse>(random() % ABUSE_COUNT), random);
  sendAll(socket, bytes.data(), bytes.size());
  if (random() % 2 == 0) {
    char answers[4096];
    while (readable(socket, 20) && ::recv(socket, answers, sizeof answers, 0) > 0) {
    }
  }
  ::close(socket);
}

using MalformedInputStormTest = RobustnessTest;

TEST_F(MalformedInputStormTest, ManagerIsIdleAfterwardsAndStoresTheNextAgentsMeasurements) {
  // Bounded by time rather than count: a sanitizer build makes fewer connections in it.
  constexpr auto kStormTime = std::chrono::seconds(4);
  constexpr unsigned kConnectionsAtOnce = 8;
  const uint32_t port = boundManagerPorts().agents;
  std::atomic<int> connections{0};
  const auto end = std::chrono::steady_clock::now() + kStormTime;
  std::vector<std::thread> storm;
  for (unsigned worker = 0; worker < kConnectionsAtOnce; ++worker) {
    storm.emplace_back([&, worker] {
      std::mt19937 random(20240 + worker);  // the same storm each run, but for its timing
      while (std::chrono::steady_clock::now() < end) abuseOnce(port, random, connections);
    });
  }
  for (std::thread& thread : storm) thread.join();
  EXPECT_GT(connections.load(), static_cast<int>(kConnectionsAtOnce) * 10);

  EXPECT_TRUE(backToIdle());
  EXPECT_FALSE(client_->ask("ls").empty()) << "the command port answers";

  // A normal agent is served as if nothing had happened.
  SimulatedAgent& agent = newAgent();
  ASSERT_TRUE(agent.configure("H221", 0xA5));
  std::optional<int32_t> index;
  ASSERT_TRUE(waitFor([&] {
    index = slotInState(STATE_OPERATING);
    return index && agentTable[*index].registered == 1;
  }));
  const int64_t serial = agentTable[*index].serialNum;
  ASSERT_TRUE(agent.send(exampleVector("H241")));
  EXPECT_NE(agent.receive().find("0D 1D"), std::string::npos) << "the report is confirmed";
  EXPECT_TRUE(waitFor([&] {
    return client_->ask("cat -h " + std::to_string(serial) + " 0").find("<Measurement_Value>62.4") != std::string::npos;
  }));
}

}  // namespace
