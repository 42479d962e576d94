// Decoding and building APDUs: what one received scan report and its answer cost.
#include <benchmark/benchmark.h>

#include <memory>

#include "src/apdu/apdu_build.h"
#include "src/apdu/apdu_decode.h"
#include "src/common/console.h"
#include "support/vectors.h"

namespace {

void decodeApdu(benchmark::State& state, const char* name) {
  setConsoleQuiet(true);
  const std::vector<uint8_t>& bytes = exampleVector(name);
  for (auto _ : state) {
    ApduKind kind = APDU_NONE;
    ApduRecord record;
    benchmark::DoNotOptimize(deserializeApdu(bytes.data(), static_cast<int32_t>(bytes.size()), &kind, &record));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
BENCHMARK_CAPTURE(decodeApdu, fixed_scan_report, "H241");
BENCHMARK_CAPTURE(decodeApdu, mp_fixed_scan_report, "weighing_scale/data_report");
BENCHMARK_CAPTURE(decodeApdu, config_report_10_objects, "weighing_scale/roiv_mdc_noti_config");
BENCHMARK_CAPTURE(decodeApdu, aarq, "H211");

void buildScanReportAnswer(benchmark::State& state) {
  setConsoleQuiet(true);
  const std::vector<uint8_t>& bytes = exampleVector("H241");
  ApduKind kind = APDU_NONE;
  ApduRecord record;
  deserializeApdu(bytes.data(), static_cast<int32_t>(bytes.size()), &kind, &record);
  auto apdu = std::make_unique<EncodedApdu>();
  for (auto _ : state) benchmark::DoNotOptimize(buildScanReportResponse(apdu.get(), *record.presentation));
}
BENCHMARK(buildScanReportAnswer);

}  // namespace

#include "src/interpretation/config_report.h"
#include "src/interpretation/scan_reports.h"

namespace {

// The scale of the example exchange, configured from its configuration report.
struct ConfiguredScale {
  AgentSlot slot;
  ApduRecord report;
  ConfiguredScale() {
    setConsoleQuiet(true);
    ApduKind kind = APDU_NONE;
    ApduRecord config;
    const std::vector<uint8_t>& configBytes = exampleVector("H221");
    deserializeApdu(configBytes.data(), static_cast<int32_t>(configBytes.size()), &kind, &config);
    const OctetStringValue& info = config.presentation->apdu.message.choice.roiv_cmip_event_report.event_info;
    parseConfigReport(info.buf, info.size, slot.configObjects);
    const std::vector<uint8_t>& reportBytes = exampleVector("H241");
    deserializeApdu(reportBytes.data(), static_cast<int32_t>(reportBytes.size()), &kind, &report);
  }
};

void decodeFixedReportIntoSet(benchmark::State& state) {
  ConfiguredScale scale;
  const auto& payload = *scale.report.presentation->payloadAs<ScanReportInfoFixed>();
  for (auto _ : state) {
    MeasurementSet set;
    benchmark::DoNotOptimize(getMeasurementsFixScanRprt(set, payload, scale.slot));
  }
}
BENCHMARK(decodeFixedReportIntoSet);

}  // namespace
