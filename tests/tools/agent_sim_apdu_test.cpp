// The simulator's APDUs are correct MDER: every one, for every profile, report form and
// scanner, is decoded whole by the project's catalogue at every level (APDU, DataApdu,
// event-info, each attribute value by its attribute's type) and encodes back to the same
// bytes. Two builders are also held against example APDUs byte for byte.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "src/codec/owned_value.h"
#include "src/codec/types/catalogue.h"
#include "support/hex.h"
#include "tools/agent_sim/apdu_builder.h"
#include "tools/agent_sim/profiles.h"

namespace {

namespace sim = agent_sim;

const sim::ReportForm kForms[] = {sim::ReportForm::Fixed,   sim::ReportForm::Var,
                                  sim::ReportForm::Grouped, sim::ReportForm::MpFixed,
                                  sim::ReportForm::MpVar,   sim::ReportForm::MpGrouped};
const sim::ScannerKind kScanners[] = {sim::ScannerKind::None, sim::ScannerKind::Episodic,
                                      sim::ScannerKind::Periodic};

// Decodes `size` bytes as `type`, requiring every bit to be taken, and encodes the value
// again: MDER has one encoding per value, so correct bytes come back unchanged.
template <typename T>
OwnedValue<T> decodeCanonical(const TypeDescriptor& type, const uint8_t* bytes, int32_t size,
                              const std::string& where) {
  SCOPED_TRACE(where + " as " + type.name);
  OwnedValue<T> value(type);
  const DecodeResult decoded = value.decode(bytes, static_cast<size_t>(size));
  EXPECT_EQ(decoded.code, DECODE_OK);
  EXPECT_EQ(decoded.consumed, size * 8);
  if (decoded.code != DECODE_OK) return value;
  uint8_t* again = nullptr;
  size_t againSize = 0;
  const EncodeResult encoded = mderEncodeToNewBuffer(&type, value.get(), &again, &againSize);
  EXPECT_EQ(encoded.encoded, size * 8);
  if (again != nullptr) {
    EXPECT_EQ(toHex(again, againSize), toHex(bytes, static_cast<size_t>(size)));
    std::free(again);
  }
  return value;
}

const OpenTypeRow* row(const OpenTypeRow* table, int32_t identifier) {
  const int32_t index = findOpenTypeRow(table, identifier);
  return index < 0 ? nullptr : &table[index];
}

// Every attribute of a list has a row in the attribute table and its value is canonical MDER
// of that row's type.
void expectAttributes(const SetOfList& attributes, const std::string& where) {
  for (int32_t i = 0; i < attributes.count; ++i) {
    const auto& ava = *static_cast<const AVA_Type*>(attributes.items[i]);
    const std::string name = where + ", attribute " + std::to_string(ava.attribute_id);
    const OpenTypeRow* attributeRow = row(OPEN_TYPES_ATTRIBUTES, ava.attribute_id);
    ASSERT_NE(attributeRow, nullptr) << name;
    auto value = decodeCanonical<void>(*attributeRow->type, ava.attribute_value.buf,
                                       ava.attribute_value.size, name);
    if (attributeRow->type != &DEF_RegCertDataList || !value) continue;
    const auto& list = *static_cast<const RegCertDataList*>(value.get());
    for (int32_t k = 0; k < list.count; ++k) {
      const auto& entry = *static_cast<const RegCertData*>(list.items[k]);
      int32_t identifier = 0;
      ASSERT_EQ(openTypeIdentifier(&DEF_RegCertData, &entry, &identifier), 0);
      const OpenTypeRow* body = row(OPEN_TYPES_REGULATORY, identifier);
      ASSERT_NE(body, nullptr) << name;
      decodeCanonical<void>(*body->type, entry.auth_body_data.buf, entry.auth_body_data.size,
                            name + ", certification entry");
    }
  }
}

// A whole PRST down to its DataApdu.
OwnedValue<DataApdu> decodePrst(const sim::Bytes& apdu, const std::string& where) {
  auto outer = decodeCanonical<ApduType>(DEF_ApduType, apdu.data(), static_cast<int32_t>(apdu.size()), where);
  if (!outer || outer->present != ApduType::PR_prst) {
    ADD_FAILURE() << where << ": not a PRST";
    return OwnedValue<DataApdu>(DEF_DataApdu);
  }
  const OctetStringValue& octets = outer->choice.prst;
  return decodeCanonical<DataApdu>(DEF_DataApdu, octets.buf, octets.size, where + ", DataApdu");
}

// The event-info of an event report, decoded by the type its event type names.
OwnedValue<void> decodeEventInfo(const DataApdu& data, const TypeDescriptor& expected,
                                 const std::string& where) {
  const EventReportArgumentSimple& report = data.message.choice.roiv_cmip_confirmed_event_report;
  const OpenTypeRow* eventRow = row(OPEN_TYPES_NOTIFICATIONS, report.event_type);
  EXPECT_NE(eventRow, nullptr) << where << ": event type " << report.event_type;
  if (eventRow == nullptr) return OwnedValue<void>(expected);
  EXPECT_EQ(eventRow->type, &expected) << where << ": event type " << eventRow->symbol;
  return decodeCanonical<void>(*eventRow->type, report.event_info.buf, report.event_info.size,
                               where + ", event-info");
}

const TypeDescriptor& reportInfoType(sim::ReportForm form) {
  switch (form) {
    case sim::ReportForm::Fixed: return DEF_ScanReportInfoFixed;
    case sim::ReportForm::Var: return DEF_ScanReportInfoVar;
    case sim::ReportForm::Grouped: return DEF_ScanReportInfoGrouped;
    case sim::ReportForm::MpFixed: return DEF_ScanReportInfoMPFixed;
    case sim::ReportForm::MpVar: return DEF_ScanReportInfoMPVar;
    case sim::ReportForm::MpGrouped: return DEF_ScanReportInfoMPGrouped;
  }
  return DEF_ScanReportInfoFixed;
}

TEST(AgentSimApdus, ConfigurationReportsOfEveryProfileAndScanner) {
  for (const sim::Profile& profile : sim::allProfiles()) {
    for (sim::ScannerKind scanner : kScanners) {
      const std::string where = std::string(profile.name) + " scanner " +
                                std::to_string(static_cast<int>(scanner));
      const auto objects = sim::configObjects(profile, scanner, true, 1000);
      const sim::Bytes apdu = sim::buildEventReport(
          7, true, 0, 1234, MDC_NOTI_CONFIG, sim::configReportInfo(profile.configId, objects));
      auto data = decodePrst(apdu, where);
      ASSERT_TRUE(data);
      EXPECT_EQ(data->invoke_id, 7);
      ASSERT_EQ(data->message.present, DataApdu_message::PR_roiv_cmip_confirmed_event_report);
      auto info = decodeEventInfo(*data, DEF_ConfigReport, where);
      ASSERT_TRUE(info);
      const auto& report = *static_cast<const ConfigReport*>(info.get());
      EXPECT_EQ(report.config_report_id, profile.configId);
      ASSERT_EQ(report.config_obj_list.count, static_cast<int32_t>(objects.size()));
      for (int32_t i = 0; i < report.config_obj_list.count; ++i) {
        const auto& object = *static_cast<const ::ConfigObject*>(report.config_obj_list.items[i]);
        expectAttributes(object.attributes, where + ", object " + std::to_string(object.obj_handle));
      }
    }
  }
}

TEST(AgentSimApdus, MdsAttributesOfEveryProfile) {
  for (const sim::Profile& profile : sim::allProfiles()) {
    const sim::AgentIdentity identity = sim::identityFor(profile, 42);
    const sim::Bytes apdu =
        sim::buildGetResult(0x1234, 0, sim::mdsAttributes(profile, identity, {2024, 2, 29, 23, 59, 58, 99}));
    auto data = decodePrst(apdu, profile.name);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->message.present, DataApdu_message::PR_rors_cmip_get);
    const GetResultSimple& result = data->message.choice.rors_cmip_get;
    EXPECT_EQ(result.obj_handle, 0);
    EXPECT_GE(result.attribute_list.count, 7);
    expectAttributes(result.attribute_list, profile.name);
  }
}

TEST(AgentSimApdus, ScanReportsOfEveryProfileFormAndScanner) {
  for (const sim::Profile& profile : sim::allProfiles()) {
    for (sim::ReportForm form : kForms) {
      for (sim::ScannerKind scanner : kScanners) {
        if (scanner == sim::ScannerKind::None && sim::isGrouped(form)) continue;
        const std::string where = std::string(profile.name) + " " + sim::reportFormName(form) +
                                  " scanner " + std::to_string(static_cast<int>(scanner));
        std::vector<sim::PersonObservations> persons;
        for (uint32_t p = 0; p < (sim::isMultiPerson(form) ? 3u : 1u); ++p) {
          sim::PersonObservations person{static_cast<uint16_t>(p + 1), {}};
          const auto values = profile.values(9, 4, p);
          for (size_t k = 0; k < profile.objects.size(); ++k) {
            person.observations.push_back(
                {profile.objects[k].handle,
                 sim::observationAttributes(profile.objects[k], values[k], {2025, 12, 31, 23, 59, 59, 50})});
          }
          persons.push_back(person);
        }
        const sim::Bytes apdu = sim::buildEventReport(
            3, false, scanner == sim::ScannerKind::None ? 0 : sim::SCANNER_HANDLE, 99,
            sim::scanReportEventType(form, scanner),
            sim::scanReportInfo(form, sim::AGENT_INITIATED_DATA_REQ_ID, 4, persons));
        auto data = decodePrst(apdu, where);
        ASSERT_TRUE(data);
        ASSERT_EQ(data->message.present, DataApdu_message::PR_roiv_cmip_event_report);
        decodeEventInfo(*data, reportInfoType(form), where);
      }
    }
  }
}

TEST(AgentSimApdus, AnswersAndReleaseApdus) {
  const sim::Attribute state{MDC_ATTR_OP_STAT, {0x00, 0x00}};
  const struct {
    const char* name;
    sim::Bytes apdu;
    int32_t choice;
  } cases[] = {
      {"SET result", sim::buildSetResult(5, sim::SCANNER_HANDLE, {state}), DataApdu_message::PR_rors_cmip_confirmed_set},
      {"ACTION result", sim::buildActionResult(6, 0, MDC_ACT_SET_TIME, {}), DataApdu_message::PR_rors_cmip_confirmed_action},
      {"roer", sim::buildRoer(8, sim::ROER_NO_SUCH_ACTION), DataApdu_message::PR_roer},
  };
  for (const auto& c : cases) {
    auto data = decodePrst(c.apdu, c.name);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->message.present, c.choice) << c.name;
  }
  EXPECT_EQ(toHex(sim::buildRlrq(0)), "E4 00 00 02 00 00");
  EXPECT_EQ(toHex(sim::buildRlre(0)), "E5 00 00 02 00 00");
  EXPECT_EQ(toHex(sim::buildAbrt(2)), "E6 00 00 02 00 02");
  EXPECT_EQ(toHex(sim::buildRoer(0x0102, 9)), "E7 00 00 0C 00 0A 01 02 03 00 00 04 00 09 00 00");
}

// The blood-pressure monitor's AARQ of the examples: MDER only, agent-initiated data requests.
TEST(AgentSimApdus, AssociationRequestMatchesTheExample) {
  const sim::Bytes aarq =
      sim::buildAarq({0x00, 0x22, 0x09, 0x22, 0x58, 0x08, 0x03, 0xCC}, 0x4000);
  EXPECT_EQ(toHex(aarq),
            toHex(fromHex("E2000032800000000001002A50790026800000008000800000000000000000800000000800"
                          "220922580803CC40000001010000000000")));
  auto outer = decodeCanonical<ApduType>(DEF_ApduType, aarq.data(), static_cast<int32_t>(aarq.size()), "AARQ");
  ASSERT_EQ(outer->present, ApduType::PR_aarq);
  const auto& proto = *static_cast<const DataProto*>(outer->choice.aarq.data_proto_list.items[0]);
  decodeCanonical<PhdAssociationInformation>(DEF_PhdAssociationInformation, proto.data_proto_info.buf,
                                             proto.data_proto_info.size, "association information");
}

// The fixed scan report of the examples' blood-pressure monitor, from the same observations:
// the compound pressure 120/80/100 and a pulse of 60.0, both stamped 2007-12-06 12:10.
TEST(AgentSimApdus, FixedScanReportMatchesTheExample) {
  const sim::Bytes time = fromHex("2007120612100000");
  const std::vector<sim::PersonObservations> persons = {
      {0,
       {{1, {{0x0A75, fromHex("0003000600780050 0064")}, {0x0990, time}}},
        {2, {{0x0A4C, fromHex("F258")}, {0x0990, time}}}}}};
  const sim::Bytes report = sim::buildEventReport(
      0x0054, true, 0, 0x00490050, 0x0D1D,
      sim::scanReportInfo(sim::ReportForm::Fixed, sim::AGENT_INITIATED_DATA_REQ_ID, 0, persons));
  EXPECT_EQ(toHex(report),
            toHex(fromHex("E700003E003C0054010100360000004900500D1D002CF000000000020024000100120003"
                          "000600780050006420071206121000000002000AF2582007120612100000")));
  // The same words from numbers: SFLOAT 60.0 with one decimal place, 120 with none.
  EXPECT_EQ(sim::sfloatWord(60.0, 1), 0xF258);
  EXPECT_EQ(sim::sfloatWord(120, 0), 0x0078);
  EXPECT_EQ(sim::sfloatWord(-2.5, 1), 0xFFE7);
  EXPECT_EQ(sim::floatWord(62.4, 1), 0xFF000270u);
  EXPECT_EQ(sim::floatWord(36.8, 1), 0xFF000170u);
}

}  // namespace
