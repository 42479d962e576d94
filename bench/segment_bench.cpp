// A 60-KB segment data event of a PM-store: what decoding the APDU costs, what decoding its
// entries against the segment's entry map costs, and what decoding and storing it in SQLite
// costs, as the manager does for each such event it receives.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "src/apdu/apdu_decode.h"
#include "src/common/console.h"
#include "src/interpretation/config_report.h"
#include "src/interpretation/scan_reports.h"
#include "src/interpretation/segment_info.h"
#include "src/persistence/database.h"
#include "src/persistence/measurement_report.h"
#include "src/persistence/report_writer.h"
#include "tools/agent_sim/apdu_builder.h"
#include "tools/agent_sim/pm_store.h"
#include "tools/agent_sim/profiles.h"
#include "tools/agent_sim/sim_time.h"

namespace {

constexpr size_t kEntryBytes = 60000;  // of the event's entries

// A weighing scale as the simulator plays it, with a PM-store (handle 16) whose segment 1
// holds 60,000 bytes of entries (an absolute time and the body mass, one a minute). The slot
// is configured from the simulator's configuration report and its segment record comes from
// the simulator's answer to Get-Segment-Info, both decoded as the manager decodes them; the
// event is one confirmed segment data event carrying every entry of the segment.
struct SimulatedPmStore {
  const agent_sim::Profile& profile = *agent_sim::findProfile("scale");
  agent_sim::StoredSegment segment{1, "Morning", {}};
  std::vector<uint8_t> bytes;  // the whole event report APDU
  AgentSlot slot;
  ApduRecord infoResult;
  ApduRecord event;
  std::string error;  // why the fixture cannot be used; empty when it can

  SimulatedPmStore() {
    setConsoleQuiet(true);
    using namespace agent_sim;
    const MetricObject& stored = profile.objects.at(0);
    const size_t entries = kEntryBytes / (8 + valueLength(stored));
    const WallTime first{2024, 3, 5, 6, 0, 0, 0};
    for (size_t i = 0; i < entries; ++i) {
      const double value = profile.values(1, static_cast<uint32_t>(100 + i), 0).at(0).numbers.at(0);
      segment.entries.push_back({addHundredths(first, static_cast<int64_t>(i) * 6000), value});
    }

    std::vector<agent_sim::ConfigObject> objects = configObjects(profile, ScannerKind::None, true, 1000);
    objects.push_back({MDC_MOC_VMO_PMSTORE, PM_STORE_HANDLE, pmStoreAttributes({segment})});
    const std::vector<uint8_t> config = configReportInfo(profile.configId, objects);
    if (parseConfigReport(config.data(), static_cast<int32_t>(config.size()), slot.configObjects) != 0) {
      error = "the configuration report does not parse";
      return;
    }
    auto pmStore = std::make_shared<PmStoreServiceInfo>();
    pmStore->objClass = MDC_MOC_VMO_PMSTORE;
    pmStore->objHandle = PM_STORE_HANDLE;
    slot.pmStores.push_back(pmStore);

    const std::vector<uint8_t> info =
        buildActionResult(3, PM_STORE_HANDLE, MDC_ACT_SEG_GET_INFO, segmentInfoList(profile, {segment}, {}));
    ApduKind kind = APDU_NONE;
    if (deserializeApdu(info.data(), static_cast<int32_t>(info.size()), &kind, &infoResult) != 0 ||
        kind != APDU_PRST || infoResult.presentation->kind != MSG_GET_SEGMENT_INFO_RESPONSE ||
        parseSegInfoResp(*infoResult.presentation->payloadAs<SegmentInfoList>(), *pmStore, slot) != 0 ||
        pmStore->segments.size() != 1) {
      error = "the segment information does not give one segment record";
      return;
    }

    bytes = buildEventReport(4, true, PM_STORE_HANDLE, 0, MDC_NOTI_SEGMENT_DATA,
                             segmentDataEvent(profile, segment, 0, static_cast<uint32_t>(entries)));
    if (deserializeApdu(bytes.data(), static_cast<int32_t>(bytes.size()), &kind, &event) != 0 ||
        kind != APDU_PRST || event.presentation->kind != MSG_SEGMENT_DATA ||
        event.presentation->payloadAs<SegmentDataEvent>()->segm_data_event_entries.size !=
            static_cast<int32_t>(kEntryBytes)) {
      error = "the event does not decode as a segment data event of 60,000 bytes of entries";
    }
  }

  const SegmentDataEvent& payload() const { return *event.presentation->payloadAs<SegmentDataEvent>(); }
  int64_t entries() const { return static_cast<int64_t>(segment.entries.size()); }

  // Whether `set` holds every entry: one person per entry, each with the stored metric's value.
  // Empty when it does, else what differs.
  std::string check(const MeasurementSet& set) const {
    if (set.persons.size() != segment.entries.size()) {
      return std::to_string(set.persons.size()) + " persons for " + std::to_string(segment.entries.size()) +
             " entries";
    }
    const int precision = profile.objects.at(0).precision;
    for (size_t i = 0; i < set.persons.size(); ++i) {
      const auto& observations = set.persons[i].observations;
      if (observations.size() != 1 || observations[0].metric == nullptr || !observations[0].metric->type ||
          observations[0].items.size() != 1 || observations[0].items[0].values.size() != 1) {
        return "entry " + std::to_string(i) + " is not one value of a configured metric";
      }
      const NumericValue& got = observations[0].items[0].values[0];
      if (got.specialValue != 0 || std::fabs(got.value - segment.entries[i].value) > 0.5 * std::pow(10, -precision)) {
        return "entry " + std::to_string(i) + ": value differs";
      }
    }
    return {};
  }
};

// Skips the benchmark when the fixture or a first decode of its event fails.
bool usable(benchmark::State& state, SimulatedPmStore& store) {
  if (!store.error.empty()) {
    state.SkipWithError(store.error.c_str());
    return false;
  }
  MeasurementSet set;
  if (getMeasurementsSegDataScanRprt(set, store.payload(), store.slot) != 0) {
    state.SkipWithError("the event does not decode against the segment record");
    return false;
  }
  const std::string wrong = store.check(set);
  if (!wrong.empty()) {
    state.SkipWithError(("decoded set: " + wrong).c_str());
    return false;
  }
  return true;
}

void decodeSegmentDataApdu(benchmark::State& state) {
  SimulatedPmStore store;
  if (!usable(state, store)) return;
  for (auto _ : state) {
    ApduKind kind = APDU_NONE;
    ApduRecord record;
    benchmark::DoNotOptimize(
        deserializeApdu(store.bytes.data(), static_cast<int32_t>(store.bytes.size()), &kind, &record));
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(store.bytes.size()));
  state.SetItemsProcessed(state.iterations() * store.entries());
  state.counters["apdu_bytes"] = static_cast<double>(store.bytes.size());
  state.counters["entries"] = static_cast<double>(store.entries());
}
BENCHMARK(decodeSegmentDataApdu)->Unit(benchmark::kMicrosecond);

// The entries into a MeasurementSet only: the share of decoding in the stored event below.
void decodeSegmentDataIntoSet(benchmark::State& state) {
  SimulatedPmStore store;
  if (!usable(state, store)) return;
  for (auto _ : state) {
    MeasurementSet set;
    benchmark::DoNotOptimize(getMeasurementsSegDataScanRprt(set, store.payload(), store.slot));
  }
  state.SetItemsProcessed(state.iterations() * store.entries());
}
BENCHMARK(decodeSegmentDataIntoSet)->Unit(benchmark::kMicrosecond);

// The stored document only: the share of rendering in the stored event below.
void renderSegmentDataReport(benchmark::State& state) {
  SimulatedPmStore store;
  if (!usable(state, store)) return;
  MeasurementSet set;
  getMeasurementsSegDataScanRprt(set, store.payload(), store.slot);
  std::string text;
  for (auto _ : state) benchmark::DoNotOptimize(BuildMeasurementReport(set, 1, text));
  state.SetItemsProcessed(state.iterations() * store.entries());
  state.counters["document_bytes"] = static_cast<double>(text.size());
}
BENCHMARK(renderSegmentDataReport)->Unit(benchmark::kMicrosecond);

// Per event: its entries decoded into a MeasurementSet, then rendered and appended to the
// agent's measurement table, as the manager does, in a database opened with its settings.
void decodeAndStoreSegmentData(benchmark::State& state) {
  SimulatedPmStore store;
  if (!usable(state, store)) return;
  char pattern[] = "/tmp/phd-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) {
    state.SkipWithError("no temporary directory");
    return;
  }
  if (InitDatabaseAt(std::string(pattern) + "/" + DATABASE_FILE) != 0) {
    std::filesystem::remove_all(pattern);
    state.SkipWithError("the database does not open");
    return;
  }
  const std::string table = "Measurements_MDC_DEV_SPEC_PROFILE_SCALE_5C1A01_1";
  std::string text;
  {
    // One event stored before timing: it must be written and hold one measurement per entry.
    MeasurementSet set;
    getMeasurementsSegDataScanRprt(set, store.payload(), store.slot);
    size_t measurements = 0;
    if (writeMeasurementReport(set, table, text) == 0) {
      for (size_t at = text.find("<Measurement>"); at != std::string::npos; at = text.find("<Measurement>", at + 1)) {
        ++measurements;
      }
    }
    if (measurements != static_cast<size_t>(store.entries())) {
      std::filesystem::remove_all(pattern);
      state.SkipWithError("the stored report does not hold one measurement per entry");
      return;
    }
  }
  int32_t failures = 0;
  for (auto _ : state) {
    MeasurementSet set;
    failures += getMeasurementsSegDataScanRprt(set, store.payload(), store.slot) != 0;
    failures += writeMeasurementReport(set, table, text) != 0;
  }
  state.SetItemsProcessed(state.iterations() * store.entries());
  state.counters["document_bytes"] = static_cast<double>(text.size());
  std::filesystem::remove_all(pattern);
  if (failures != 0) state.SkipWithError("an event was not decoded or not stored");
}
BENCHMARK(decodeAndStoreSegmentData)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
