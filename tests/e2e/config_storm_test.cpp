// An agent that answers every refused configuration by sending it again at once, as fast as it
// can: the manager keeps confirming the reports of its other agents within the protocol's
// timeouts, its memory does not grow with the refusals, and the agent's first acceptable
// configuration afterwards is accepted.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/agent_connection.h"
#include "support/agent_exchange.h"
#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/vectors.h"
#include "support/wait.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define PHD_TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define PHD_TEST_SANITIZED 1
#endif
#endif

namespace {

using namespace std::chrono_literals;

// Ten seconds as the case is told; a sanitized manager is several times slower, and half the
// time still sends it thousands of refusals.
#ifdef PHD_TEST_SANITIZED
constexpr auto kStorm = 5s;
#else
constexpr auto kStorm = 10s;
#endif
// A confirmed report unanswered this long would have timed out at the agent.
constexpr auto kConfirmTimeout = 3s;
constexpr long kMemoryMarginKb = 32 * 1024;
constexpr int kReporters = 3;

// H221 with config-report-id 0x8000, which the manager does not support.
Bytes unsupportedConfiguration() {
  Bytes apdu = exampleVector("H221");
  const size_t idAt = 22;  // after the event report's header, as in the configuration response
  EXPECT_EQ(apduField(apdu, idAt), 0x4000u);
  apdu[idAt] = 0x80;
  apdu[idAt + 1] = 0x00;
  return apdu;
}

TEST(ConfigurationStorm, RefusalsAsFastAsTheAgentCanDoNotStarveOthersOrGrowMemory) {
#ifdef PHD_TEST_SANITIZED
  // Freed memory waits in the allocator's quarantine, which would look like growth.
  const char* options = std::getenv("ASAN_OPTIONS");
  ::setenv("ASAN_OPTIONS", (std::string(options ? options : "") + ":quarantine_size_mb=4").c_str(), 1);
#endif
  ManagerProgram manager;
  ASSERT_TRUE(manager.start()) << "port 6024 taken, or " << manager.errorsTail();

  std::vector<std::unique_ptr<AgentConnection>> reporters;
  for (int i = 0; i < kReporters; ++i) {
    reporters.push_back(std::make_unique<AgentConnection>(manager.agentPort()));
    ASSERT_EQ(associateAgent(*reporters.back(), exampleVector("H211"), exampleVector("H221"), 0x4000,
                             [i](uint32_t invokeId) {
                               return agent_apdus::annexHMdsResult(invokeId, static_cast<uint8_t>(0x30 + i));
                             }),
              "");
  }
  AgentConnection stormer(manager.agentPort());
  ASSERT_TRUE(stormer.send(exampleVector("H211")));
  ASSERT_EQ(aareResult(stormer.receive()), 3u);

  std::atomic<bool> storming{true};
  std::atomic<long> refusals{0};
  std::string stormFailure;
  std::thread storm([&] {
    const Bytes configuration = unsupportedConfiguration();
    while (storming) {
      if (!stormer.send(configuration)) {
        stormFailure = "configuration not sent";
        return;
      }
      const Bytes response = stormer.receive(kConfirmTimeout);
      if (prstField::configReportId(response) != 0x8000 || prstField::configResult(response) != 1) {
        stormFailure = "answered with " + toHex(response) + ", not unsupported-config";
        return;
      }
      ++refusals;
    }
  });

  // The other agents report all through the storm, a few reports a second each.
  struct ReporterResult {
    int confirmed = 0;
    std::string failure;
  };
  std::vector<ReporterResult> results(kReporters);
  std::vector<std::thread> reporting;
  for (int i = 0; i < kReporters; ++i) {
    reporting.emplace_back([&, i] {
      ReporterResult& result = results[static_cast<size_t>(i)];
      for (uint32_t report = 1; storming; ++report) {
        const Bytes sent = agent_apdus::fixedScanReport(
            report, report, {agent_apdus::fixedObservation(1, "FF000270 20070201 12100000")});
        if (!reporters[static_cast<size_t>(i)]->send(sent) ||
            prstField::invokeId(reporters[static_cast<size_t>(i)]->receive(kConfirmTimeout)) != report) {
          result.failure = "report " + std::to_string(report) + " not confirmed within " +
                           std::to_string(kConfirmTimeout.count()) + " s";
          return;
        }
        ++result.confirmed;
        std::this_thread::sleep_for(100ms);  // the reporting pace of a real device, not a wait
      }
    });
  }

  // Memory is compared from when the storm has run a while (buffers, caches and the database
  // have their working size) to its end.
  std::this_thread::sleep_for(kStorm / 5);
  const long residentBefore = manager.residentKilobytes();
  const long refusalsBefore = refusals;
  std::this_thread::sleep_for(kStorm - kStorm / 5);
  const long residentAfter = manager.residentKilobytes();
  storming = false;
  storm.join();
  for (std::thread& thread : reporting) thread.join();

  EXPECT_EQ(stormFailure, "");
  EXPECT_GT(refusals - refusalsBefore, 1000) << "the storm hardly ran";
  for (int i = 0; i < kReporters; ++i) {
    SCOPED_TRACE("reporter " + std::to_string(i));
    const ReporterResult& result = results[static_cast<size_t>(i)];
    EXPECT_EQ(result.failure, "");
    EXPECT_GE(result.confirmed, 5);
  }
  ASSERT_GT(residentBefore, 0);
  EXPECT_LT(residentAfter - residentBefore, kMemoryMarginKb)
      << "VmRSS " << residentBefore << " kB, then " << residentAfter << " kB after " << (refusals - refusalsBefore)
      << " more refusals";

  // The refusals left the agent waiting for a configuration: its next one is accepted.
  ASSERT_TRUE(stormer.send(exampleVector("H221")));
  const Bytes accepted = stormer.receive();
  EXPECT_EQ(prstField::configReportId(accepted), 0x4000u);
  EXPECT_EQ(prstField::configResult(accepted), 0u) << toHex(accepted);
}

}  // namespace
