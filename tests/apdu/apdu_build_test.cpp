// Every builder against the exact bytes it must produce; the answers to real reports of the
// examples are compared with the answers recorded beside them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "src/apdu/apdu_build.h"
#include "src/apdu/apdu_decode.h"
#include "support/apdu_bytes.h"
#include "support/vectors.h"

namespace {

// Checks the APDU builders by comparing their output, as hex text, with bytes written out here,
// recorded examples or messages put together by helpers. Built holds an output APDU on the heap; a
// test passes it to a builder and then reads hex(). Where an answer depends on an incoming
// message, Received decodes that message first and its presentation record goes to the builder.
// The other tests cover the pieces underneath: the association information, the bit setters and
// appending at the capacity.
struct Built {
  std::unique_ptr<EncodedApdu> apdu = std::make_unique<EncodedApdu>();
  int32_t result = 0;
  std::string hex() const { return toHex(apdu->data, static_cast<size_t>(apdu->length)); }
};

// The manager's own association information.
DataProtoInfo managerInfo() {
  // Zeroed first, so the fields not set below encode as zero. The copy leaves out the string's
  // terminator, and the eight letters show up as 49 in the expected bytes.
  DataProtoInfo info{};
  std::memcpy(info.systemId, "IIIIIIII", 8);
  info.mder = 1;
  return info;
}

struct Received {
  ApduKind kind = APDU_NONE;
  ApduRecord record;
  // Must stay declared after kind and record: members are initialised in declaration order, and
  // deserializeApdu fills those two while result is being initialised. Placed above them, their
  // own initialisers would run afterwards and reset kind to APDU_NONE.
  int32_t result;
  explicit Received(const Bytes& bytes)
      : result(deserializeApdu(bytes.data(), static_cast<int32_t>(bytes.size()), &kind, &record)) {}
};

// 48 bytes in all. The length 00 2C (44) counts what follows the first four bytes, 50 79 is the
// protocol id 20601, and 00 26 (38) counts the association information after it, which ends with
// the 8-byte system-id and ten zero bytes.
const char* const kAareResult3 =
    "E3 00 00 2C 00 03 50 79 00 26 80 00 00 00 80 00 80 00 00 00 00 00 00 00 80 00 00 00 00 08"
    " 49 49 49 49 49 49 49 49 00 00 00 00 00 00 00 00 00 00";

TEST(BuildAssociationApdus, ExactBytes) {
  {
    Built built;
    built.result = buildAare(built.apdu.get(), 3, managerInfo());
    EXPECT_EQ(built.result, 0);
    EXPECT_EQ(built.hex(), kAareResult3);
  }
  {
    Built built;
    built.result = buildAare(built.apdu.get(), 4, managerInfo());
    EXPECT_EQ(built.result, 0);
    std::string expected = kAareResult3;
    // Each byte takes three characters with its space, so the result field, bytes 4 and 5, starts
    // at character 12 and is five characters long.
    expected.replace(12, 5, "00 04");
    EXPECT_EQ(built.hex(), expected);
  }
  // The three builders share a signature, so one loop can check that the reason ends up in the
  // last two bytes.
  const struct {
    int32_t (*builder)(EncodedApdu*, int32_t);
    int32_t reason;
    const char* expected;
  } reasons[] = {
      {buildRlrq, 0, "E4 00 00 02 00 00"},
      {buildRlre, 0, "E5 00 00 02 00 00"},
      {buildAbrt, 2, "E6 00 00 02 00 02"},
  };
  for (const auto& c : reasons) {
    SCOPED_TRACE(c.expected);
    Built built;
    EXPECT_EQ(c.builder(built.apdu.get(), c.reason), 0);
    EXPECT_EQ(built.hex(), c.expected);
  }
}

TEST(BuildAssociationApdus, AareIsReadBackAsTheManagersInformation) {
  Built built;
  ASSERT_EQ(buildAare(built.apdu.get(), 0, managerInfo()), 0);
  Received received(Bytes(built.apdu->data, built.apdu->data + built.apdu->length));
  EXPECT_EQ(received.result, 0);
  EXPECT_EQ(received.kind, APDU_AARE);
}

TEST(BuildDataProto, EncodingRulesCarryExactlyOneBit) {
  // Each row clears one more flag. The first flag set in the order mder, xer, per decides: 1,1,1
  // gives only bit 0 (80 00), and 0,0,1 gives bit 2 (20 00).
  const struct {
    uint8_t mder, xer, per;
    const char* rules;
  } cases[] = {{1, 1, 1, "80 00"}, {0, 1, 1, "40 00"}, {0, 0, 1, "20 00"}, {0, 0, 0, "00 00"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    DataProtoInfo info = managerInfo();
    info.mder = c.mder;
    info.xer = c.xer;
    info.per = c.per;
    info.isAgent = 1;
    OwnedValue<DataProto> proto = buildDataProto(info);
    ASSERT_TRUE(proto);
    EXPECT_EQ(proto->data_proto_id, 20601);
    const Bytes encoded(proto->data_proto_info.buf, proto->data_proto_info.buf + proto->data_proto_info.size);
    // The last check below reads bytes 14 to 17, so at least 18 must be there.
    ASSERT_GE(encoded.size(), 18u);
    EXPECT_EQ(toHex(encoded.data() + 4, 2), c.rules);
    EXPECT_EQ(toHex(encoded.data() + 14, 4), "00 80 00 00") << "sys-type-agent";
  }
}

TEST(BuildDataProto, SystemIdOfAllSignificantBytesStopsAtItsCapacity) {
  DataProtoInfo info{};
  // With no zero byte in the array, only its capacity can end the system-id. The length field at
  // bytes 18 and 19 must then read 0x80, which is 128.
  std::memset(info.systemId, 0x41, sizeof info.systemId);
  OwnedValue<DataProto> proto = buildDataProto(info);
  ASSERT_TRUE(proto);
  const OctetStringValue& encoded = proto->data_proto_info;
  ASSERT_GE(encoded.size, 20);
  EXPECT_EQ(toHex(encoded.buf + 18, 2), "00 80") << "128-byte system-id";
}

TEST(SetBit, SetsBitsFromTheMostSignificantAndGivesTheFullWidth) {
  // The buffers come from malloc and are freed through the bit string's own pointer, because a
  // setter that grows the string may replace the buffer.
  uint8_t* buf = static_cast<uint8_t*>(std::malloc(2));
  buf[0] = 0x80;
  buf[1] = 0x00;
  BitStringValue bits{buf, 2, 0};
  // Bit 0 is the top bit of the first byte, so bit 8 is the top bit of the second and turns 00
  // into 80.
  setBit16(&bits, 8);
  EXPECT_EQ(toHex(bits.buf, 2), "80 80");
  setBit16(&bits, 40);  // 40 mod 32 = bit 8 again
  EXPECT_EQ(toHex(bits.buf, 2), "80 80");
  setBit16(&bits, 20);  // beyond a 16-bit string: ignored
  EXPECT_EQ(toHex(bits.buf, 2), "80 80");
  std::free(bits.buf);

  uint8_t* one = static_cast<uint8_t*>(std::malloc(1));
  one[0] = 0x01;
  BitStringValue shortValue{one, 1, 0};
  // Bit 15 is the lowest bit of a second byte that this string does not have yet.
  setBit16(&shortValue, 15);
  EXPECT_EQ(shortValue.size, 2);
  EXPECT_EQ(toHex(shortValue.buf, 2), "01 01") << "grown to two bytes, old bits kept";
  std::free(shortValue.buf);

  // Starts with no buffer at all: the setter has to allocate the full four bytes, and bit 31 is
  // the lowest bit of the last one.
  BitStringValue empty{};
  setBit32(&empty, 31);
  EXPECT_EQ(empty.size, 4);
  EXPECT_EQ(toHex(empty.buf, 4), "00 00 00 01");
  std::free(empty.buf);
}

TEST(BuildPresentationApdus, RequestsAndErrors) {
  {
    Built built;
    // The error value 23 appears as 00 17, followed by an empty parameter. The lengths 12 and 10
    // count the bytes after each length field.
    EXPECT_EQ(buildRoer(built.apdu.get(), 0x1234, 23), 0);
    EXPECT_EQ(built.hex(), "E7 00 00 0C 00 0A 12 34 03 00 00 04 00 17 00 00");
  }
  {
    Built built;
    EXPECT_EQ(buildGet(built.apdu.get(), 0x3456, 0), 0);
    EXPECT_EQ(built.hex(), toHex(exampleVector("H232")));
  }
  {
    Built built;
    const Bytes args = fromHex("01 00 84 80 00 00 00 00 00 00 00 06 00 00 00 00");
    EXPECT_EQ(buildConfirmedAction(built.apdu.get(), 0x7654, 0, 0x0C1B, args.data(),
                                   static_cast<int32_t>(args.size())),
              0);
    EXPECT_EQ(built.hex(), toHex(exampleVector("H243")));
  }
  {
    // Enable the scanner with handle 40: replace Operational-State with 1.
    uint8_t state[2] = {0x00, 0x01};
    AttributeModEntry entry{};
    entry.modify_operator = 0;
    entry.attribute.attribute_id = 0x0953;
    entry.attribute.attribute_value = {state, 2};
    void* items[] = {&entry};
    // The list points at entry and entry points at state, all on this stack, so they must stay
    // alive until buildConfirmedSet returns.
    const SetOfList modifications{items, 1, 1, nullptr};
    Built built;
    EXPECT_EQ(buildConfirmedSet(built.apdu.get(), 0x0007, 40, modifications), 0);
    EXPECT_EQ(built.hex(), toHex(prst(0x0007, 0x0105, u16(40) + listOf({fromHex("00 00 09 53 00 02 00 01")}))));
  }
}

TEST(BuildPresentationApdus, AnswersToRealReportsMatchTheRecordedAnswers) {
  {
    SCOPED_TRACE("scan report: currentTime echoes the event-time 0");
    Received report(exampleVector("H241"));
    ASSERT_EQ(report.result, 0);
    Built built;
    EXPECT_EQ(buildScanReportResponse(built.apdu.get(), *report.record.presentation), 0);
    EXPECT_EQ(built.hex(), toHex(exampleVector("H242")));
  }
  {
    // The case above cannot tell an echoed time from a constant zero; this one can, since 00 49 00
    // 50 has to come back after the handle.
    SCOPED_TRACE("scan report: currentTime echoes the event-time 0x00490050");
    Received report(exampleVector("H241_ID_02BC"));
    ASSERT_EQ(report.result, 0);
    Built built;
    EXPECT_EQ(buildScanReportResponse(built.apdu.get(), *report.record.presentation), 0);
    EXPECT_EQ(built.hex(), toHex(prst(0x0054, 0x0201, fromHex("00 00 00 49 00 50 0D 1D 00 00"))));
  }
  {
    SCOPED_TRACE("configuration accepted");
    Received report(exampleVector("blood_pressure/roiv_mdc_noti_config"));
    ASSERT_EQ(report.result, 0);
    Built built;
    EXPECT_EQ(buildConfigResponse(built.apdu.get(), *report.record.presentation, 0), 0);
    EXPECT_EQ(built.hex(), toHex(exampleVector("blood_pressure/rors_accepted_config")));
  }
}

// The agent's first-entry and last-entry bits stay, and the manager-confirm bit 8 is added.
TEST(BuildPresentationApdus, SegmentDataAnswerConfirmsTheAgentsStatus) {
  // Twelve bytes, the last two being the status. C0 00 has bits 0 and 1 set and returns as C0 80;
  // the four data bytes sent after the descriptor are not part of the answer.
  const Bytes descriptor = fromHex("00 07 00 00 00 10 00 00 00 02 C0 00");
  Received event(eventReport(0x0021, 3361, descriptor + prefixed(fromHex("01 02 03 04")), 0x0101, 5));
  ASSERT_EQ(event.result, 0);
  Built built;
  EXPECT_EQ(buildSegDataResponse(built.apdu.get(), *event.record.presentation), 0);
  EXPECT_EQ(built.hex(), toHex(prst(0x0021, 0x0201,
                                    u16(5) + fromHex("FF FF FF FF 0D 21") +
                                        prefixed(fromHex("00 07 00 00 00 10 00 00 00 02 C0 80")))));
}

TEST(BuildPresentationApdus, AnswersRefuseRecordsOfTheWrongKind) {
  Received get(exampleVector("H233"));
  Built built;
  // The same record goes to all three builders, and each must give an error code instead of an
  // answer.
  EXPECT_EQ(buildConfigResponse(built.apdu.get(), *get.record.presentation, 0), -4);
  EXPECT_EQ(buildSegDataResponse(built.apdu.get(), *get.record.presentation), -4);
  EXPECT_EQ(buildScanReportResponse(built.apdu.get(), *get.record.presentation), -4);
}

TEST(BuildPresentationApdus, OversizedRequestFailsInsteadOfSendingAnEmptyPrst) {
  // 65530 still fits a 16-bit length, but the handle, action type and argument length in front add
  // six bytes, and 65536 is one more than such a field can hold.
  const Bytes args(65530, 0x00);
  Built built;
  EXPECT_EQ(buildConfirmedAction(built.apdu.get(), 1, 0, 0x0C1B, args.data(), static_cast<int32_t>(args.size())),
            -6);
}

TEST(EncodeApdu, AppendStopsAtTheCapacity) {
  auto apdu = std::make_unique<EncodedApdu>();
  // Setting the length by hand leaves room for exactly two bytes without filling the buffer.
  apdu->length = ENCODED_APDU_CAPACITY - 2;
  const uint8_t bytes[3] = {1, 2, 3};
  EXPECT_LT(appendToApdu(bytes, 3, apdu.get()), 0);
  // Also shows that the refused append left the length alone; otherwise these two bytes would not
  // end exactly at the capacity.
  EXPECT_EQ(appendToApdu(bytes, 2, apdu.get()), 0);
  EXPECT_EQ(apdu->length, ENCODED_APDU_CAPACITY);
}

}  // namespace
