// The example exchanges of tests/vectors/examples.txt replayed against the real manager program
// as agents of other makers send them: every association accepted as unknown-config, every
// configuration accepted, every MDS GET answered, and every scan report either stored with the
// types, units and values worked out below from the example bytes, or, where it names a handle
// the configuration does not declare, refused with the handle in the log while the agent goes on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <iostream>
#include <regex>
#include <string>
#include <vector>

#include "support/agent_connection.h"
#include "support/agent_exchange.h"
#include "support/manager_database.h"
#include "support/manager_program.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;
using namespace agent_apdus;
using testing::HasSubstr;

// A stored timestamp that is the manager's current local time (ctime form): the observation
// carried no absolute time stamp the manager takes.
const char* const kCurrentTime = "<current time>";

struct ReportStep {
  std::string description;
  Bytes apdu;
  bool confirmed;
  std::vector<std::string> refusal;  // the manager's log lines when the report is refused
  std::string scanReportNum;         // of the stored report
  std::vector<StoredMeasurement> stored;
};

struct Exchange {
  std::string name;
  Bytes aarq;
  Bytes configuration;
  uint32_t configId;
  std::function<Bytes(uint32_t)> mdsResult;  // the answer to the GET with this invoke-id
  std::string devSpec;
  uint64_t oid, did;
  std::string manufacturer, model, serialNumber;
  std::vector<ReportStep> reports;
};

std::function<Bytes(uint32_t)> mdsAttributes(uint32_t specialization, const std::string& systemIdHex,
                                             const std::string& manufacturer, const std::string& model,
                                             const std::string& serial) {
  return [=](uint32_t invokeId) {
    return mdsGetResult(invokeId, {typeSpecList({specialization}), systemModel(manufacturer, model),
                                   systemId(fromHex(systemIdHex)), serialNumber(serial)});
  };
}

StoredMeasurement single(const char* patient, const char* type, const char* unit, const char* value,
                         const char* precision, const char* time) {
  return {patient, type, "<absent>", unit, value, precision, time};
}

std::vector<Exchange> exchanges() {
  const char* const annexHTime = "12:10:00.00 02/01/2007";
  const char* const bpTime = "15:35:53.00 07/21/2010";
  const char* const oximeterTime = "12:10:00.00 12/06/2007";
  const char* const scaleTime = "09:40:00.00 07/21/2010";
  return {
      // FLOAT FF000270: exponent -1, mantissa 624; FF000100: 256. Object 2 is type 0xE14C
      // (MDC_BODY_FAT) in % (0x0220), whatever the example's note calls it.
      {"Annex H weighing scale, extended configuration 0x4000",
       exampleVector("H211"), exampleVector("H221"), 0x4000,
       [](uint32_t invokeId) { return annexHMdsResult(invokeId); },
       "MDC_DEV_SPEC_PROFILE_SCALE", 0x887766, 0x5544332211, "TheCompany", "TheScaleABC", "DE124567",
       {{"H241 fixed report", exampleVector("H241"), true, {}, "0",
         {single("65535", "MDC_MASS_BODY_ACTUAL", "kg", "62.40", "1", annexHTime),
          single("65535", "MDC_BODY_FAT", "%", "25.60", "1", annexHTime)}}}},
      // The standard configuration declares handle 1 only; H241_ID_05DC also reports handle 3,
      // whose observations are skipped while the weights of handle 1 are stored (FF0002FA: 76.2 kg
      // at 12:10, FF0002F8: 76.0 kg at 20:05). The scale then reports handle 1 alone.
      {"Weighing scale, standard configuration 0x05DC",
       exampleVector("H211_ID_05DC"), exampleVector("weighing_scale/std_config_05DC"), 0x05DC,
       mdsAttributes(4111, "11 22 33 44 55 66 77 88", "Scalewright", "SW-5", "SW5-0001"),
       "MDC_DEV_SPEC_PROFILE_SCALE", 0x112233, 0x4455667788, "Scalewright", "SW-5", "SW5-0001",
       {{"H241_ID_05DC with the undeclared handle 3", exampleVector("H241_ID_05DC"), true, {}, "0",
         {single("65535", "MDC_MASS_BODY_ACTUAL", "kg", "76.20", "1", "12:10:00.00 12/06/2007"),
          single("65535", "MDC_MASS_BODY_ACTUAL", "kg", "76.00", "1", "20:05:00.00 12/06/2007")}},
        {"handle 1 alone", fixedScanReport(0x1237, 1, {fixedObservation(1, "FF0002F8 20071206 20050000")}), true, {}, "1",
         {single("65535", "MDC_MASS_BODY_ACTUAL", "kg", "76.00", "1", "20:05:00.00 12/06/2007")}}}},
      // Person 0x0042. Object 1: BasicNuObsValueCmp of three SFLOATs 0x0071, 0x0047, 0x0055 with
      // the physiological ids 4A05..4A07 in mmHg; object 2: pulse 0x0047 in bpm; object 3: a type
      // (0xF012) without a symbol, dimensionless, SFLOAT 0.
      {"Blood-pressure monitor, multi-person fixed report",
       exampleVector("blood_pressure/aarq"), exampleVector("blood_pressure/roiv_mdc_noti_config"), 0x4000,
       mdsAttributes(4103, "00 22 09 22 58 08 03 CC", "Cuffmakers", "CM-BP2", "BP2-77"),
       "MDC_DEV_SPEC_PROFILE_BP", 0x002209, 0x22580803CC, "Cuffmakers", "CM-BP2", "BP2-77",
       {{"multi-person fixed report", exampleVector("blood_pressure/roiv_mds_note_scan_report_mp_fixed"), true, {}, "1",
         {{"66", "MDC_PRESS_BLD_NONINV", "MDC_PRESS_BLD_NONINV_SYS", "mmHg", "113.00", "0", bpTime},
          {"66", "MDC_PRESS_BLD_NONINV", "MDC_PRESS_BLD_NONINV_DIA", "mmHg", "71.00", "0", bpTime},
          {"66", "MDC_PRESS_BLD_NONINV", "MDC_PRESS_BLD_NONINV_MEAN", "mmHg", "85.00", "0", bpTime},
          single("66", "MDC_PULS_RATE_NON_INV", "bpm", "71.00", "0", bpTime),
          single("66", "", "", " 0.00", "0", bpTime)}}}},
      // The configuration maps 0x0987 (MDC_ATTR_TIME_ABS) where observations usually carry
      // 0x0990: those 8 bytes are no observation time stamp, so the time of storing is written.
      {"Pulse oximeter, standard configuration 0x0191",
       exampleVector("H211_ID_0190"), exampleVector("pulse_oximeter/pulse_oximeter_noti_config"), 0x0191,
       mdsAttributes(4100, "11 22 33 44 55 66 77 04", "Oxisense", "OX-4", "OX4-4"),
       "MDC_DEV_SPEC_PROFILE_PULS_OXIM", 0x112233, 0x4455667704, "Oxisense", "OX-4", "OX4-4",
       {{"H241_ID_0190 fixed report", exampleVector("H241_ID_0190"), true, {}, "0",
         {single("65535", "MDC_PULS_OXIM_SAT_O2", "%", "98.00", "0", kCurrentTime),
          single("65535", "MDC_PULS_OXIM_PULS_RATE", "bpm", "72.00", "0", kCurrentTime)}}}},
      // An episodic scanner (handle 55) sends a confirmed variable report, the periodic one
      // (handle 40) an unconfirmed fixed report; both carry SpO2 0x0062 and pulse 0x0048.
      {"Pulse oximeter with an episodic and a periodic scanner",
       exampleVector("H211_ID_0190"), exampleVector("pulse_oximeter/pulse_oximeter_noti_config_with_scanner"), 0x4000,
       mdsAttributes(4100, "11 22 33 44 55 66 77 05", "Oxisense", "OX-5S", "OX5S-5"),
       "MDC_DEV_SPEC_PROFILE_PULS_OXIM", 0x112233, 0x4455667705, "Oxisense", "OX-5S", "OX5S-5",
       {{"unbuffered variable report of scanner 55", exampleVector("pulse_oximeter/pulse_oximeter_unbuf_scan_report_var"),
         true, {}, "0",
         {single("65535", "MDC_PULS_OXIM_SAT_O2", "%", "98.00", "0", oximeterTime),
          single("65535", "MDC_PULS_OXIM_PULS_RATE", "bpm", "72.00", "0", oximeterTime)}},
        {"unconfirmed buffered fixed report of scanner 40",
         exampleVector("pulse_oximeter/pulse_oximeter_buf_scan_report_fixed"), false, {}, "0",
         {single("65535", "MDC_PULS_OXIM_SAT_O2", "%", "98.00", "0", oximeterTime),
          single("65535", "MDC_PULS_OXIM_PULS_RATE", "bpm", "72.00", "0", oximeterTime)}}}},
      // Person 0x0034, ten objects: FLOATs FF00031C (79.6 kg), FF0006AE (171.0 cm), FF000110
      // (27.2 kg/m2), FF000101 (25.7 %), 0300069F (1695 x 10^3 cal, precision 3); SFLOATs F050
      // (8.0 %), 0036 (54 y); a compound of four SFLOATs F152 0000 0000 0000 (33.8 %, 0, 0, 0) with
      // physiological ids F00A..F00D; SFLOAT 0000; a compound 0000 0019 (0, 25) with ids F010,
      // F011. Objects 5 to 10 have vendor types and ids without symbols.
      {"Weighing scale, ten objects, multi-person fixed report",
       exampleVector("H211"), exampleVector("weighing_scale/roiv_mdc_noti_config"), 0x4000,
       mdsAttributes(4111, "00 1B DC 00 00 00 00 06", "Scalewright", "SW-10", "SW10-6"),
       "MDC_DEV_SPEC_PROFILE_SCALE", 0x001BDC, 0x06, "Scalewright", "SW-10", "SW10-6",
       {{"multi-person fixed report", exampleVector("weighing_scale/data_report"), true, {}, "1",
         {single("52", "MDC_MASS_BODY_ACTUAL", "kg", "79.60", "1", scaleTime),
          single("52", "MDC_LEN_BODY_ACTUAL", "cm", "171.00", "1", scaleTime),
          single("52", "MDC_RATIO_MASS_BODY_LEN_SQ", "kg / m^2", "27.20", "1", scaleTime),
          single("52", "MDC_BODY_FAT", "%", "25.70", "1", scaleTime),
          single("52", "", "cal", "1695000.00", "3", scaleTime),
          single("52", "", "%", " 8.00", "1", scaleTime),
          single("52", "", "y", "54.00", "0", scaleTime),
          {"52", "", "", "%", "33.80", "1", scaleTime},
          {"52", "", "", "%", " 0.00", "0", scaleTime},
          {"52", "", "", "%", " 0.00", "0", scaleTime},
          {"52", "", "", "%", " 0.00", "0", scaleTime},
          single("52", "", "", " 0.00", "0", scaleTime),
          {"52", "", "", "", " 0.00", "0", scaleTime},
          {"52", "", "", "", "25.00", "0", scaleTime}}}}},
  };
}

bool isCurrentTimeText(const std::string& text) {
  static const std::regex ctimeForm(R"([A-Z][a-z]{2} [A-Z][a-z]{2} [ 0-9]\d \d\d:\d\d:\d\d \d{4}\n)");
  return std::regex_match(text, ctimeForm);
}

class ExampleExchanges : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(manager_.start()) << "port 6024 taken, or " << manager_.errorsTail(); }
  void TearDown() override {
    if (HasFailure()) std::cerr << "manager's standard error (end):\n" << manager_.errorsTail();
  }
  ManagerProgram manager_;
};

TEST_F(ExampleExchanges, EveryExchangeIsAnsweredAndItsReportsStoredOrRefused) {
  for (const Exchange& exchange : exchanges()) {
    SCOPED_TRACE(exchange.name);
    AgentConnection agent(manager_.agentPort());
    ASSERT_EQ(associateAgent(agent, exchange.aarq, exchange.configuration, exchange.configId, exchange.mdsResult), "");

    std::vector<StoredMeasurement> expected;
    std::vector<std::string> expectedReportNums;
    for (const ReportStep& step : exchange.reports) {
      SCOPED_TRACE(step.description);
      ASSERT_TRUE(agent.send(step.apdu));
      if (step.confirmed) {
        const Bytes response = agent.receive();
        EXPECT_EQ(prstField::messageChoice(response), 0x0201u) << toHex(response);
        EXPECT_EQ(prstField::invokeId(response), prstField::invokeId(step.apdu));
        EXPECT_EQ(prstField::objHandle(response), prstField::objHandle(step.apdu));
        EXPECT_EQ(prstField::eventType(response), prstField::eventType(step.apdu));
      }
      for (const std::string& line : step.refusal) {
        EXPECT_TRUE(waitFor([&] { return manager_.errors().find(line) != std::string::npos; }, 5s))
            << "no " << testing::PrintToString(line) << " in the log";
      }
      if (step.refusal.empty()) {
        expected.insert(expected.end(), step.stored.begin(), step.stored.end());
        expectedReportNums.push_back(step.scanReportNum);
      }
    }
    // An unconfirmed report got no answer: the next APDU is the answer to the release.
    EXPECT_TRUE(releaseAgent(agent));
    agent.close();

    ManagerDatabase database(manager_.databasePath());
    ASSERT_TRUE(database.ok());
    std::vector<AgentInfoRow> rows;
    ASSERT_TRUE(waitFor([&] {
      rows = database.agentsWithDid(exchange.did);
      return rows.size() == 1 && rows[0].active == 0;
    })) << "no single inactive Agent_Info row for the DID";
    const AgentInfoRow& row = rows[0];
    EXPECT_EQ(row.devSpec, exchange.devSpec);
    EXPECT_EQ(row.oid, exchange.oid);
    EXPECT_EQ(row.manufacturer, exchange.manufacturer);
    EXPECT_EQ(row.model, exchange.model);
    EXPECT_EQ(row.serialNumber, exchange.serialNumber);
    EXPECT_EQ(row.msrmtTable, "Measurements_" + exchange.devSpec + "_" + std::to_string(exchange.oid) + "_" +
                                  std::to_string(exchange.did));

    const std::vector<StoredReport> reports = database.reports(row.msrmtTable);
    ASSERT_EQ(reports.size(), expectedReportNums.size());
    std::vector<StoredMeasurement> stored;
    for (size_t i = 0; i < reports.size(); ++i) {
      EXPECT_EQ(reports[i].serialNum, std::to_string(i + 1));
      EXPECT_EQ(reports[i].scanReportNum, expectedReportNums[i]);
      for (StoredMeasurement measurement : reports[i].measurements) {
        if (isCurrentTimeText(measurement.timestamp)) measurement.timestamp = kCurrentTime;
        stored.push_back(measurement);
      }
    }
    EXPECT_EQ(stored, expected);
  }
  EXPECT_THAT(manager_.errors(), testing::Not(HasSubstr("Aborting association")));
  // The skipped observations of the undeclared handle are logged with the agent's index.
  EXPECT_TRUE(waitFor([&] {
    return manager_.errors().find("\nInvalid object handle 3. Not present in agreed upon configuration\n"
                                  "Agent Index ") != std::string::npos;
  }, 5s));
}

}  // namespace
