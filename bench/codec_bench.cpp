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
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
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
