// Received APDUs against the kind, record fields and result code they must yield.
#include <gtest/gtest.h>

#include "src/apdu/apdu_decode.h"
#include "support/apdu_bytes.h"
#include "support/vectors.h"

namespace {

// The constructor runs the decoder, so one declaration gives a test the result code, the kind and
// the record together. The fields keep what deserializeApdu left in them after a failure too,
// which lets tests check that the kind is known although the contents were refused.
struct Received {
  int32_t result = 0;
  ApduKind kind = APDU_NONE;
  ApduRecord record;

  explicit Received(const Bytes& bytes) {
    result = deserializeApdu(bytes.data(), static_cast<int32_t>(bytes.size()), &kind, &record);
  }
};

// Serves twice: as the value expected from the H211 example and as the system-id put into
// association information built by the tests. Its 8 octets are the length used when comparing.
const Bytes kSystemId = fromHex("88 77 66 55 44 33 22 11");

// A zero length with a real pointer and a null pointer with a positive length are tried
// separately, so that neither check can hide the absence of the other.
TEST(DeserializeApdu, EmptyOrAbsentInputIsInvalid) {
  ApduKind kind = APDU_NONE;
  ApduRecord record;
  // E7 is the first octet of a presentation APDU, so the refusal has to come from the length and
  // not from an unknown first octet.
  const uint8_t byte = 0xE7;
  EXPECT_EQ(deserializeApdu(&byte, 0, &kind, &record), -2);
  EXPECT_EQ(deserializeApdu(nullptr, 4, &kind, &record), -2);
  EXPECT_EQ(getInvokeID(&byte, 0), -2);
}

TEST(DeserializeApdu, AssociationRequestOfTheExampleExchange) {
  Received received(exampleVector("H211"));
  ASSERT_EQ(received.result, 0);
  ASSERT_EQ(received.kind, APDU_AARQ);
  // The reference points into the record held by `received`, so it is valid only while that object
  // lives. The two assertions above come first because the association part belongs to this kind
  // of APDU.
  const AssociationRequestInfo& info = *received.record.association;
  EXPECT_EQ(info.versionSupported, 1);
  ASSERT_EQ(info.dataProtoCount, 1);
  const DataProtoInfo& proto = info.dataProtos[0];
  EXPECT_EQ(proto.configId, 0x4000);
  EXPECT_EQ(toHex(proto.systemId, 8), toHex(kSystemId));
  EXPECT_EQ(proto.isAgent, 1);
  // Bits are counted from the most significant one: A000 is 1010 followed by zeros, so bit 0
  // (MDER) and bit 2 (PER) are set and bit 1 (XER) is clear.
  EXPECT_EQ(proto.mder, 1);  // encoding rules A000: MDER and PER
  EXPECT_EQ(proto.xer, 0);
  EXPECT_EQ(proto.per, 1);
  // The same counting applies here: in 0081 the 0080 is bit 8 and the 0001 is bit 15.
  EXPECT_EQ(proto.suppModeSingleRsp, 1);  // flags 0081: bits 8 and 15
  EXPECT_EQ(proto.suppInitAgent, 1);
  // With flags of 0 or 1 the sum is zero exactly when all four are clear, so a single line covers
  // them.
  EXPECT_EQ(proto.suppStop + proto.suppScopeAll + proto.suppModeTimePeriod + proto.suppPersonId, 0);
  EXPECT_EQ(proto.initAgentCount, 1);
  EXPECT_EQ(proto.initManagerCount, 1);
}

TEST(DeserializeApdu, AssociationRequestProtocolLists) {
  const Bytes info = associationInfo(kSystemId);
  {
    SCOPED_TRACE("20601, 99, 20601: two records in the first two places");
    // The entry for protocol 99 is skipped without leaving a gap: 0x02BC is third in the list but
    // must land in place 1, not 2.
    Received received(aarq({dataProto(20601, associationInfo(kSystemId, 0x0190)),
                            dataProto(99, fromHex("01 02")),
                            dataProto(20601, associationInfo(kSystemId, 0x02BC))}));
    EXPECT_EQ(received.result, 0);
    const AssociationRequestInfo& request = *received.record.association;
    ASSERT_EQ(request.dataProtoCount, 2);
    // dataProtoCount tells how many records are filled. The container may hold more places than
    // that, hence "at least" here and an exact count above.
    ASSERT_GE(request.dataProtos.size(), 2u);
    EXPECT_EQ(request.dataProtos[0].configId, 0x0190);
    EXPECT_EQ(request.dataProtos[1].configId, 0x02BC);
  }
  {
    SCOPED_TRACE("empty list");
    // An empty list is refused with -5, yet the kind is already set to APDU_AARQ by then.
    Received received(aarq({}));
    EXPECT_EQ(received.result, -5);
    EXPECT_EQ(received.kind, APDU_AARQ);
  }
  {
    SCOPED_TRACE("no 20601 entry");
    // Unlike the empty list, a list without a 20601 entry is a success with a count of 0. Callers
    // therefore have to look at the count before they read the first record.
    Received received(aarq({dataProto(99, info)}));
    EXPECT_EQ(received.result, 0);
    EXPECT_EQ(received.record.association->dataProtoCount, 0);
  }
  {
    SCOPED_TRACE("system-id of 129 octets");
    // One octet above the longest system-id that is accepted; the next block tries the limit of
    // 128 itself.
    Received received(aarq({dataProto(20601, associationInfo(Bytes(129, 0x41)))}));
    EXPECT_EQ(received.result, -6);
  }
  {
    SCOPED_TRACE("system-id of 128 octets is copied whole");
    Received received(aarq({dataProto(20601, associationInfo(Bytes(128, 0x42)))}));
    ASSERT_EQ(received.result, 0);
    // Index 127 is the last octet of 128, so a copy that stopped early would show here.
    EXPECT_EQ(received.record.association->dataProtos[0].systemId[127], 0x42);
  }
  {
    SCOPED_TRACE("damaged association information");
    // The protocol entry is well formed and only the two octets inside it are too few, so the code
    // is -3, unlike the -5 of an empty list and the -6 of an overlong system-id.
    Received received(aarq({dataProto(20601, fromHex("80 00"))}));
    EXPECT_EQ(received.result, -3);
  }
}

TEST(DeserializeApdu, ReleaseAbortAndResponseApdus) {
  // Each APDU is a two-octet choice, a two-octet length of 2 and the reason: in E6 00 00 02 00 03
  // the reason is 3.
  const struct {
    const char* hex;
    ApduKind kind;
    int32_t reason;
  } cases[] = {
      {"E4 00 00 02 00 00", APDU_RLRQ, 0},
      {"E5 00 00 02 00 01", APDU_RLRE, 1},
      {"E6 00 00 02 00 03", APDU_ABRT, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.hex);
    Received received(fromHex(c.hex));
    ASSERT_EQ(received.result, 0);
    EXPECT_EQ(received.kind, c.kind);
    ASSERT_NE(received.record.reason, nullptr);
    EXPECT_EQ(received.record.reason->reason, c.reason);
  }
  Received aare(exampleVector("rx_aare_example_one"));
  EXPECT_EQ(aare.result, 0);
  EXPECT_EQ(aare.kind, APDU_AARE);
  // The length announces two octets and only one follows. A cut association APDU gives -3, whereas
  // a cut presentation APDU gives -5 in DamagedInnerDataApdu.
  EXPECT_EQ(Received(fromHex("E4 00 00 02 00")).result, -3) << "cut association APDU";
}

// Each event type of the classification against its kind; the 8-byte event-info is a valid
// empty report (ids, numbers and an empty list) of every scan-report type.
TEST(DeserializePresentation, EventReportsAreClassifiedByEventType) {
  const Bytes emptyScan = fromHex("F0 00 00 00 00 00 00 00");
  // Configuration id 4000, then an object list with count 0 and length 0.
  const Bytes emptyConfig = fromHex("40 00 00 00 00 00");
  // Instance 1, entry index 0, entry count 1, status C000, then a two-octet length of 2 and the
  // entries AB CD.
  const Bytes segmentData = fromHex("00 01 00 00 00 00 00 00 00 01 C0 00 00 02 AB CD");
  const struct {
    uint32_t eventType;
    const Bytes* info;
    PrstKind kind;
    int multiPerson;
  } cases[] = {
      {3356, &emptyConfig, MSG_CONFIG_REPORT, 0},
      {3357, &emptyScan, MSG_FIXED_SCAN_REPORT, 0},
      {3363, &emptyScan, MSG_FIXED_SCAN_REPORT, 0},
      {3369, &emptyScan, MSG_FIXED_SCAN_REPORT, 0},
      {3358, &emptyScan, MSG_VAR_SCAN_REPORT, 0},
      {3362, &emptyScan, MSG_VAR_SCAN_REPORT, 0},
      {3368, &emptyScan, MSG_VAR_SCAN_REPORT, 0},
      {3359, &emptyScan, MSG_MP_FIXED_SCAN_REPORT, 1},
      {3366, &emptyScan, MSG_MP_FIXED_SCAN_REPORT, 1},
      {3372, &emptyScan, MSG_MP_FIXED_SCAN_REPORT, 1},
      {3360, &emptyScan, MSG_MP_VAR_SCAN_REPORT, 1},
      {3365, &emptyScan, MSG_MP_VAR_SCAN_REPORT, 1},
      {3371, &emptyScan, MSG_MP_VAR_SCAN_REPORT, 1},
      {3361, &segmentData, MSG_SEGMENT_DATA, 0},
      {3364, &emptyScan, MSG_GROUPED_SCAN_REPORT, 0},
      {3370, &emptyScan, MSG_GROUPED_SCAN_REPORT, 0},
      {3367, &emptyScan, MSG_MP_GROUPED_SCAN_REPORT, 1},
      {3373, &emptyScan, MSG_MP_GROUPED_SCAN_REPORT, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.eventType);
    // 0x0100 is the unconfirmed and 0x0101 the confirmed event report; the kind must depend on the
    // event type alone.
    for (uint32_t choice : {0x0100u, 0x0101u}) {
      Received received(eventReport(0x1234, c.eventType, *c.info, choice));
      ASSERT_EQ(received.result, 0);
      ASSERT_EQ(received.kind, APDU_PRST);
      const DecodedPrst& decoded = *received.record.presentation;
      EXPECT_EQ(decoded.kind, c.kind);
      EXPECT_EQ(decoded.multiPerson, c.multiPerson);
      EXPECT_NE(decoded.payload, nullptr);
      EXPECT_EQ(decoded.apdu.invoke_id, 0x1234);
    }
  }
}

TEST(DeserializePresentation, EventReportsThatCannotBeHandled) {
  {
    SCOPED_TRACE("unknown event type");
    // 0x0D30 is 3376, above 3373, the highest event type in the table of the previous test.
    Received received(eventReport(1, 0x0D30, fromHex("00 00")));
    EXPECT_EQ(received.result, -3);
    EXPECT_EQ(received.kind, APDU_PRST);
  }
  {
    SCOPED_TRACE("scan report whose event-info does not decode keeps its kind");
    // Three octets end in the middle of the second 16-bit field. The kind comes from the event
    // type, so it and multiPerson are set although the payload cannot be decoded.
    Received received(eventReport(1, 3373, fromHex("F0 00 00")));
    EXPECT_EQ(received.result, -3);
    EXPECT_EQ(received.record.presentation->kind, MSG_MP_GROUPED_SCAN_REPORT);
    EXPECT_EQ(received.record.presentation->multiPerson, 1);
  }
}

TEST(DeserializePresentation, ResultsErrorsAndInvocations) {
  // Result and kind are independent columns: a result of 0 can go with MSG_UNCLASSIFIED, as for
  // the data request, and a failure can keep its kind, as for the segment info that does not
  // decode. Requests that are not served give -2, against -3 for the event report reply.
  const struct {
    const char* what;
    Bytes apdu;
    int32_t result;
    PrstKind kind;
  } cases[] = {
      {"rors-cmip-get", exampleVector("H233"), 0, MSG_GET_RESPONSE},
      {"rors-cmip-confirmed-set", exampleVector("pulse_oximeter/pulse_oximeter_periodic_set_response"), 0,
       MSG_SET_RESPONSE},
      {"roer", prst(5, 0x0300, fromHex("00 17 00 00")), 0, MSG_ERROR_OR_REJECT},
      {"rorj", prst(5, 0x0400, fromHex("00 02")), 0, MSG_ERROR_OR_REJECT},
      {"clear segments", actionResult(5, 3084, {}), 0, MSG_CLEAR_SEGMENTS_RESPONSE},
      {"segment info", actionResult(5, 3085, listOf({})), 0, MSG_GET_SEGMENT_INFO_RESPONSE},
      {"segment info that does not decode", actionResult(5, 3085, fromHex("00 01")), -3,
       MSG_GET_SEGMENT_INFO_RESPONSE},
      {"set time", actionResult(5, 3095, {}), 0, MSG_SET_TIME_RESPONSE},
      {"trigger transfer", actionResult(5, 3100, fromHex("00 01 00 00")), 0, MSG_TRIG_SEGMENT_XFER_RESPONSE},
      {"data request: not a kind of its own", exampleVector("H244"), 0, MSG_UNCLASSIFIED},
      {"roiv-cmip-get is not served", exampleVector("H232"), -2, MSG_UNCLASSIFIED},
      {"roiv-cmip-confirmed-action is not served", exampleVector("H243"), -2, MSG_UNCLASSIFIED},
      {"rors-cmip-confirmed-event-report", exampleVector("H222"), -3, MSG_UNCLASSIFIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Received received(c.apdu);
    EXPECT_EQ(received.result, c.result);
    EXPECT_EQ(received.kind, APDU_PRST);
    EXPECT_EQ(received.record.presentation->kind, c.kind);
  }

  Received get(exampleVector("H233"));
  const DecodedPrst& decoded = *get.record.presentation;
  // No separate copy of the payload is made, so the pointer is valid only as long as the record
  // that holds the apdu.
  EXPECT_EQ(decoded.payload, &decoded.apdu.message.choice.rors_cmip_get) << "points into the apdu";
  EXPECT_EQ(decoded.payloadAs<GetResultSimple>()->attribute_list.count, 6);
}

TEST(DeserializePresentation, RealReportsOfTheExamples) {
  {
    Received received(exampleVector("H221"));
    ASSERT_EQ(received.result, 0);
    const DecodedPrst& decoded = *received.record.presentation;
    // The type given to payloadAs has to match the kind, so the kind is asserted before the
    // payload is read.
    ASSERT_EQ(decoded.kind, MSG_CONFIG_REPORT);
    EXPECT_EQ(decoded.payloadAs<ConfigReport>()->config_report_id, 0x4000);
    EXPECT_EQ(decoded.payloadAs<ConfigReport>()->config_obj_list.count, 2);
    EXPECT_EQ(decoded.apdu.invoke_id, 0x4321);
  }
  {
    Received received(exampleVector("weighing_scale/data_report"));
    ASSERT_EQ(received.result, 0);
    const DecodedPrst& decoded = *received.record.presentation;
    EXPECT_EQ(decoded.kind, MSG_MP_FIXED_SCAN_REPORT);
    EXPECT_EQ(decoded.multiPerson, 1);
    EXPECT_EQ(decoded.payloadAs<ScanReportInfoMPFixed>()->scan_per_fixed.count, 1);
  }
  {
    Received received(exampleVector("pulse_oximeter/pulse_oximeter_unbuf_scan_report_var"));
    ASSERT_EQ(received.result, 0);
    EXPECT_EQ(received.record.presentation->kind, MSG_VAR_SCAN_REPORT);
    EXPECT_EQ(received.record.presentation->payloadAs<ScanReportInfoVar>()->obs_scan_var.count, 2);
  }
}

TEST(DeserializePresentation, DamagedInnerDataApdu) {
  // Invoke id 1234, choice 0101, then a length of 0020, which is 32 octets, although only two
  // follow.
  const Bytes longMessage = choiceOf(0xE700, prefixed(fromHex("12 34 01 01 00 20 00 00")));
  EXPECT_EQ(Received(longMessage).result, -2) << "no message choice was found";
  // Here the length of 2 agrees with what follows, so the choice is found and the failure comes
  // from inside the report; the code changes from -2 to -5.
  const Bytes cutReport = choiceOf(0xE700, prefixed(fromHex("12 34 01 01 00 02 00 00")));
  EXPECT_EQ(Received(cutReport).result, -5) << "the event report ends inside its event-time";

  // Only one of the two invoke-id octets is there. getInvokeID then gives 0, not the -2 it gives
  // for empty input.
  const Bytes cut = choiceOf(0xE700, prefixed(fromHex("12")));
  EXPECT_EQ(Received(cut).result, -5);
  EXPECT_EQ(getInvokeID(cut.data(), static_cast<int32_t>(cut.size())), 0);

  // Choice 0202 is not in the message table, but the invoke id stands before the message and can
  // still be read.
  const Bytes unknownChoice = prst(0x4444, 0x0202, {});
  EXPECT_EQ(Received(unknownChoice).result, -5);
  EXPECT_EQ(getInvokeID(unknownChoice.data(), static_cast<int32_t>(unknownChoice.size())), 0x4444);
}

TEST(GetInvokeId, OfPresentationAndAssociationApdus) {
  const Bytes& report = exampleVector("H241");
  EXPECT_EQ(getInvokeID(report.data(), static_cast<int32_t>(report.size())), 0x4321);
  // An association APDU carries no invoke id, so the answer is -2, which cannot be mistaken for a
  // 16-bit id.
  const Bytes& request = exampleVector("H211");
  EXPECT_EQ(getInvokeID(request.data(), static_cast<int32_t>(request.size())), -2);
}

}  // namespace
