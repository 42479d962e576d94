// MDS attributes into MdsInfo: a recorded GET result, each attribute's effect and log, the
// text rules and the failures that end the list.
#include "src/interpretation/mds_attributes.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "src/codec/owned_value.h"
#include "src/codec/types/catalogue.h"
#include "support/config_bytes.h"
#include "support/hex.h"
#include "support/mder_bytes.h"
#include "support/prst_message.h"
#include "support/vectors.h"

namespace {

using config_bytes::attr;

// ---- Building attribute lists -------------------------------------------------------------

// A length-prefixed octet string holding `text` (which may hold zero bytes).
Bytes octets(const std::string& text) { return prefixed(Bytes(text.begin(), text.end())); }

// Encodes attribute 0x0928 (2344) as two length-prefixed strings, manufacturer first. Both strings
// go through octets, which takes their full size, so a zero byte inside a text reaches the decoder
// instead of ending the test data.
Bytes systemModel(const std::string& manufacturer, const std::string& model) {
  return attribute(0x0928, octets(manufacturer) + octets(model));
}

// ProdSpecEntry: spec-type, component-id 0, prod-spec.
Bytes prodSpecEntry(uint16_t specType, const std::string& text) { return u16(specType) + u16(0) + octets(text); }

// RegCertData: auth-body, auth-body-struc-type, auth-body-data (length-prefixed).
Bytes regCertData(uint8_t body, uint8_t structure, const char* dataHex) {
  // The length covers only the data bytes, so a test can wrap a body that is too short for its
  // structure type and still get an entry whose own framing is intact.
  return Bytes{body, structure} + prefixed(fromHex(dataHex));
}

// ---- Running getAttributes ------------------------------------------------------------------

struct Outcome {
  // 0 when the list was read to its end. The tests below see -5 for a System-Id of the wrong size
  // and -3 for a value that does not decode.
  int32_t result;
  std::string out;
  std::string err;
};

// Decodes the list and runs getAttributes on it with both output streams captured. A list that
// does not decode returns an empty Outcome whose result is 0, the same as success, so ADD_FAILURE
// is what makes the test fail in that case.
Outcome runList(const Bytes& attributeList, AgentSlot& slot) {
  OwnedValue<AttributeList> decoded(DEF_AttributeList);
  if (decoded.decode(attributeList.data(), attributeList.size()).code != DECODE_OK) {
    ADD_FAILURE() << "test list does not decode: " << toHex(attributeList);
    return {};
  }
  // Capturing starts after the early return above, because a capture that is started and never
  // read would stay open and swallow the output of later tests.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  const int32_t result = getAttributes(*decoded, slot);
  // Reading a capture also ends it and restores the stream, so each of the two must be read
  // exactly once.
  std::string out = testing::internal::GetCapturedStdout();
  std::string err = testing::internal::GetCapturedStderr();
  return {result, out, err};
}

// The slot belongs to the caller, so a test can prepare it with earlier values or run several
// lists against the same one.
Outcome run(const std::vector<Bytes>& attributes, AgentSlot& slot) {
  return runList(listOf(attributes), slot);
}

// The attribute list of the recorded GET result H233.
Bytes recordedAttributeList() {
  // The recorded message is decoded as a whole and only its attribute list is encoded again, which
  // gives runList the same kind of input as the hand-built lists.
  const OwnedValue<DataApdu> data = decodePrstMessage(exampleVector("H233"));
  // The alternative has to be checked before choice.rors_cmip_get is read, since the members of
  // the choice are valid only for the matching present value.
  if (!data || data->message.present != DataApdu_message::PR_rors_cmip_get) {
    ADD_FAILURE() << "H233 is not a GET result";
    return {};
  }
  uint8_t* bytes = nullptr;
  size_t size = 0;
  const AttributeList& attributes = data->message.choice.rors_cmip_get.attribute_list;
  if (mderEncodeToNewBuffer(&DEF_AttributeList, &attributes, &bytes, &size).encoded < 0) {
    ADD_FAILURE() << "H233 attribute list does not encode";
    return {};
  }
  // The encoder hands over a malloc-style buffer. Its bytes are copied into a Bytes value first,
  // so the buffer can be released here and the caller has nothing to free.
  Bytes copy(bytes, bytes + size);
  std::free(bytes);
  return copy;
}

// Tests on a fresh slot count on zero figures and empty texts: in the recorded result the firmware
// version and Continua figures are not sent and must show as empty and 0.
std::unique_ptr<AgentSlot> newSlot() { return std::make_unique<AgentSlot>(); }

// A slot whose MdsInfo already holds an earlier agent's values.
std::unique_ptr<AgentSlot> usedSlot() {
  auto slot = newSlot();
  MdsInfo& mds = slot->mds;
  // Every field that describe prints gets a value other than zero or empty, so a test can tell a
  // field that was kept from one that was cleared.
  mds.deviceSpecialization = 4103;
  mds.manufacturer = "Earlier Manufacturer Inc.";
  mds.modelNumber = "Earlier Model 2000";
  mds.oui = 77;
  mds.deviceId = 88;
  mds.serialNumber = "EARLIER-SERIAL-0001";
  mds.firmwareVersion = "9.9.9-earlier";
  mds.continuaCertified = 1;
  mds.continuaMajorVersion = 3;
  mds.continuaMinorVersion = 4;
  mds.regulated = 32768;
  return slot;
}

// Puts the fields into one string, so that comparing it before and after a run shows in a single
// check that nothing changed, and a mismatch prints the complete state.
std::string describe(const MdsInfo& m) {
  return "spec=" + std::to_string(m.deviceSpecialization) + " manufacturer='" + m.manufacturer +
         "' model='" + m.modelNumber + "' oui=" + std::to_string(m.oui) +
         " did=" + std::to_string(m.deviceId) + " serial='" + m.serialNumber + "' fw='" +
         m.firmwareVersion + "' continua=" + std::to_string(m.continuaCertified) + " " +
         std::to_string(m.continuaMajorVersion) + "." + std::to_string(m.continuaMinorVersion) +
         " regulated=" + std::to_string(m.regulated);
}

// The summary that ends the output of a successfully read list when the slot holds no Continua
// figures. A list that fails prints no summary, and a used slot prints its own figures instead.
const char* const kSummaryZero = "\n\nContinua Certified:\t0\n\tVersion:0.0\n\tRegulated:0";

// ---- The recorded GET result ----------------------------------------------------------------

TEST(GetAttributes, RecordedGetResultFillsMdsInfoAndLogsEveryAttribute) {
  auto slot = newSlot();
  const Outcome r = runList(recordedAttributeList(), *slot);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(r.err, "");
  // The eight System-Id bytes are split three and five, high byte first: 0x887766 is 8943462 and
  // 0x5544332211 is 366216421905. The configuration id and the date have no part in this string;
  // they are only logged.
  EXPECT_EQ(describe(slot->mds),
            "spec=4111 manufacturer='TheCompany' model='TheScaleABC' oui=8943462 "
            "did=366216421905 serial='DE124567' fw='' continua=0 0.0 regulated=0");
  // System-Id bytes 88 77 66 55 44 33 22 11 are not printable ASCII: each is printed as \xNN.
  EXPECT_EQ(r.out,
            "\nFound attribute MDC_ATTR_SYS_TYPE_SPEC_LIST\n"
            "\tDevice Specialization: MDC_DEV_SPEC_PROFILE_SCALE\n"
            "\nFound attribute MDC_ATTR_ID_MODEL\n"
            "\tSystem-Model: \n\t\tManufacturer: TheCompany\n\t\tModel Number: TheScaleABC\n"
            "\nFound attribute MDC_ATTR_SYS_ID\n"
            "\tSystem-Id: OUI: 8943462 (\\x88wf)\tDID: 366216421905 (UD3\"\\x11)\n"
            "\nFound attribute MDC_ATTR_DEV_CONFIG_ID\n"
            "\tDev-Configuration-Id: 16384\n"
            "\nFound attribute MDC_ATTR_ID_PROD_SPECN\n"
            "\n\tSerial Number: DE124567"
            "\nFound attribute MDC_ATTR_TIME_ABS\n"
            "\tDate-and-Time: 12:05:00.00 02/01/2007\n" +
                std::string(kSummaryZero));
}

// ---- Each attribute -------------------------------------------------------------------------

TEST(GetAttributes, SystemIdGivesOuiAndDeviceIdWithTheirBytesPrintedSafely) {
  auto slot = newSlot();
  const Outcome r = run({attr(0x0984, "0008 00091FFEFF123456")}, *slot);
  EXPECT_EQ(r.result, 0);
  // The first three bytes 00 09 1F give 9 * 256 + 31 = 2335.
  EXPECT_EQ(slot->mds.oui, 2335);
  // The other five bytes need 40 bits, so this value also shows that the id is not cut to 32 bits.
  EXPECT_EQ(slot->mds.deviceId, 0xFEFF123456u);
  // A zero byte, control characters and bytes above 7E never reach the console as they are.
  EXPECT_EQ(r.out, std::string("\nFound attribute MDC_ATTR_SYS_ID\n\tSystem-Id: OUI: 2335 (") +
                       "\\x00\\x09\\x1f)\tDID: 1095201076310 (\\xfe\\xff\\x124V)\n" + kSummaryZero);
}

TEST(GetAttributes, SystemIdOfAnotherSizeFailsAndEndsTheList) {
  // Each value is a well-formed octet string of 7, 9 or 0 bytes. Decoding succeeds and it is the
  // size check that refuses them, hence -5 with a message rather than the silent -3 of undecodable
  // values.
  for (const char* value : {"0007 00091FFEFF1234", "0009 00091FFEFF12345678", "0000"}) {
    SCOPED_TRACE(value);
    auto slot = usedSlot();
    const std::string before = describe(slot->mds);
    // The system model behind the bad attribute would change the manufacturer to After if the list
    // were read on.
    const Outcome r = run({attr(0x0984, value), systemModel("After", "Never")}, *slot);
    EXPECT_EQ(r.result, -5);
    EXPECT_EQ(r.err, "\nIncorrect MDC_ATTR_SYS_ID size; != 64 bits");
    EXPECT_EQ(r.out, "\nFound attribute MDC_ATTR_SYS_ID\n");  // no summary line
    EXPECT_EQ(describe(slot->mds), before);
  }
}

TEST(GetAttributes, SystemModelTextsReplaceTheOldOnesAndAreCutAt255) {
  struct Case {
    const char* name;
    // A std::string, not a character pointer, because one case carries a zero byte in the middle
    // of the text.
    std::string manufacturer;
    // What is stored and what is printed differ on purpose: storing cuts at 255 characters but
    // keeps control bytes, while printing shows all 300 characters and escapes those bytes.
    std::string storedManufacturer;
    std::string printedManufacturer;
  };
  const std::string long300(300, 'M');
  const Case cases[] = {
      {"short text replaces a longer one", "Abc", "Abc", "Abc"},
      {"300 characters keep the first 255", long300, long300.substr(0, 255), long300},
      {"text ends at an embedded zero byte", std::string("AB\0CD", 5), "AB", "AB"},
      {"empty text", "", "", ""},
      {"other bytes are stored as sent and printed as escapes", "A\x01\xC3\xA9\x1B[2J", "A\x01\xC3\xA9\x1B[2J",
       "A\\x01\\xc3\\xa9\\x1b[2J"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The earlier manufacturer is longer than Abc, so a leftover tail of the old text would show.
    auto slot = usedSlot();
    const Outcome r = run({systemModel(c.manufacturer, "Model-7")}, *slot);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(slot->mds.manufacturer, c.storedManufacturer);
    EXPECT_EQ(slot->mds.modelNumber, "Model-7");
    // The comparison stops before the summary, which here would hold the used slot's Continua
    // figures and has nothing to do with the texts.
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\nContinua")),
              "\nFound attribute MDC_ATTR_ID_MODEL\n\tSystem-Model: \n\t\tManufacturer: " +
                  c.printedManufacturer + "\n\t\tModel Number: Model-7\n");
  }
}

TEST(GetAttributes, ProductionSpecTakesSerialAndFirmwareEntriesOnly) {
  struct Case {
    const char* name;
    std::vector<Bytes> entries;
    const char* serial;
    const char* firmware;
    const char* printed;
  };
  // Spec-type 1 fills the serial number and 5 the firmware version; types 2 and 4 are passed over
  // without a log line. A repeated type is logged each time and the last one stays. An entry with
  // an empty text clears the field, whereas a missing entry leaves it alone.
  const Case cases[] = {
      {"serial and firmware", {prodSpecEntry(1, "A1"), prodSpecEntry(5, "2.0")}, "A1", "2.0",
       "\n\tSerial Number: A1\n\tFirmware Version: 2.0"},
      {"only a hardware revision", {prodSpecEntry(2, "HW3")}, "EARLIER-SERIAL-0001",
       "9.9.9-earlier", ""},
      {"the last of equal spec-types stays",
       {prodSpecEntry(1, "FIRST"), prodSpecEntry(4, "SW"), prodSpecEntry(1, "LAST")}, "LAST",
       "9.9.9-earlier", "\n\tSerial Number: FIRST\n\tSerial Number: LAST"},
      {"an empty serial replaces the old one", {prodSpecEntry(1, "")}, "", "9.9.9-earlier",
       "\n\tSerial Number: "},
      {"no entries", {}, "EARLIER-SERIAL-0001", "9.9.9-earlier", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = usedSlot();
    const Outcome r = run({attribute(0x092D, listOf(c.entries))}, *slot);
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(slot->mds.serialNumber, c.serial);
    EXPECT_EQ(slot->mds.firmwareVersion, c.firmware);
    EXPECT_EQ(r.out.substr(0, r.out.find("\n\nContinua")),
              std::string("\nFound attribute MDC_ATTR_ID_PROD_SPECN\n") + c.printed);
  }
}

TEST(GetAttributes, RegCertDataListSetsTheContinuaFigures) {
  struct Case {
    const char* name;
    std::vector<Bytes> entries;
    const char* summary;  // certified, major.minor, regulated
  };
  // Only auth-body 2 counts: structure 1 carries major and minor version, structure 2 a 16-bit
  // field where 80 00 reads as 32768. The attribute's presence first clears all four figures,
  // which is why the used slot's 3.4 and 32768 are gone even when every entry is skipped.
  const Case cases[] = {
      {"version 1.5 and regulation bits 80 00",
       {regCertData(2, 1, "01 05 0000 0000"), regCertData(2, 2, "8000")}, "1 1.5 32768"},
      {"the version struct's certified-devices list is read but not kept",
       {regCertData(2, 1, "06 02 0002 0004 1004 100F")}, "1 6.2 0"},
      {"other bodies and structure types are skipped",
       {regCertData(1, 1, "01 05 0000 0000"), regCertData(2, 3, "FFFF"),
        regCertData(3, 2, "8000")},
       "0 0.0 0"},
      {"the last version struct stays",
       {regCertData(2, 1, "01 00 0000 0000"), regCertData(2, 1, "02 07 0000 0000")}, "1 2.7 0"},
      {"an empty list clears what an earlier agent left", {}, "0 0.0 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = usedSlot();
    const Outcome r = run({attribute(0x0A4B, listOf(c.entries))}, *slot);
    EXPECT_EQ(r.result, 0);
    const MdsInfo& m = slot->mds;
    EXPECT_EQ(std::to_string(m.continuaCertified) + " " + std::to_string(m.continuaMajorVersion) +
                  "." + std::to_string(m.continuaMinorVersion) + " " + std::to_string(m.regulated),
              c.summary);
    char expectedSummary[128];
    // The expected log is built from the slot's own fields. They were compared with the case's
    // summary just above, so the log is held to the same numbers.
    std::snprintf(expectedSummary, sizeof expectedSummary,
                  "\n\nContinua Certified:\t%d\n\tVersion:%d.%d\n\tRegulated:%d",
                  m.continuaCertified, m.continuaMajorVersion, m.continuaMinorVersion,
                  m.regulated);
    EXPECT_EQ(r.out, std::string("\nFound attribute MDC_ATTR_REG_CERT_DATA_LIST\n") +
                         expectedSummary);
  }
}

TEST(GetAttributes, SystemTypeSpecListTakesTheFirstType) {
  auto slot = usedSlot();
  // Two type and version pairs, 0x100F (4111) and 0x1007 (4103). The used slot already holds 4103,
  // so taking the second pair would look like no change at all.
  Outcome r = run({attr(0x0A5A, "0002 0008 100F 0001 1007 0001")}, *slot);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(slot->mds.deviceSpecialization, 4111);
  EXPECT_EQ(r.out,
            "\nFound attribute MDC_ATTR_SYS_TYPE_SPEC_LIST\n"
            "\tDevice Specialization: MDC_DEV_SPEC_PROFILE_SCALE\n"
            "\n\nContinua Certified:\t1\n\tVersion:3.4\n\tRegulated:32768");

  // An empty list names no specialization: the earlier agent's one is not kept.
  r = run({attr(0x0A5A, "0000 0000")}, *slot);
  // The slot is reused, so the 4111 taken by the first run must have been reset to 0.
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(slot->mds.deviceSpecialization, 0);
  EXPECT_EQ(r.out.substr(0, r.out.find("\n\nContinua")),
            "\nFound attribute MDC_ATTR_SYS_TYPE_SPEC_LIST\n");
}

TEST(GetAttributes, OtherAttributesAreDumpedAndLeaveMdsInfoAlone) {
  auto slot = usedSlot();
  const std::string before = describe(slot->mds);
  // 0x0986 is 2438 and 0x0955 is 2389. Attributes without handling of their own do not fail the
  // list, and an empty value still gets its heading and blank dump.
  const Outcome r = run({attr(0x0986, "0008 1004"), attr(0x0955, "")}, *slot);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(describe(slot->mds), before);
  EXPECT_EQ(r.out,
            "\nAttribute ID 2438 found of size 4. Not parsing it at the moment"
            "\nattriute-value:\n00\t08\t10\t04\t\n\n"
            "\nAttribute ID 2389 found of size 0. Not parsing it at the moment"
            "\nattriute-value:\n\n\n"
            "\n\nContinua Certified:\t1\n\tVersion:3.4\n\tRegulated:32768");
}

// ---- Failures -------------------------------------------------------------------------------

TEST(GetAttributes, AValueThatDoesNotDecodeEndsTheListKeepingWhatWasTaken) {
  struct Case {
    const char* name;
    Bytes bad;
    const char* announced;  // the output of the failing attribute
  };
  // Each bad value sits in an attribute whose outer length is right, so runList can decode the
  // list and the failure arises inside getAttributes. In the first case the second text claims 5
  // bytes and has 2. The regulation and version cases break one level deeper, in the data wrapped
  // by a RegCertData entry.
  const Case cases[] = {
      {"system model cut inside its second text", attr(0x0928, "0003 416263 0005 4142"),
       "\nFound attribute MDC_ATTR_ID_MODEL\n"},
      {"production spec entry shorter than its prod-spec length",
       attr(0x092D, "0001 0008 0001 0000 0008 4445"), "\nFound attribute MDC_ATTR_ID_PROD_SPECN\n"},
      {"date-and-time of 7 bytes", attr(0x0987, "20070201120500"),
       "\nFound attribute MDC_ATTR_TIME_ABS\n"},
      {"config id of 1 byte", attr(0x0A44, "40"), "\nFound attribute MDC_ATTR_DEV_CONFIG_ID\n"},
      {"regulation bit field of 1 byte", attribute(0x0A4B, listOf({regCertData(2, 2, "80")})),
       "\nFound attribute MDC_ATTR_REG_CERT_DATA_LIST\n"},
      {"version struct without its list", attribute(0x0A4B, listOf({regCertData(2, 1, "0105")})),
       "\nFound attribute MDC_ATTR_REG_CERT_DATA_LIST\n"},
      {"type spec list shorter than its header", attr(0x0A5A, "0001"),
       "\nFound attribute MDC_ATTR_SYS_TYPE_SPEC_LIST\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto slot = usedSlot();
    // The bad value stands between two system models: the first must remain in effect and the
    // second must never be reached.
    const Outcome r = run({systemModel("Before", "B-1"), c.bad, systemModel("After", "A-1")}, *slot);
    EXPECT_EQ(r.result, -3);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(slot->mds.manufacturer, "Before");
    EXPECT_EQ(slot->mds.continuaCertified, 1);  // a failed list changes no Continua figure
    EXPECT_EQ(slot->mds.regulated, 32768);
    const std::string first =
        "\nFound attribute MDC_ATTR_ID_MODEL\n"
        "\tSystem-Model: \n\t\tManufacturer: Before\n\t\tModel Number: B-1\n";
    // The full output is compared, so it must stop right after the failing attribute's heading,
    // with neither the last model nor a summary.
    EXPECT_EQ(r.out, first + c.announced);
  }
}

TEST(GetAttributes, AbsentAttributesKeepTheEarlierAgentsValues) {
  auto slot = usedSlot();
  const std::string before = describe(slot->mds);
  // The date is logged but changes no field. Unlike an empty certification list, a missing one
  // clears nothing, so the summary repeats the earlier 3.4 and 32768.
  const Outcome r = run({attr(0x0987, "20070201120500 00")}, *slot);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ(describe(slot->mds), before);
  EXPECT_EQ(r.out,
            "\nFound attribute MDC_ATTR_TIME_ABS\n\tDate-and-Time: 12:05:00.00 02/01/2007\n"
            "\n\nContinua Certified:\t1\n\tVersion:3.4\n\tRegulated:32768");
}

}  // namespace
