// The state machine driven with real APDU bytes on a slot whose connection is a loopback
// socket: what the manager answers, byte for byte, and where the slot's state goes.
#include <gtest/gtest.h>

#include <memory>

#include "src/manager/agent_table.h"
#include "src/manager/state_machine.h"
#include "src/manager/timers.h"
#include "support/agent_slot_fixture.h"
#include "support/apdu_bytes.h"
#include "support/socket_pair.h"
#include "support/vectors.h"
#include "support/wait.h"

namespace {

// Feeds raw APDU bytes to the manager and checks the reply bytes and the state that the slot ends
// in. A test normally passes through associate() and configure(), which move a fresh slot to
// STATE_CONFIG_WAITING and then to STATE_OPERATING, before it sends the APDU of interest with
// feed(). Replies queue up in the socket and answer() takes them one at a time, so a test has to
// read them in the order sent, including the MDS GET that follows an accepted configuration. The
// slot and its index_ are shared by the helpers and the test body, and tests that loop over cases
// allocate them anew for each case.
const char* const kAareResult3 =
    "E3 00 00 2C 00 03 50 79 00 26 80 00 00 00 80 00 80 00 00 00 00 00 00 00 80 00 00 00 00 08"
    " 49 49 49 49 49 49 49 49 00 00 00 00 00 00 00 00 00 00";
// An abort with a two-byte body holding reason 0. In these tests it is the reply to an APDU that
// decodes but does not fit the slot's state.
const char* const kAbortUndefined = "E6 00 00 02 00 00";

// Patches the text, not the bytes: each byte takes three characters, so byte 5, the low byte of
// the result, starts at character 15 and its second digit is at 16. For result 8, "00 03" becomes
// "00 08". This holds for single-digit results, 0 to 9.
std::string aareWithResult(int result) {
  std::string bytes = kAareResult3;
  bytes[16] = static_cast<char>('0' + result);
  return bytes;
}

// Association information of an agent with the given encoding rules.
Bytes phdInfo(const char* encodingRules) {
  // The encoding rules are a two-byte bit string: 0x80 in the first byte is MDER and 0x40 is XER.
  // "A0 00" therefore still offers MDER although another bit is set as well.
  return fromHex("80 00 00 00") + fromHex(encodingRules) +
         fromHex("80 00 00 00  00 00 00 00  00 80 00 00  00 08 11 22 33 44 55 66 77 88  40 00  00 81 01 01  00 00 00 00");
}

// The version is a four-byte bit string in which the top bit stands for version 1, so "80 00 00
// 00" offers it and "00 00 00 00" does not. The order of the protocols matters, as the XER case
// below shows.
Bytes aarqWith(const char* assocVersion, const std::vector<Bytes>& protocols) {
  return choiceOf(0xE200, fromHex(assocVersion) + listOf(protocols));
}

// A configuration report (confirmed event report of the MDS) with the given id and objects.
Bytes configReport(uint16_t invokeId, uint16_t configId, const std::vector<Bytes>& objects) {
  // 0x0D1C is the configuration event. The invoke-id, the event type and the configuration id all
  // come back in the manager's reply, so tests choose distinct ids to tell the replies apart.
  return eventReport(invokeId, 0x0D1C, u16(configId) + listOf(objects));
}

// One numeric object with a type and an attribute value map.
Bytes numericObject(uint16_t handle) {
  // The map has 2 entries in 8 bytes: attribute 0x0A56 with 4 bytes and 0x0990 with 8. A
  // fixed-format observation of this object would thus take 12 bytes.
  return u16(6) + u16(handle) +
         listOf({fromHex("09 2F 00 04 00 02 E1 40"),                       // type: body mass
                 fromHex("0A 55 00 0C 00 02 00 08 0A 56 00 04 09 90 00 08")});  // map
}

// Helpers that bring the slot to a known state and consume the replies on the way. A failed ASSERT
// in a helper leaves just that helper, so the test body runs on and may report further failures
// that follow from the first.
class StateMachineTest : public AgentSlotTest {
 protected:
  StateMachineTest() : AgentSlotTest(60000) {}  // no timer runs out unless a test asks for it

  // Needs a slot that accepts an association request, such as a new one or one in
  // STATE_UNASSOCIATED. In STATE_OPERATING the same request is answered with an abort.
  void associate() {
    feed(exampleVector("blood_pressure/aarq"));
    ASSERT_EQ(answer(), kAareResult3);
    ASSERT_EQ(slot().state, STATE_CONFIG_WAITING);
  }
  // Starts with its own association, so it must not be called after associate() on the same
  // association. It reads both the configuration reply and the GET; if the GET were left in the
  // socket, the test's next answer() would return it.
  void configure() {
    associate();
    ASSERT_EQ(feed(exampleVector("blood_pressure/roiv_mdc_noti_config")), 0);
    ASSERT_EQ(answer(), toHex(exampleVector("blood_pressure/rors_accepted_config")));
    ASSERT_FALSE(answer().empty()) << "the MDS GET";
    ASSERT_EQ(slot().state, STATE_OPERATING);
  }
};

TEST_F(StateMachineTest, AssociationRequestsAndTheirResults) {
  // The last row shows the order of the checks: with neither MDER nor version 1 the result is 5,
  // the encoding result, not 8. The XER row shows that the first 20601 entry decides, even if a
  // later one offers MDER.
  const struct {
    const char* what;
    Bytes aarq;
    int result;
  } cases[] = {
      {"MDER and version 1", aarqWith("80 00 00 00", {dataProto(20601, phdInfo("A0 00"))}), 3},
      {"no 20601 data-proto", aarqWith("80 00 00 00", {dataProto(20602, phdInfo("80 00"))}), 4},
      {"first 20601 entry offers only XER", aarqWith("80 00 00 00", {dataProto(20601, phdInfo("40 00")),
                                                                     dataProto(20601, phdInfo("80 00"))}), 5},
      {"MDER without version 1", aarqWith("00 00 00 00", {dataProto(20601, phdInfo("80 00"))}), 8},
      {"neither MDER nor version 1", aarqWith("00 00 00 00", {dataProto(20601, phdInfo("40 00"))}), 5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A new slot per case brings back STATE_IDLE; otherwise the accepted first case would leave an
    // association behind and the next request would meet it.
    clearAgentTable();
    index_ = allocateAgentSlot(connection_);
    EXPECT_EQ(feed(c.aarq), 0);
    EXPECT_EQ(answer(), aareWithResult(c.result)) << "system-id IIIIIIII and dev-config-id 0 whatever was sent";
    EXPECT_EQ(slot().associated, c.result == 3 ? 1 : 0);
    EXPECT_EQ(slot().state, c.result == 3 ? STATE_CONFIG_WAITING : STATE_IDLE);
  }
}

TEST_F(StateMachineTest, AcceptedConfigurationIsFollowedByTheMdsGet) {
  associate();
  // Three objects, invoke-id 0x0001: result 0, then a GET of handle 0 with invoke-id 2.
  EXPECT_EQ(feed(exampleVector("blood_pressure/roiv_mdc_noti_config")), 0);
  EXPECT_EQ(answer(), toHex(exampleVector("blood_pressure/rors_accepted_config")));
  // The body is handle 0 followed by an empty attribute list (count 0, length 0), which asks for
  // all MDS attributes. The invoke-id is one above that of the agent's report.
  EXPECT_EQ(answer(), "E7 00 00 0E 00 0C 00 02 01 03 00 06 00 00 00 00 00 00");
  EXPECT_EQ(slot().state, STATE_OPERATING);
  EXPECT_EQ(slot().configObjects.size(), 3u);
}

TEST_F(StateMachineTest, UnsupportedAndEmptyConfigurationsWaitForTheNextReport) {
  associate();
  // Id 0x8000 is refused with result 1 although its object is well formed: the same object is
  // accepted below under id 0x4000.
  EXPECT_EQ(feed(configReport(0x0010, 0x8000, {numericObject(1)})), 0);
  EXPECT_EQ(answer(), toHex(prst(0x0010, 0x0201, fromHex("00 00 FF FF FF FF 0D 1C 00 04 80 00 00 01"))));
  EXPECT_EQ(slot().state, STATE_CONFIG_WAITING);
  EXPECT_TRUE(nothingSent(pair_)) << "no GET after a refused configuration";

  // A report with an id but no objects gets result 2 instead of 1, and the agent may then send a
  // full description.
  EXPECT_EQ(feed(configReport(0x0011, 5, {})), 0);
  EXPECT_EQ(answer(), toHex(prst(0x0011, 0x0201, fromHex("00 00 FF FF FF FF 0D 1C 00 04 00 05 00 02"))));
  EXPECT_EQ(slot().state, STATE_CONFIG_WAITING);

  // Accepted on the third try within the same association, so the refusals have not used it up.
  // The GET carries 0x0013, one above this report's 0x0012, which shows that the manager's count
  // follows the invoke-ids it receives.
  EXPECT_EQ(feed(configReport(0x0012, 0x4000, {numericObject(1)})), 0);
  EXPECT_EQ(answer(), toHex(prst(0x0012, 0x0201, fromHex("00 00 FF FF FF FF 0D 1C 00 04 40 00 00 00"))));
  EXPECT_EQ(answer(), "E7 00 00 0E 00 0C 00 13 01 03 00 06 00 00 00 00 00 00");
  EXPECT_EQ(slot().state, STATE_OPERATING);
}

TEST_F(StateMachineTest, ConfigurationThatCannotBeParsedIsRefused) {
  associate();
  // Just the type attribute, without a value map. The refusal is an ordinary reply with result 1,
  // the same as for an unsupported id, and feed() still returns 0.
  const Bytes objectWithoutMap = u16(6) + u16(1) + listOf({fromHex("09 2F 00 04 00 02 E1 40")});
  EXPECT_EQ(feed(configReport(0x0020, 0x4000, {objectWithoutMap})), 0);
  EXPECT_EQ(answer(), toHex(prst(0x0020, 0x0201, fromHex("00 00 FF FF FF FF 0D 1C 00 04 40 00 00 01"))));
  EXPECT_EQ(slot().state, STATE_CONFIG_WAITING);
}

// The blocks share one slot and run in order. The abort in the first leaves STATE_UNASSOCIATED,
// from which configure() in the second can associate again.
TEST_F(StateMachineTest, ApdusInTheWrongStateEndTheAssociation) {
  {
    SCOPED_TRACE("scan report before the configuration");
    associate();
    feed(exampleVector("H241"));
    EXPECT_EQ(answer(), kAbortUndefined);
    EXPECT_EQ(slot().state, STATE_UNASSOCIATED);
    EXPECT_EQ(slot().associated, 0);
  }
  {
    SCOPED_TRACE("second AARQ while operating");
    configure();
    feed(exampleVector("blood_pressure/aarq"));
    EXPECT_EQ(answer(), kAbortUndefined);
    EXPECT_EQ(slot().state, STATE_UNASSOCIATED);
    SCOPED_TRACE("and the next AARQ is accepted");
    associate();
  }
  {
    SCOPED_TRACE("ROER from the agent while operating");
    // The previous block ended associated and waiting for a configuration, so the slot is reset
    // before configure() sends a new AARQ. The connection is then stored again, since replies go
    // out through it.
    freeAgentInfo(index_);
    slot().connection.store(connection_);
    configure();
    // Choice 0x0300 is an error reply, with error value 1 and an empty parameter. It answers no
    // request that the test made, and the manager aborts.
    feed(prst(0x0099, 0x0300, fromHex("00 01 00 00")));
    EXPECT_EQ(answer(), kAbortUndefined);
    EXPECT_EQ(slot().associated, 0);
  }
}

// The release and abort rows of the transition table.
TEST_F(StateMachineTest, ReleasesAndAbortsInEveryState) {
  enum Setup { IDLE, UNASSOCIATED, CONFIG_WAITING, OPERATING, RELEASING };
  // Reply reasons depend on the state: while configuring or operating, the release reply repeats
  // the agent's reason (2 gives 2, 1 gives 1), but when idle or releasing a request with reason 2
  // is answered with 0.
  const struct {
    const char* what;
    Setup setup;
    const char* apdu;
    const char* answer;  // "" for nothing sent
    int32_t stateAfter;
  } cases[] = {
      {"RLRQ idle", IDLE, "E4 00 00 02 00 02", "E5 00 00 02 00 00", STATE_UNASSOCIATED},
      {"RLRQ unassociated", UNASSOCIATED, "E4 00 00 02 00 00", kAbortUndefined, STATE_UNASSOCIATED},
      {"RLRQ configuring", CONFIG_WAITING, "E4 00 00 02 00 02", "E5 00 00 02 00 02", STATE_UNASSOCIATED},
      {"RLRQ operating", OPERATING, "E4 00 00 02 00 01", "E5 00 00 02 00 01", STATE_UNASSOCIATED},
      {"RLRQ releasing", RELEASING, "E4 00 00 02 00 02", "E5 00 00 02 00 00", STATE_UNASSOCIATED},
      {"RLRE unassociated", UNASSOCIATED, "E5 00 00 02 00 00", "", STATE_UNASSOCIATED},
      {"RLRE configuring", CONFIG_WAITING, "E5 00 00 02 00 00", kAbortUndefined, STATE_UNASSOCIATED},
      {"RLRE operating", OPERATING, "E5 00 00 02 00 00", kAbortUndefined, STATE_UNASSOCIATED},
      {"RLRE releasing", RELEASING, "E5 00 00 02 00 00", "", STATE_UNASSOCIATED},
      {"ABRT idle", IDLE, "E6 00 00 02 00 01", "", STATE_UNASSOCIATED},
      {"ABRT configuring", CONFIG_WAITING, "E6 00 00 02 00 03", "", STATE_UNASSOCIATED},
      {"ABRT operating", OPERATING, "E6 00 00 02 00 00", "", STATE_UNASSOCIATED},
      {"ABRT releasing", RELEASING, "E6 00 00 02 00 00", "", STATE_UNASSOCIATED},
      {"AARE operating", OPERATING, "E3 00 00 2C 00 00 50 79 00 26 80 00 00 00 80 00 80 00 00 00 00 00 00 00 80 00"
                                    " 00 00 00 08 11 22 33 44 55 66 77 88 00 00 00 00 00 00 00 00 00 00",
       kAbortUndefined, STATE_UNASSOCIATED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    clearAgentTable();
    index_ = allocateAgentSlot(connection_);
    switch (c.setup) {
      case IDLE:
        break;
      case UNASSOCIATED:
        slot().state = STATE_UNASSOCIATED;
        break;
      case CONFIG_WAITING:
        associate();
        break;
      case OPERATING:
        configure();
        break;
      case RELEASING:
        configure();
        // Releasing is not a state value of its own: the slot stays in STATE_OPERATING with
        // associated at 0. That flag alone makes an RLRE end quietly here, where the operating row
        // expects an abort.
        slot().associated = 0;  // as after the manager's release request
        break;
    }
    feed(fromHex(c.apdu));
    // An empty expectation needs its own check, because answer() is meant for a reply that does
    // arrive.
    if (*c.answer == '\0') {
      EXPECT_TRUE(nothingSent(pair_));
    } else {
      EXPECT_EQ(answer(), c.answer);
    }
    EXPECT_EQ(slot().state, c.stateAfter);
    EXPECT_EQ(slot().associated, 0);
  }
}

TEST_F(StateMachineTest, UndecodableApdusAreAnsweredWithAnErrorWhenTheyHaveAnInvokeId) {
  // 0x0999 is not a known choice, but the invoke-id in front of it is readable, so the error reply
  // can carry 0x5555. The reply is a ROER (0x0300) with error value 1.
  feed(prst(0x5555, 0x0999, {}));
  EXPECT_EQ(answer(), "E7 00 00 0C 00 0A 55 55 03 00 00 04 00 01 00 00");
  // The inner data is one byte long, too short for a two-byte invoke-id, so the reply uses 0.
  feed(choiceOf(0xE700, prefixed(fromHex("12"))));
  EXPECT_EQ(answer(), "E7 00 00 0C 00 0A 00 00 03 00 00 04 00 01 00 00") << "no invoke-id could be read";
  feed(fromHex("E2 00 00 01 00"));
  EXPECT_TRUE(nothingSent(pair_)) << "association APDUs have no invoke-id";
  EXPECT_EQ(slot().state, STATE_IDLE);
}

TEST_F(StateMachineTest, ScanReportsAreConfirmedOnlyWhenConfirmedAndResultsUpdateScanners) {
  configure();
  // The final argument 0x0100 marks the report as unconfirmed; the same report without it is
  // confirmed and gets a reply. The data has an empty observation list, so nothing but the reply
  // is at stake.
  feed(eventReport(0x0031, 0x0D1D, fromHex("F0 00 00 00 00 00 00 00"), 0x0100));
  EXPECT_TRUE(nothingSent(pair_)) << "an unconfirmed report gets no answer";
  feed(eventReport(0x0032, 0x0D1D, fromHex("F0 00 00 00 00 00 00 00")));
  EXPECT_EQ(answer(), toHex(prst(0x0032, 0x0201, fromHex("00 00 00 00 00 00 0D 1D 00 00"))));

  {
    // The scanner list is changed under servicesMutex. The inner block releases the lock before
    // feed() handles the APDU.
    std::lock_guard<std::mutex> lock(slot().servicesMutex);
    // One scanner with handle 40, whose last two fields start at 0. The SET result must fill in
    // both the operational state and the attribute id, so neither check below can pass on the
    // initial values.
    slot().scanners = {{19, 40, 0, 0}};
  }
  EXPECT_EQ(feed(exampleVector("pulse_oximeter/pulse_oximeter_periodic_set_response")), 0);
  ASSERT_TRUE(findScanner(index_, 40).has_value());
  EXPECT_EQ(findScanner(index_, 40)->operationalState, 1);
  EXPECT_EQ(findScanner(index_, 40)->attributeId, MDC_ATTR_OP_STAT);

  {
    std::lock_guard<std::mutex> lock(slot().servicesMutex);
    slot().scanners.clear();
  }
  // Same bytes as before, but with the scanner gone the result has no target, and the manager ends
  // the association instead of ignoring it.
  feed(exampleVector("pulse_oximeter/pulse_oximeter_periodic_set_response"));
  EXPECT_EQ(answer(), kAbortUndefined) << "a SET result for a scanner the agent does not have";
}

TEST_F(StateMachineTest, SegmentInfoForAnUnknownPmStoreWakesNoOne) {
  configure();
  // The slot and the test share this object through the shared_ptr, so the signal counts can be
  // read here after feed() returns.
  auto pmStore = std::make_shared<PmStoreServiceInfo>();
  pmStore->objHandle = 7;
  {
    std::lock_guard<std::mutex> lock(slot().servicesMutex);
    slot().pmStores = {pmStore};
  }
  // 3085 is 0x0C0D, the Get-Segment-Info action. With handle 0 no PM-store matches, feed() returns
  // -1 and both counters stay at 0, so a waiting sender would not be woken by a result meant for
  // something else.
  EXPECT_EQ(feed(actionResult(0x0041, 3085, listOf({}))), -1);
  EXPECT_EQ(pmStore->segInfoWait.signals, 0u) << "the result is for handle 0, not the PM-store";
  EXPECT_EQ(pmStore->xferWait.signals, 0u);

  // The same result for handle 7 signals both waits once: segment information also releases a
  // transfer trigger that is waiting for it.
  const Bytes forPmStore = prst(0x0042, 0x0207, u16(7) + u16(3085) + prefixed(listOf({})));
  EXPECT_EQ(feed(forPmStore), 0);
  EXPECT_EQ(pmStore->segInfoWait.signals, 1u);
  EXPECT_EQ(pmStore->xferWait.signals, 1u);
}

}  // namespace

namespace {

// One numeric object whose fixed and grouped values are a 4-byte FLOAT.
Bytes floatObject(uint16_t handle) {
  // The map has a single entry, attribute 0x0A56 with 4 bytes, so an observation must supply
  // exactly one FLOAT and no time stamp.
  return u16(6) + u16(handle) +
         listOf({fromHex("09 2F 00 04 00 02 E1 40"), fromHex("09 96 00 02 06 C3"),
                 fromHex("0A 55 00 08 00 01 00 04 0A 56 00 04")});
}

TEST_F(StateMachineTest, ReportsThatCannotBeStoredAreAnsweredAndBadGroupsAreSkipped) {
  associate();
  ASSERT_EQ(feed(configReport(0x0001, 0x4000, {floatObject(1)})), 0);
  ASSERT_FALSE(answer().empty());
  ASSERT_FALSE(answer().empty()) << "the MDS GET";
  ASSERT_EQ(slot().state, STATE_OPERATING);

  // A confirmed fixed report whose data is too short for the map: answered all the same.
  const Bytes shortFixed = fromHex("F0 00 00 01") + listOf({u16(1) + prefixed(fromHex("FF 00"))});
  EXPECT_LT(feed(eventReport(0x0051, 0x0D1D, shortFixed)), 0);
  EXPECT_EQ(answer(), toHex(prst(0x0051, 0x0201, fromHex("00 00 00 00 00 00 0D 1D 00 00"))));
  EXPECT_TRUE(slot().pendingMeasurements.empty());

  // Three groups from the MDS, the middle one cut short: the first and the last are kept.
  const Bytes grouped = fromHex("F0 00 00 02") + listOf({prefixed(fromHex("FF 00 02 70")), prefixed(fromHex("FF 00")),
                                                         prefixed(fromHex("FF 00 01 00"))});
  feed(eventReport(0x0052, 0x0D24, grouped, 0x0100));
  EXPECT_TRUE(nothingSent(pair_)) << "unconfirmed";
  // The test reads the MDS GET but never answers it, so the agent is not registered and its
  // measurements stay in this list, in order of arrival.
  ASSERT_EQ(slot().pendingMeasurements.size(), 2u) << "held back until the agent is registered";
  const NumericValue& first = slot().pendingMeasurements[0]->persons[0].observations[0].items[0].values[0];
  const NumericValue& last = slot().pendingMeasurements[1]->persons[0].observations[0].items[0].values[0];
  EXPECT_DOUBLE_EQ(first.value, 62.4);
  EXPECT_DOUBLE_EQ(last.value, 25.6);
}

}  // namespace

namespace {

TEST_F(StateMachineTest, AcceptedAssociationStartsWithNoIdentity) {
  // Values left from an earlier agent in the same slot. Accepting the association has to clear
  // them, or the new agent could be taken for the old one until its own attributes arrive.
  slot().mds.manufacturer = "Previous Agent";
  slot().mds.deviceSpecialization = 4111;
  slot().mds.serialNumber = "X1";
  associate();
  EXPECT_EQ(slot().mds.manufacturer, "");
  EXPECT_EQ(slot().mds.deviceSpecialization, 0);
  EXPECT_EQ(slot().mds.serialNumber, "");
}

}  // namespace
