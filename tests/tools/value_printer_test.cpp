// The tree printer of phd-decode on recorded APDUs: the lines a person reads to understand
// them, the values inside that need a second decoding, and what it reports for damaged input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "src/codec/types/catalogue.h"
#include "support/vectors.h"
#include "tools/phd_decode/value_printer.h"

namespace {

using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;
using testing::Not;

// One decoded APDU, with the tree already cut into lines. Leading spaces are kept, so a test that
// names a whole line also checks how deep the value sits in the tree.
struct Printed {
  std::vector<std::string> lines;
  std::vector<std::string> errors;
};

Printed print(ValuePrinter& printer, const std::vector<uint8_t>& bytes,
              const TypeDescriptor& type = DEF_ApduType) {
  // The caller owns the printer and may pass it again for the next APDU. The report tests depend
  // on this, because a configuration report seen in one call decides how a later scan report is
  // laid out.
  const DecodedText decoded = printer.decode(type, bytes);
  Printed printed{{}, decoded.errors};
  std::istringstream stream(decoded.tree);
  // getline drops the newline and adds no empty line after the last one, so an empty tree gives an
  // empty vector. The damaged-input test uses that to tell "nothing decoded" from "partly
  // decoded".
  for (std::string line; std::getline(stream, line);) printed.lines.push_back(line);
  return printed;
}

// Uses a new printer for each call, so nothing learned from an earlier APDU can affect the result.
Printed print(const std::vector<uint8_t>& bytes) {
  ValuePrinter printer;
  return print(printer, bytes);
}

TEST(ValuePrinter, AssociationRequestOfAScale) {
  const Printed printed = print(exampleVector("H211"));
  EXPECT_THAT(printed.errors, IsEmpty());
  // This must stop the test, since lines[0] and lines.back() are undefined on an empty vector.
  ASSERT_FALSE(printed.lines.empty());
  EXPECT_EQ(printed.lines[0], "ApduType: aarq (0xE200), AarqApdu");
  // Bits are numbered from the most significant end, so 0x80000000 is bit 0. By the same count
  // 0xA000 below is bits 0 and 2, and 0x0081 in a 16-bit field is bits 8 and 15.
  EXPECT_THAT(printed.lines, Contains("  assoc-version: 0x80000000 (bit 0)"));
  EXPECT_THAT(printed.lines, Contains("  data-proto-list: DataProtoList, 1 element"));
  EXPECT_THAT(printed.lines, Contains("    [0]: DataProto"));
  // The value is a run of bytes whose type depends on the protocol identifier in front of it. The
  // printer names the identifier, the byte count and the chosen type, then puts the decoded fields
  // one level (two spaces) deeper, as the next lines expect.
  EXPECT_THAT(printed.lines,
              Contains("      data-proto-info: data-proto-id-20601 \"IEEE 11073-20601\", 38 bytes, "
                       "PhdAssociationInformation"));
  EXPECT_THAT(printed.lines, Contains("        encoding-rules: 0xA000 (bits 0, 2)"));
  EXPECT_THAT(printed.lines, Contains("        system-id: 8 bytes: 88 77 66 55 44 33 22 11"));
  EXPECT_THAT(printed.lines, Contains("        dev-config-id: 16384 (0x4000)"));
  EXPECT_THAT(printed.lines, Contains("          data-req-mode-flags: 0x0081 (bits 8, 15)"));
  EXPECT_THAT(printed.lines, Contains("          data-req-init-agent-count: 1 (0x01)"));
  // Comparing the last line, instead of searching for it, also proves that nothing follows the
  // option list, such as a note about bytes left undecoded.
  EXPECT_EQ(printed.lines.back(), "        option-list: AttributeList, 0 elements");
}

TEST(ValuePrinter, ConfigurationReportWithCodesUnitsAndAttributeValues) {
  const Printed printed = print(exampleVector("H221"));
  EXPECT_THAT(printed.errors, IsEmpty());
  ASSERT_FALSE(printed.lines.empty());
  EXPECT_EQ(printed.lines[0], "ApduType: prst (0xE700), PrstApdu, 110 bytes, DataApdu");
  EXPECT_THAT(printed.lines, Contains("  invoke-id: 17185 (0x4321)"));
  EXPECT_THAT(printed.lines, Contains("  message: roiv-cmip-confirmed-event-report (0x0101), "
                                      "EventReportArgumentSimple"));
  EXPECT_THAT(printed.lines, Contains("    event-type: 3356 (0x0D1C) MDC_NOTI_CONFIG"));
  // The event type printed just above selects the type of these 94 bytes. If that lookup failed,
  // the line would end in raw bytes and none of the deeper lines below could appear.
  EXPECT_THAT(printed.lines, Contains("    event-info: MDC_NOTI_CONFIG \"Config Notification\", "
                                      "94 bytes, ConfigReport"));
  EXPECT_THAT(printed.lines, Contains("      config-report-id: 16384 (0x4000)"));
  // A class code gets its symbol only: code 6 also has an unrelated description.
  EXPECT_THAT(printed.lines, Contains("          obj-class: 6 (0x0006) MDC_MOC_VMO_METRIC_NU"));
  // Each attribute value is decoded by its attribute identifier. A structured type such as TYPE
  // opens a deeper level for its fields, while a single code or bit set is finished on the same
  // line, as for the unit code and the metric spec below.
  EXPECT_THAT(printed.lines, Contains("              attribute-value: MDC_ATTR_ID_TYPE \"Type\", "
                                      "4 bytes, TYPE"));
  EXPECT_THAT(printed.lines, Contains("                code: 57664 (0xE140) MDC_MASS_BODY_ACTUAL "
                                      "\"Mass Body Actual\""));
  EXPECT_THAT(printed.lines, Contains("              attribute-value: MDC_ATTR_UNIT_CODE "
                                      "\"Unit-Code\", 2 bytes, 1731 (0x06C3) MDC_DIM_KILO_G \"kg\""));
  // 0xD040 is 1101 0000 0100 0000 in binary; counted from the left, the set bits are 0, 1, 3 and
  // 9.
  EXPECT_THAT(printed.lines, Contains("              attribute-value: MDC_ATTR_METRIC_SPEC_SMALL "
                                      "\"Metric-Spec-Small\", 2 bytes, 0xD040 (bits 0, 1, 3, 9)"));
  EXPECT_THAT(printed.lines, Contains("                  attribute-id: 2448 (0x0990) "
                                      "MDC_ATTR_TIME_STAMP_ABS"));
  EXPECT_THAT(printed.lines, Contains("                  attribute-len: 8 (0x0008)"));
}

TEST(ValuePrinter, MdsAttributesWithTextsAndTime) {
  const Printed printed = print(exampleVector("H233"));
  EXPECT_THAT(printed.errors, IsEmpty());
  EXPECT_THAT(printed.lines, Contains("            type: 4111 (0x100F) MDC_DEV_SPEC_PROFILE_SCALE"));
  // The hex bytes are always expected first and the quoted text is an addition after them, so a
  // reader can still see padding that the text leaves out.
  EXPECT_THAT(printed.lines, Contains("          manufacturer: 10 bytes: 54 68 65 43 6F 6D 70 61 "
                                      "6E 79 \"TheCompany\""));
  // Zero padding after the text does not hide it.
  EXPECT_THAT(printed.lines, Contains("          model-number: 12 bytes: 54 68 65 53 63 61 6C 65 "
                                      "41 42 43 00 \"TheScaleABC\""));
  // The eight bytes of a time hold two decimal digits each, in the order century, year, month,
  // day, hour, minute, second, hundredths. The printed form puts the time first and the date as
  // month/day/year, so this is 1 February.
  EXPECT_THAT(printed.lines, Contains("        attribute-value: MDC_ATTR_TIME_ABS \"Date-and-Time\", "
                                      "8 bytes, 12:05:00.00 02/01/2007"));
}

// The 12 bytes are a 4-byte number, FF 00 02 70, followed by an 8-byte absolute time. This is the
// complete line for the raw form; when a layout is known the printer appends to it, so an exact
// match on this string means that no layout was applied.
const char* const kWeightObservation =
    "          obs-val-data: 12 bytes: FF 00 02 70 20 07 02 01 12 10 00 00";

TEST(ValuePrinter, FixedScanReportIsLaidOutByTheLastConfigurationReport) {
  // The same printer has to see both APDUs: the scan report carries bare bytes, and only the
  // configuration report says which attributes they are and how long each one is.
  ValuePrinter printer;
  ASSERT_THAT(print(printer, exampleVector("H221")).errors, IsEmpty());
  const Printed printed = print(printer, exampleVector("H241"));
  EXPECT_THAT(printed.errors, IsEmpty());
  EXPECT_THAT(printed.lines, Contains("    event-type: 3357 (0x0D1D) MDC_NOTI_SCAN_REPORT_FIXED"));
  EXPECT_THAT(printed.lines, Contains(std::string(kWeightObservation) +
                                      ", laid out by configuration 0x4000"));
  // The top byte FF is the exponent -1 and the other three bytes are the mantissa 0x270 = 624,
  // which gives 62.4. These four bytes are the first entry of the layout and the time below takes
  // the remaining eight.
  EXPECT_THAT(printed.lines, Contains("            MDC_ATTR_NU_VAL_OBS_SIMPLE: "
                                      "\"Simple-Nu-Observed-Value\", 4 bytes, 0xFF000270 = 62.4"));
  EXPECT_THAT(printed.lines, Contains("            MDC_ATTR_TIME_STAMP_ABS: \"Absolute-Time-Stamp\", "
                                      "8 bytes, 12:10:00.00 02/01/2007"));

  // Without a configuration the bytes stay as they are.
  EXPECT_THAT(print(exampleVector("H241")).lines, Contains(kWeightObservation));
}

TEST(ValuePrinter, AssociationRequestForAnotherConfigurationForgetsTheMaps) {
  struct Case {
    const char* request;
    bool laidOut;
  };
  // H221 reports configuration 0x4000. A request that names 0x4000 again, as H211 does, must leave
  // the remembered layout in place, while a request for another configuration must drop it, or old
  // layouts would be applied to bytes of a different device setup.
  for (const Case& c : {Case{"H211", true}, Case{"H211_ID_05DC", false}}) {
    SCOPED_TRACE(c.request);
    ValuePrinter printer;
    print(printer, exampleVector("H221"));
    print(printer, exampleVector(c.request));
    const Printed printed = print(printer, exampleVector("H241"));
    // Falling back to raw bytes is a normal outcome, so neither case may report an error.
    EXPECT_THAT(printed.errors, IsEmpty());
    if (c.laidOut) {
      EXPECT_THAT(printed.lines, Contains(HasSubstr("= 62.4")));
    } else {
      EXPECT_THAT(printed.lines, Contains(kWeightObservation));
      // The exact match above covers the line of raw bytes only. This one makes sure that no
      // decoded value was printed beneath it either.
      EXPECT_THAT(printed.lines, Not(Contains(HasSubstr("= 62.4"))));
    }
  }
}

// The report holds two kinds of observation. One belongs to an object in the configuration and is
// laid out: 0xFF0002FA has exponent -1 and mantissa 762, hence 76.2. The other belongs to object
// 3, for which there is no map, so its bytes are printed unchanged with a line that gives the
// reason.
TEST(ValuePrinter, ObservationOfAnObjectTheConfigurationLacksStaysRaw) {
  ValuePrinter printer;
  print(printer, exampleVector("weighing_scale/std_config_05DC"));
  const Printed printed = print(printer, exampleVector("H241_ID_05DC"));
  EXPECT_THAT(printed.errors, IsEmpty());
  EXPECT_THAT(printed.lines, Contains("            MDC_ATTR_NU_VAL_OBS_SIMPLE: "
                                      "\"Simple-Nu-Observed-Value\", 4 bytes, 0xFF0002FA = 76.2"));
  EXPECT_THAT(printed.lines, Contains("          obs-val-data: 12 bytes: FF 00 00 F3 20 07 12 06 "
                                      "12 10 00 00"));
  EXPECT_THAT(printed.lines, Contains("            (object 3 is not in configuration 0x05DC)"));
}

TEST(ValuePrinter, BloodPressureCompoundValuesAndScannerReport) {
  ValuePrinter printer;
  const Printed config = print(printer, exampleVector("blood_pressure/roiv_mdc_noti_config"));
  EXPECT_THAT(config.errors, IsEmpty());
  EXPECT_THAT(config.lines, Contains("                [0]: 18949 (0x4A05) MDC_PRESS_BLD_NONINV_SYS "
                                     "\"Systolic\""));
  const Printed report =
      print(printer, exampleVector("blood_pressure/roiv_mds_note_scan_report_mp_fixed"));
  EXPECT_THAT(report.errors, IsEmpty());
  // The 10 bytes are a 2-byte element count, a 2-byte length and three 2-byte values. The layout
  // from the configuration report finds the attribute, and its own type then has to open the list
  // inside it.
  EXPECT_THAT(report.lines, Contains("                MDC_ATTR_NU_CMPD_VAL_OBS_BASIC: "
                                     "\"Compound-Basic-Nu-Observed-Value\", 10 bytes, "
                                     "BasicNuObsValueCmp, 3 elements"));
  EXPECT_THAT(report.lines, Contains("                  [0]: 0x0071 = 113"));
  EXPECT_THAT(report.lines, Contains("                  [2]: 0x0055 = 85"));
  EXPECT_THAT(report.lines, Contains("                MDC_ATTR_TIME_STAMP_ABS: "
                                     "\"Absolute-Time-Stamp\", 8 bytes, 15:35:53.00 07/21/2010"));

  // A variable report carries its values in attribute lists and needs no configuration.
  const Printed variable = print(exampleVector("pulse_oximeter/pulse_oximeter_unbuf_scan_report_var"));
  // This call used the overload with a new printer, so the layout learned from the report above
  // cannot have helped here.
  EXPECT_THAT(variable.errors, IsEmpty());
  EXPECT_THAT(variable.lines, Contains("              attribute-value: MDC_ATTR_NU_VAL_OBS_BASIC "
                                       "\"Basic-Nu-Observed-Value\", 2 bytes, 0x0062 = 98"));
}

TEST(ValuePrinter, ValuesOfSingleTypes) {
  struct Case {
    const char* type;
    const char* hex;
    const char* tree;
  };
  // The number rows split into exponent and mantissa. SFLOAT F258 has the 4-bit exponent -1 and
  // mantissa 0x258 = 600, printed 60.0; FLOAT FE00A0E6 has the 8-bit exponent -2 and mantissa
  // 41190, printed 411.90. Mantissas are signed, so 00FFFFFF is -1, whereas INT-U8 80 stays 128.
  // Octet strings and lists start with their own sizes: 00020141 is length 2, then 01 41, which
  // gets no quoted text because 01 is not printable.
  const Case cases[] = {
      {"SFLOAT-Type", "0078", "SFLOAT-Type: 0x0078 = 120\n"},
      {"SFLOAT-Type", "F258", "SFLOAT-Type: 0xF258 = 60.0\n"},  // exponent -1: one decimal
      {"BasicNuObsValue", "07FF", "BasicNuObsValue: 0x07FF = NaN (Value is not a number)\n"},
      {"BasicNuObsValue", "0802", "BasicNuObsValue: 0x0802 = -INFINITY (Value is -infinity)\n"},
      {"FLOAT-Type", "FE00A0E6", "FLOAT-Type: 0xFE00A0E6 = 411.90\n"},
      {"FLOAT-Type", "00FFFFFF", "FLOAT-Type: 0x00FFFFFF = -1\n"},
      {"SimpleNuObsValue", "00800000", "SimpleNuObsValue: 0x00800000 = NRes (Over or underflow)\n"},
      {"INT-U32", "FFFFFFFF", "INT-U32: 4294967295 (0xFFFFFFFF)\n"},
      {"INT-U8", "80", "INT-U8: 128 (0x80)\n"},
      {"TimeProtocolId", "0A45", "TimeProtocolId: 2629 (0x0A45) MDC_ATTR_MDS_TIME_INFO\n"},
      {"MeasurementStatus", "0000", "MeasurementStatus: 0x0000 (no bits set)\n"},
      {"BITS-32", "00000001", "BITS-32: 0x00000001 (bit 31)\n"},
      {"AbsoluteTime", "2010032114050900", "AbsoluteTime: 14:05:09.00 03/21/2010\n"},
      {"OCTET STRING", "0003414243", "OCTET STRING: 3 bytes: 41 42 43 \"ABC\"\n"},
      {"OCTET STRING", "00020141", "OCTET STRING: 2 bytes: 01 41\n"},
      {"OCTET STRING", "0000", "OCTET STRING: 0 bytes\n"},
      {"TYPE", "00024A05",
       "TYPE\n  partition: 2 (0x0002)\n  code: 18949 (0x4A05) MDC_PRESS_BLD_NONINV_SYS \"Systolic\"\n"},
      {"EnumVal", "0001000209D6",
       "EnumVal: enum-obj-id (0x0001), 2518 (0x09D6)\n"},
      {"AttributeIdList", "0002000409870A44",
       "AttributeIdList: 2 elements\n  [0]: 2439 (0x0987) MDC_ATTR_TIME_ABS\n"
       "  [1]: 2628 (0x0A44) MDC_ATTR_DEV_CONFIG_ID\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.hex);
    const TypeDescriptor* type = findCatalogueType(c.type);
    // Stops here on a misspelt type name, because the pointer is dereferenced below.
    ASSERT_NE(type, nullptr);
    ValuePrinter printer;
    const DecodedText decoded = printer.decode(*type, fromHex(c.hex));
    EXPECT_THAT(decoded.errors, IsEmpty());
    // The whole tree is compared, final newline included, so an additional line or a missing one
    // fails the case.
    EXPECT_EQ(decoded.tree, c.tree);
  }
}

// An identifier with no entry in the type table is not damage. The printer must keep the byte
// count, say which identifier it could not resolve, and report no error.
TEST(ValuePrinter, IdentifierWithoutATableRowLeavesTheBytes) {
  const Printed printed = print(exampleVector("H242"));
  EXPECT_THAT(printed.errors, IsEmpty());
  EXPECT_THAT(printed.lines, Contains("    event-reply-info: 0 bytes (no type known for identifier "
                                      "3357 (0x0D1D))"));
}

// The bytes count as follows. The PRST holds 14: invoke-id 2, choice 2, choice length 2, handle 2,
// list count 2, list length 2, and AA AA. The choice length says 8, but the handle and the list
// header take 6, and the list length says 2 for no elements. Decoding therefore stops after 12 of
// the 14 bytes.
TEST(ValuePrinter, LengthFieldsThatDisagreeWithTheirContentAreShown) {
  // A get whose list header says 2 content bytes for an empty list; the CHOICE counts them
  // too, and the decoder leaves them unread at the end of the PRST.
  const Printed printed =
      print(fromHex("E7 00 00 10 00 0E 00 01 01 03 00 08 00 00 00 00 00 02 AA AA"));
  EXPECT_THAT(printed.errors, IsEmpty());
  // ElementsAre fixes the complete output and its order: each disagreement is noted at the field
  // that caused it, and the unread bytes come last, indented as part of the PRST.
  EXPECT_THAT(printed.lines,
              ElementsAre("ApduType: prst (0xE700), PrstApdu, 14 bytes, DataApdu",
                          "  invoke-id: 1 (0x0001)",
                          "  message: roiv-cmip-get (0x0103, length field says 8 bytes but the "
                          "content takes 6), GetArgumentSimple",
                          "    obj-handle: 0 (0x0000)",
                          "    attribute-id-list: AttributeIdList, 0 elements, length field says 2 "
                          "bytes but the content takes 0",
                          "  (2 bytes after the value, not decoded: AA AA)"));
}

TEST(ValuePrinter, DamagedInputIsReportedWithItsByteOffset) {
  struct Case {
    const char* name;
    const char* hex;
    const char* error;
    const char* firstLine;  // "" when nothing decodes
  };
  // Offsets count from the first byte of the input, also inside nested values. In the PRST rows
  // the APDU header takes bytes 0 to 3 and the PRST length bytes 4 and 5, so the content starts at
  // 6 and the message choice, after the invoke-id, at 8. In the list row the handle ends at 13, so
  // the failing list header is at 14, and its length of 16 has nothing behind it. A failure at the
  // top level leaves no tree; one inside the PRST keeps the outer line and shows the content as
  // raw bytes.
  const Case cases[] = {
      {"header cut short", "E7 00", "APDU too short: 2 bytes, the header alone takes 4", ""},
      {"length field beyond the bytes", "E7 00 00 32 00 00 00",
       "APDU length field says 50 bytes but 3 follow", ""},
      {"unknown APDU choice", "E8 00 00 02 00 00",
       "decoding stopped at byte 0: the input is not a valid ApduType: an unknown CHOICE value "
       "there, or an integer or string that runs past the end (bytes from there: E8 00 00 02 00 "
       "00)",
       ""},
      {"unknown message choice inside the PRST", "E7 00 00 0E 00 0C 00 01 02 FF 00 06 00 00 00 00 00 00",
       "decoding stopped at byte 8: ApduType.prst (bytes 6 to 17) is not a valid DataApdu: an "
       "unknown CHOICE value there, or an integer or string that runs past the end (bytes from "
       "there: 02 FF 00 06 00 00 00 00 ...)",
       "ApduType: prst (0xE700), PrstApdu, 12 bytes: 00 01 02 FF 00 06 00 00 00 00 00 00"},
      {"list longer than the bytes", "E7 00 00 0E 00 0C 00 01 01 03 00 06 00 00 00 00 00 10",
       "decoding stopped at byte 14: ApduType.prst (bytes 6 to 17) is not a valid DataApdu: a list "
       "or CHOICE header there declares more bytes than follow (bytes from there: 00 00 00 10)",
       "ApduType: prst (0xE700), PrstApdu, 12 bytes: 00 01 01 03 00 06 00 00 00 00 00 10"},
      {"attribute value one byte short",
       "E7 00 00 13 00 11 00 00 02 05 00 0B 00 28 00 01 00 05 09 53 00 01 01",
       "decoding stopped at byte 22: ApduType.prst.message.rors-cmip-confirmed-set.attribute-list"
       "[0].attribute-value (bytes 22 to 22) is not a valid OperationalState: an unknown CHOICE "
       "value there, or an integer or string that runs past the end (bytes from there: 01)",
       "ApduType: prst (0xE700), PrstApdu, 17 bytes, DataApdu"},
      {"bytes after the APDU", "E4 00 00 02 00 00 FF", "APDU length field says 2 bytes but 3 follow",
       "ApduType: rlrq (0xE400), RlrqApdu"},
      {"bytes after the value", "E4 00 00 03 00 00 FF",
       "the ApduType value ends at byte 6 but the input has 7 bytes; left over: FF",
       "ApduType: rlrq (0xE400, length field says 3 bytes but the content takes 2), RlrqApdu"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Printed printed = print(fromHex(c.hex));
    // Exactly one error is expected, so a fault inside a nested value must not be reported a
    // second time by the levels around it.
    EXPECT_THAT(printed.errors, ElementsAre(c.error));
    if (*c.firstLine == '\0') {
      EXPECT_THAT(printed.lines, IsEmpty());
    } else {
      ASSERT_FALSE(printed.lines.empty());
      EXPECT_EQ(printed.lines[0], c.firstLine);
    }
  }
}

}  // namespace
