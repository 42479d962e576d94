// Decoding and building APDUs: what one received scan report and its answer cost.
#include <benchmark/benchmark.h>

#include <memory>

#include "src/apdu/apdu_build.h"
#include "src/apdu/apdu_decode.h"
#include "src/common/console.h"
#include "support/vectors.h"

namespace {

// The vector is looked up once before the loop, but each iteration makes its own ApduRecord, so
// the timing covers constructing and destroying the record as well as the decode itself.
void decodeApdu(benchmark::State& state, const char* name) {
  setConsoleQuiet(true);
  const std::vector<uint8_t>& bytes = exampleVector(name);
  for (auto _ : state) {
    ApduKind kind = APDU_NONE;
    ApduRecord record;
    benchmark::DoNotOptimize(deserializeApdu(bytes.data(), static_cast<int32_t>(bytes.size()), &kind, &record));
  }
  // The total is iterations times the APDU's length, from which the library derives bytes per
  // second, so APDUs of different sizes can be compared.
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}
// The middle argument becomes part of the benchmark's printed name; the string reaches decodeApdu
// as `name` and picks the example vector.
BENCHMARK_CAPTURE(decodeApdu, fixed_scan_report, "H241");
BENCHMARK_CAPTURE(decodeApdu, mp_fixed_scan_report, "weighing_scale/data_report");
BENCHMARK_CAPTURE(decodeApdu, config_report_10_objects, "weighing_scale/roiv_mdc_noti_config");
BENCHMARK_CAPTURE(decodeApdu, aarq, "H211");

// The report is decoded once, ahead of the loop, and one EncodedApdu is reused for every answer,
// so neither decoding nor allocating the output is timed.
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
  // The configuration report fills slot.configObjects, while the scan report is only decoded as an
  // APDU here. Interpreting it against the slot is left to the benchmark, which can then time that
  // step alone.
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

// `payload` refers into scale.report, so `scale` has to live as long as the loop. Each iteration
// starts from an empty set, which keeps results from piling up across iterations.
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

#include <array>
#include <cmath>
#include <string>
#include <vector>

#include "tools/agent_sim/apdu_builder.h"
#include "tools/agent_sim/profiles.h"
#include "tools/agent_sim/sim_time.h"

namespace {

// A blood-pressure monitor as the simulator plays it: metrics reported by the MDS itself, in
// confirmed variable-format scan reports. The slot is configured from the simulator's
// configuration report; the report holds the compound pressure (systolic, diastolic, mean) in
// mmHg and the pulse rate, each with its absolute time stamp.
struct SimulatedBloodPressure {
  // The lookup result is dereferenced at once, so "bp" must name a profile that findProfile knows.
  const agent_sim::Profile& profile = *agent_sim::findProfile("bp");
  const agent_sim::WallTime stamp{2024, 3, 5, 8, 30, 15, 0};
  // Runs parallel to profile.objects: values[k] belongs to objects[k]. It is kept after encoding
  // so that check() can compare what was decoded with what was sent.
  std::vector<agent_sim::ObservedValue> values;
  std::vector<uint8_t> bytes;
  AgentSlot slot;
  ApduRecord report;
  std::string error;  // why the fixture cannot be used; empty when it can

  // Builds the report with the simulator's encoder, then decodes it with the code under test. A
  // failed step sets `error`, and a configuration failure returns early with `bytes` and `report`
  // unfilled, so users must test `error` before touching either.
  SimulatedBloodPressure() {
    setConsoleQuiet(true);
    using namespace agent_sim;
    // Inside this constructor the bare name configObjects is the simulator's function;
    // slot.configObjects is the member that the parsed configuration goes into.
    const std::vector<agent_sim::ConfigObject> objects = configObjects(profile, ScannerKind::None, true, 1000);
    const std::vector<uint8_t> config = configReportInfo(profile.configId, objects);
    if (parseConfigReport(config.data(), static_cast<int32_t>(config.size()), slot.configObjects) != 0) {
      error = "the configuration report does not parse";
      return;
    }
    values = profile.values(1, 0, 0);
    // All metrics go under this single person, which is why check() expects exactly one.
    PersonObservations person{1, {}};
    for (size_t k = 0; k < profile.objects.size(); ++k) {
      person.observations.push_back(
          {profile.objects[k].handle, observationAttributes(profile.objects[k], values[k], stamp)});
    }
    const std::vector<uint8_t> info = scanReportInfo(ReportForm::Var, AGENT_INITIATED_DATA_REQ_ID, 0, {person});
    bytes = buildEventReport(7, true, 0, 0, scanReportEventType(ReportForm::Var, ScannerKind::None), info);
    ApduKind kind = APDU_NONE;
    // The order of the tests matters: `presentation` is dereferenced only once decoding has
    // returned 0 and the kind is known to be APDU_PRST.
    if (deserializeApdu(bytes.data(), static_cast<int32_t>(bytes.size()), &kind, &report) != 0 ||
        kind != APDU_PRST || report.presentation->kind != MSG_VAR_SCAN_REPORT) {
      error = "the report does not decode as a variable-format scan report";
    }
  }

  // Whether `set` holds what was sent: one person, the pressure's three elements and the pulse
  // rate, each observation with its time stamp. Empty when it does, else what differs.
  std::string check(const MeasurementSet& set) const {
    if (set.persons.size() != 1) return "not one person";
    const auto& observations = set.persons[0].observations;
    if (observations.size() != profile.objects.size()) return "not one observation per metric";
    // The time is compared in its encoded form, byte by byte. The first seven bytes, century to
    // second, are checked below; the eighth is not.
    const std::array<uint8_t, 8> time = agent_sim::absoluteTimeBytes(stamp);
    for (size_t k = 0; k < observations.size(); ++k) {
      const auto& items = observations[k].items;
      // The value must come first and the time stamp second, because the code below reads items[0]
      // and items[1] by position.
      if (items.size() != 2 || items[0].kind != ITEM_NUMERIC || items[1].kind != ITEM_ABSOLUTE_TIME) {
        return "observation " + std::to_string(k) + " is not a value and a time stamp";
      }
      const std::vector<double>& sent = values[k].numbers;
      if (items[0].values.size() != sent.size()) return "observation " + std::to_string(k) + ": wrong value count";
      for (size_t j = 0; j < sent.size(); ++j) {
        const NumericValue& got = items[0].values[j];
        // An element without a listed physio id is expected to decode as 0. With an empty list, j
        // = 0 already gives 0; with three ids, elements 0 to 2 each expect their own.
        const int32_t physio = j < profile.objects[k].physioIds.size() ? profile.objects[k].physioIds[j] : 0;
        // A nonzero specialValue means the element is not an ordinary number. The 1e-9 margin
        // absorbs floating-point rounding between the sent and the decoded value.
        if (got.specialValue != 0 || std::fabs(got.value - sent[j]) > 1e-9 || got.physioId != physio) {
          return "observation " + std::to_string(k) + ": value " + std::to_string(j) + " differs";
        }
      }
      const AbsoluteTimeValue& at = items[1].absoluteTime;
      if (at.century != time[0] || at.year != time[1] || at.month != time[2] || at.day != time[3] ||
          at.hour != time[4] || at.minute != time[5] || at.second != time[6]) {
        return "observation " + std::to_string(k) + ": time stamp differs";
      }
    }
    return {};
  }
};

void decodeBloodPressureVarReport(benchmark::State& state) {
  SimulatedBloodPressure bp;
  if (!bp.error.empty()) {
    // SkipWithError only marks the run as failed and does not leave the function, so the return is
    // needed to keep the code below from using an incomplete fixture.
    state.SkipWithError(bp.error.c_str());
    return;
  }
  for (auto _ : state) {
    ApduKind kind = APDU_NONE;
    ApduRecord record;
    benchmark::DoNotOptimize(deserializeApdu(bp.bytes.data(), static_cast<int32_t>(bp.bytes.size()), &kind, &record));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bp.bytes.size()));
  state.counters["apdu_bytes"] = static_cast<double>(bp.bytes.size());
}
BENCHMARK(decodeBloodPressureVarReport);

void buildBloodPressureAnswer(benchmark::State& state) {
  SimulatedBloodPressure bp;
  if (!bp.error.empty()) {
    state.SkipWithError(bp.error.c_str());
    return;
  }
  auto apdu = std::make_unique<EncodedApdu>();
  // One answer is built before timing and must succeed with a positive length, so that the loop
  // does not report the speed of a build that fails at once.
  if (buildScanReportResponse(apdu.get(), *bp.report.presentation) != 0 || apdu->length <= 0) {
    state.SkipWithError("no answer is built");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(buildScanReportResponse(apdu.get(), *bp.report.presentation));
}
BENCHMARK(buildBloodPressureAnswer);

void decodeBloodPressureVarReportIntoSet(benchmark::State& state) {
  SimulatedBloodPressure bp;
  if (!bp.error.empty()) {
    state.SkipWithError(bp.error.c_str());
    return;
  }
  // The cast to ScanReportInfoVar relies on the fixture having checked for MSG_VAR_SCAN_REPORT.
  // The reference points into bp.report, so `bp` must outlive the loop.
  const auto& payload = *bp.report.presentation->payloadAs<ScanReportInfoVar>();
  {
    // This trial decode is compared with the sent values before timing starts. Its own block
    // destroys the set before the timed loop runs.
    MeasurementSet set;
    if (getMeasurementsVarScanRprt(set, payload, bp.slot) != 0) {
      state.SkipWithError("the report does not decode against the configuration");
      return;
    }
    const std::string wrong = bp.check(set);
    if (!wrong.empty()) {
      state.SkipWithError(("decoded set: " + wrong).c_str());
      return;
    }
  }
  for (auto _ : state) {
    MeasurementSet set;
    benchmark::DoNotOptimize(getMeasurementsVarScanRprt(set, payload, bp.slot));
  }
}
BENCHMARK(decodeBloodPressureVarReportIntoSet);

}  // namespace
