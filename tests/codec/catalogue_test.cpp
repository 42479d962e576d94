// Tests of the ASN.1 type catalogue: the shape of every descriptor, the widths and sizes of the
// scalar types, the open-type tables, the constraint tests, and real APDUs decoded down to
// their innermost values and encoded back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "src/codec/mder.h"
#include "src/codec/types/catalogue.h"
#include "support/hex.h"

namespace {

// Owns one decoded value and releases it whatever the test's outcome.
struct Decoded {
  // Not owned. The destructor needs it to know how to release the value, so the descriptor has to
  // outlive this object.
  const TypeDescriptor* type;
  // Starts as null so that the decoder creates the value itself. Whatever the decoder stores here,
  // also after a failure, is what the destructor hands to freeValue.
  void* value = nullptr;
  DecodeResult result{};

  // The outcome is stored and not asserted, because gtest's ASSERT macros cannot be used in a
  // constructor. Each test has to look at result.code before it trusts the value.
  Decoded(const TypeDescriptor* descriptor, const uint8_t* bytes, size_t size)
      : type(descriptor) {
    result = mderDecode(nullptr, type, &value, bytes, size);
  }
  // Tests pass temporaries from fromHex and read decoded strings on later lines, so a decoded
  // value must not point into these bytes.
  Decoded(const TypeDescriptor& descriptor, const std::vector<uint8_t>& bytes)
      : Decoded(&descriptor, bytes.data(), bytes.size()) {}
  // Runs as well when an ASSERT leaves the test early, so no test releases a value by hand.
  ~Decoded() { freeValue(type, value); }
  // A copy would hold the same pointer, and the two destructors would release one value twice.
  Decoded(const Decoded&) = delete;
  Decoded& operator=(const Decoded&) = delete;

  // The cast is unchecked: T has to be the record that belongs to `type`, and the decode must have
  // succeeded before the pointer is used.
  template <typename T>
  T* as() const { return static_cast<T*>(value); }
};

// The encoding as hex, or "encoding failed".
std::string encodeHex(const TypeDescriptor* type, const void* value) {
  // The encoder allocates the buffer and passes ownership to this function, which turns it into
  // text and releases it with std::free.
  uint8_t* bytes = nullptr;
  size_t size = 0;
  // A failure comes back as ordinary text, so a test can expect it with the same EXPECT_EQ it uses
  // for hex.
  if (mderEncodeToNewBuffer(type, value, &bytes, &size).encoded < 0) return "encoding failed";
  std::string hex = toHex(bytes, size);
  std::free(bytes);
  return hex;
}

// The set drops repeated pointers, so comparing its size with that of the list shows a descriptor
// listed twice. The tests also use it to ask whether a member's type belongs to the catalogue.
std::set<const TypeDescriptor*> catalogueSet() {
  const auto all = allCatalogueTypes();
  return {all.begin(), all.end()};
}

// Returns the first member of that name, or null. The result points into the type's own member
// array, so two such pointers can be compared to find which member comes first on the wire.
const MemberDescriptor* memberNamed(const TypeDescriptor& type, const char* name) {
  for (int32_t i = 0; i < type.memberCount; ++i)
    if (std::strcmp(type.members[i].name, name) == 0) return &type.members[i];
  return nullptr;
}

// Compares addresses and not names, since DEF_INTEGER and DEF_MachineInteger are both called
// "INTEGER". These five carry no constraints of their own and are left out when the scalar types
// are counted.
bool isBase(const TypeDescriptor* type) {
  return type == &DEF_OCTET_STRING || type == &DEF_ANY || type == &DEF_BIT_STRING ||
         type == &DEF_INTEGER || type == &DEF_MachineInteger;
}

// ---- Shape of the descriptors ------------------------------------------------------------------

TEST(CatalogueStructure, EveryDescriptorIsCompleteAndListedOnce) {
  const auto all = allCatalogueTypes();
  const std::set<const TypeDescriptor*> known = catalogueSet();
  // The number is fixed on purpose: a type added to or dropped from the catalogue has to be
  // entered here, and in the tables below that cover its kind.
  EXPECT_EQ(all.size(), 169u);
  EXPECT_EQ(known.size(), all.size()) << "a descriptor is listed twice";

  std::map<std::string, int> names;
  for (const TypeDescriptor* type : all) {
    // These two are assertions because the pointers are followed on the next lines; the remaining
    // checks let the loop go on to the other types.
    ASSERT_NE(type, nullptr);
    ASSERT_NE(type->name, nullptr);
    SCOPED_TRACE(type->name);
    EXPECT_STRNE(type->name, "");
    ++names[type->name];
    EXPECT_TRUE(type->freeValue && type->checkConstraints && type->decodeMder && type->encodeMder);

    const KindParameters& kind = type->kindParameters;
    // The kind of a type dictates its four handlers and the C record its value is kept in. A
    // descriptor that mixed them would make a decoder write one form where the free or check
    // function expects another.
    switch (type->kind) {
      case TypeKind::Sequence:
      case TypeKind::Choice: {
        const bool sequence = type->kind == TypeKind::Sequence;
        EXPECT_EQ(type->decodeMder, sequence ? sequenceDecode : choiceDecode);
        EXPECT_EQ(type->encodeMder, sequence ? sequenceEncode : choiceEncode);
        EXPECT_EQ(type->freeValue, sequence ? sequenceFree : choiceFree);
        EXPECT_EQ(type->checkConstraints, sequence ? sequenceCheck : choiceCheck);
        ASSERT_GT(type->memberCount, 0);
        for (int32_t i = 0; i < type->memberCount; ++i) {
          // Members of a SEQUENCE or CHOICE lie inside the record at an offset, so their flags are
          // 0; contrast the list elements below, which are held by pointer.
          const MemberDescriptor& member = type->members[i];
          EXPECT_STRNE(member.name, "");
          EXPECT_EQ(member.flags, 0u) << member.name << " is inline";
          EXPECT_EQ(known.count(member.type), 1u) << member.name << "'s type is not listed";
          // Only the alternatives of a CHOICE have a number on the wire. SEQUENCE members are told
          // apart by their order, so a tag there would mean nothing.
          if (sequence) {
            EXPECT_EQ(member.tag, 0u) << member.name;
          }
        }
        if (!sequence) {
          // The selector that tells which alternative is present takes the first four bytes of the
          // record, and the fit test below relies on the alternatives starting after it.
          EXPECT_EQ(kind.presentSize, 4u);
          EXPECT_EQ(kind.presentOffset, 0u);
        }
        break;
      }
      case TypeKind::SetOf:
        EXPECT_EQ(type->decodeMder, setOfDecode);
        EXPECT_EQ(type->encodeMder, setOfEncode);
        EXPECT_EQ(type->freeValue, setOfFree);
        EXPECT_EQ(type->checkConstraints, setOfCheck);
        EXPECT_EQ(kind.valueSize, sizeof(SetOfList));
        ASSERT_EQ(type->memberCount, 1);
        // A list stores pointers to its elements, not the elements themselves. OpenTypeWalker
        // depends on this when it passes items[i] straight on.
        EXPECT_EQ(type->members[0].flags, MEMBER_BY_REFERENCE);
        EXPECT_STREQ(type->members[0].name, "");
        EXPECT_EQ(known.count(type->members[0].type), 1u) << "element type is not listed";
        break;
      case TypeKind::OctetString:
        EXPECT_EQ(type->decodeMder, octetStringDecode);
        EXPECT_EQ(type->encodeMder, octetStringEncode);
        EXPECT_EQ(type->freeValue, octetStringFree);
        // A bit string needs a further field for the number of unused bits, so its record differs
        // from that of a plain octet string.
        EXPECT_EQ(kind.valueSize, kind.subvariant == OCTET_SUBVARIANT_BIT_STRING
                                      ? sizeof(BitStringValue)
                                      : sizeof(OctetStringValue));
        EXPECT_EQ(type->memberCount, 0);
        break;
      case TypeKind::Integer:
        EXPECT_EQ(type->decodeMder, integerDecode);
        EXPECT_EQ(type->encodeMder, integerEncode);
        EXPECT_EQ(type->freeValue, integerFree);
        // An IntegerValue keeps the content octets as a buffer and a size, while the
        // MachineInteger of the next case is a plain number. The two cannot stand in for each
        // other.
        EXPECT_EQ(kind.valueSize, sizeof(IntegerValue));
        EXPECT_EQ(type->memberCount, 0);
        break;
      case TypeKind::MachineInt:
        EXPECT_EQ(type->decodeMder, machineIntegerDecode);
        EXPECT_EQ(type->encodeMder, machineIntegerEncode);
        EXPECT_EQ(type->freeValue, machineIntegerFree);
        EXPECT_EQ(kind.valueSize, sizeof(MachineInteger));
        EXPECT_EQ(type->memberCount, 0);
        break;
    }
  }
  // Names are unique but for the two INTEGER kinds and the inline lists that two SEQUENCEs
  // each declare.
  std::map<std::string, int> repeated;
  // Keeps only the names that occur more than once, so the comparison below fails both for a new
  // clash and for an expected one that has gone.
  for (const auto& [name, count] : names)
    if (count > 1) repeated[name] = count;
  const std::map<std::string, int> expected = {
      {"INTEGER", 2}, {"obs-scan-fixed", 2}, {"obs-scan-var", 2}};
  EXPECT_EQ(repeated, expected);
  // With two types of this name the lookup gives DEF_INTEGER; DEF_MachineInteger can be reached
  // only by its symbol.
  EXPECT_EQ(findCatalogueType("INTEGER"), &DEF_INTEGER);
  EXPECT_EQ(findCatalogueType("obs-scan-grouped"), &DEF_ScanReportInfoGrouped_obs_scan_grouped);
  // The lookup takes the ASN.1 spelling with a hyphen. The C spelling with an underscore is
  // unknown to it, as the next line shows.
  EXPECT_EQ(findCatalogueType("AVA-Type"), &DEF_AVA_Type);
  EXPECT_EQ(findCatalogueType("AVA_Type"), nullptr);
}

// A member's value must fit between its place and the next member's: a value record field of
// the wrong form (a 4-byte integer where the descriptor's decoder writes an IntegerValue)
// would be overwritten past its end.
TEST(CatalogueStructure, MemberValuesFitTheirPlacesInTheRecord) {
  for (const TypeDescriptor* type : allCatalogueTypes()) {
    if (type->kind != TypeKind::Sequence && type->kind != TypeKind::Choice) continue;
    SCOPED_TRACE(type->name);
    const uint32_t recordSize = type->kindParameters.valueSize;
    for (int32_t i = 0; i < type->memberCount; ++i) {
      const MemberDescriptor& member = type->members[i];
      // The first byte after the member's value. It may lie before the next member's offset
      // because of padding, so the checks use "at most" and not equality.
      const uint32_t end = member.offset + member.type->kindParameters.valueSize;
      EXPECT_LE(end, recordSize) << member.name;
      if (type->kind == TypeKind::Choice) {
        // Alternatives may share the same storage, so there is no next member to compare with.
        // They only have to start behind the four-byte selector and end within the record.
        EXPECT_GE(member.offset, type->kindParameters.presentOffset + 4) << member.name;
      } else if (i + 1 < type->memberCount) {
        // The last member has no successor and is held by the record size alone.
        EXPECT_LE(end, type->members[i + 1].offset) << member.name << " overlaps the next member";
      }
    }
  }
}

// One expected member: its ASN.1 name and the exact descriptor it must point to.
struct MemberShape {
  const char* name;
  const TypeDescriptor* type;
};

// The expected SEQUENCE with its members in wire order; the vector lets every row have its own
// length.
struct TypeShape {
  const TypeDescriptor* type;
  const char* name;
  std::vector<MemberShape> members;
};

// The SEQUENCEs whose members the round trips below do not pin down, and those whose member
// types are easy to confuse (an inline list per owner, INT-U16 against DataReqId, a single
// ObservationScanGrouped against a list of them).
TEST(CatalogueStructure, SequencesHaveTheirMembersInWireOrder) {
  // The types are compared by address because a round trip cannot see every mix-up: INT-U16 and
  // DataReqId are both 16 bits wide, so exchanging them would give the same bytes. A reordered row
  // here must match a reordered descriptor, since the order is the wire format.
  const TypeShape shapes[] = {
      {&DEF_DataApdu, "DataApdu",
       {{"invoke-id", &DEF_InvokeIDType}, {"message", &DEF_DataApdu_message}}},
      {&DEF_EventReportResultSimple, "EventReportResultSimple",
       {{"obj-handle", &DEF_HANDLE}, {"currentTime", &DEF_RelativeTime},
        {"event-type", &DEF_OID_Type}, {"event-reply-info", &DEF_ANY}}},
      {&DEF_MetricStructureSmall, "MetricStructureSmall",
       {{"ms-struct", &DEF_MachineInteger}, {"ms-comp-no", &DEF_INT_U8}}},
      {&DEF_SampleType, "SampleType",
       {{"sample-size", &DEF_INT_U8}, {"significant-bits", &DEF_MachineInteger}}},
      {&DEF_SaSpec, "SaSpec",
       {{"array-size", &DEF_INT_U16}, {"sample-type", &DEF_SampleType}, {"flags", &DEF_SaFlags}}},
      {&DEF_ProdSpecEntry, "ProdSpecEntry",
       {{"spec-type", &DEF_MachineInteger}, {"component-id", &DEF_PrivateOid},
        {"prod-spec", &DEF_OCTET_STRING}}},
      {&DEF_MdsTimeInfo, "MdsTimeInfo",
       {{"mds-time-cap-state", &DEF_MdsTimeCapState}, {"time-sync-protocol", &DEF_TimeProtocolId},
        {"time-sync-accuracy", &DEF_RelativeTime}, {"time-resolution-abs-time", &DEF_INT_U16},
        {"time-resolution-rel-time", &DEF_INT_U16},
        {"time-resolution-high-res-time", &DEF_INT_U32}}},
      {&DEF_ContinuaBodyStruct, "ContinuaBodyStruct",
       {{"major-IG-version", &DEF_INT_U8}, {"minor-IG-version", &DEF_INT_U8},
        {"certified-devices", &DEF_CertifiedDeviceClassList}}},
      {&DEF_RegCertData, "RegCertData",
       {{"auth-body-and-struc-type", &DEF_AuthBodyAndStrucType}, {"auth-body-data", &DEF_ANY}}},
      {&DEF_AuthBodyAndStrucType, "AuthBodyAndStrucType",
       {{"auth-body", &DEF_AuthBody}, {"auth-body-struc-type", &DEF_AuthBodyStrucType}}},
      {&DEF_ManufSpecAssociationInformation, "ManufSpecAssociationInformation",
       {{"data-proto-id-ext", &DEF_UuidIdent}, {"data-proto-info-ext", &DEF_ANY}}},
      {&DEF_ScanReportInfoVar, "ScanReportInfoVar",
       {{"data-req-id", &DEF_DataReqId}, {"scan-report-no", &DEF_INT_U16},
        {"obs-scan-var", &DEF_ScanReportInfoVar_obs_scan_var}}},
      {&DEF_ScanReportPerVar, "ScanReportPerVar",
       {{"person-id", &DEF_PersonId}, {"obs-scan-var", &DEF_ScanReportPerVar_obs_scan_var}}},
      {&DEF_ScanReportInfoFixed, "ScanReportInfoFixed",
       {{"data-req-id", &DEF_DataReqId}, {"scan-report-no", &DEF_INT_U16},
        {"obs-scan-fixed", &DEF_ScanReportInfoFixed_obs_scan_fixed}}},
      {&DEF_ScanReportPerFixed, "ScanReportPerFixed",
       {{"person-id", &DEF_PersonId},
        {"obs-scan-fixed", &DEF_ScanReportPerFixed_obs_scan_fixed}}},
      {&DEF_ScanReportInfoGrouped, "ScanReportInfoGrouped",
       {{"data-req-id", &DEF_INT_U16}, {"scan-report-no", &DEF_INT_U16},
        {"obs-scan-grouped", &DEF_ScanReportInfoGrouped_obs_scan_grouped}}},
      {&DEF_ScanReportPerGrouped, "ScanReportPerGrouped",
       {{"person-id", &DEF_PersonId}, {"obs-scan-grouped", &DEF_ObservationScanGrouped}}},
      {&DEF_ScanReportInfoMPGrouped, "ScanReportInfoMPGrouped",
       {{"data-req-id", &DEF_INT_U16}, {"scan-report-no", &DEF_INT_U16},
        {"scan-per-grouped", &DEF_ScanReportInfoMPGrouped_scan_per_grouped}}},
      {&DEF_ScanReportInfoMPVar, "ScanReportInfoMPVar",
       {{"data-req-id", &DEF_DataReqId}, {"scan-report-no", &DEF_INT_U16},
        {"scan-per-var", &DEF_ScanReportInfoMPVar_scan_per_var}}},
      {&DEF_SegmEntryElem, "SegmEntryElem",
       {{"class-id", &DEF_OID_Type}, {"metric-type", &DEF_TYPE}, {"handle", &DEF_HANDLE},
        {"attr-val-map", &DEF_AttrValMap}}},
      {&DEF_PmSegmentEntryMap, "PmSegmentEntryMap",
       {{"segm-entry-header", &DEF_SegmEntryHeader},
        {"segm-entry-elem-list", &DEF_SegmEntryElemList}}},
      {&DEF_SegmDataEventDescr, "SegmDataEventDescr",
       {{"segm-instance", &DEF_InstNumber}, {"segm-evt-entry-index", &DEF_INT_U32},
        {"segm-evt-entry-count", &DEF_INT_U32}, {"segm-evt-status", &DEF_SegmEvtStatus}}},
      {&DEF_SegmentDataEvent, "SegmentDataEvent",
       {{"segm-data-event-descr", &DEF_SegmDataEventDescr},
        {"segm-data-event-entries", &DEF_OCTET_STRING}}},
      {&DEF_SegmentInfo, "SegmentInfo",
       {{"seg-inst-no", &DEF_InstNumber}, {"seg-info", &DEF_AttributeList}}},
      {&DEF_TrigSegmDataXferRsp, "TrigSegmDataXferRsp",
       {{"seg-inst-no", &DEF_InstNumber}, {"trig-segm-xfer-rsp", &DEF_TrigSegmXferRsp}}},
      {&DEF_AttributeModEntry, "AttributeModEntry",
       {{"modify-operator", &DEF_ModifyOperator}, {"attribute", &DEF_AVA_Type}}},
      {&DEF_EnumObsValue, "EnumObsValue",
       {{"metric-id", &DEF_OID_Type}, {"state", &DEF_MeasurementStatus}, {"value", &DEF_EnumVal}}},
      {&DEF_ScaleRangeSpec32, "ScaleRangeSpec32",
       {{"lower-absolute-value", &DEF_FLOAT_Type}, {"upper-absolute-value", &DEF_FLOAT_Type},
        {"lower-scaled-value", &DEF_INT_U32}, {"upper-scaled-value", &DEF_INT_U32}}},
      {&DEF_AlertOpTextString, "AlertOpTextString",
       {{"lower-text", &DEF_OCTET_STRING}, {"upper-text", &DEF_OCTET_STRING}}},
      {&DEF_CurLimAlVal, "CurLimAlVal", {{"lower", &DEF_FLOAT_Type}, {"upper", &DEF_FLOAT_Type}}},
  };
  for (const TypeShape& shape : shapes) {
    SCOPED_TRACE(shape.name);
    EXPECT_STREQ(shape.type->name, shape.name);
    EXPECT_EQ(shape.type->kind, TypeKind::Sequence);
    // Asserted before the loop, which uses the same index for both member lists.
    ASSERT_EQ(shape.type->memberCount, static_cast<int32_t>(shape.members.size()));
    for (size_t i = 0; i < shape.members.size(); ++i) {
      EXPECT_STREQ(shape.type->members[i].name, shape.members[i].name);
      EXPECT_EQ(shape.type->members[i].type, shape.members[i].type) << shape.members[i].name;
    }
  }
  // Inline lists carry the bare member name, not the name of the SEQUENCE that owns them. That is
  // why "obs-scan-var" and "obs-scan-fixed" each occur twice in the catalogue.
  EXPECT_STREQ(DEF_ScanReportInfoVar_obs_scan_var.name, "obs-scan-var");
  EXPECT_STREQ(DEF_ScanReportPerFixed_obs_scan_fixed.name, "obs-scan-fixed");
  EXPECT_STREQ(DEF_ScanReportInfoMPFixed_scan_per_fixed.name, "scan-per-fixed");
  EXPECT_STREQ(DEF_DataApdu_message.name, "message");
}

// Exactly the three bare INTEGER members carry constraints and a test of their own.
TEST(CatalogueStructure, OnlyTheBareIntegerMembersCarryConstraints) {
  // Keyed by "type.member". A member gets in if it has either constraints or a check, so one that
  // has only half of the pair is caught by the assertions further down.
  std::map<std::string, const MemberDescriptor*> constrained;
  for (const TypeDescriptor* type : allCatalogueTypes())
    for (int32_t i = 0; i < type->memberCount; ++i)
      if (type->members[i].memberConstraints != nullptr || type->members[i].memberCheck != nullptr)
        constrained[std::string(type->name) + "." + type->members[i].name] = &type->members[i];

  const std::map<std::string, int32_t> expectedBits = {{"MetricStructureSmall.ms-struct", 8},
                                                       {"SampleType.significant-bits", 8},
                                                       {"ProdSpecEntry.spec-type", 16}};
  // Equal sizes together with each expected key being present mean that the two sets are the same,
  // so a fourth constrained member fails here.
  ASSERT_EQ(constrained.size(), expectedBits.size());
  for (const auto& [where, bits] : expectedBits) {
    SCOPED_TRACE(where);
    ASSERT_EQ(constrained.count(where), 1u);
    // operator[] would insert a null pointer for a missing key, hence the count assertion before
    // it.
    const MemberDescriptor* member = constrained[where];
    EXPECT_EQ(member->type, &DEF_MachineInteger);
    ASSERT_NE(member->memberConstraints, nullptr);
    ASSERT_NE(member->memberCheck, nullptr);
    const RangeConstraint& range = member->memberConstraints->value;
    EXPECT_EQ(range.flags, CONSTRAINED);
    EXPECT_EQ(range.rangeBits, bits);
    EXPECT_EQ(range.lowerBound, 0);
    // For 8 bits this is 256 - 1 = 255, for 16 bits 65536 - 1 = 65535.
    EXPECT_EQ(range.upperBound, (1 << bits) - 1);
  }
}

TEST(CatalogueStructure, ListsHoldTheirElementType) {
  // A list descriptor is described by its own name and its single element type. Some lists share
  // an element: AttributeIdList and MetricIdList both hold OID-Type.
  const struct {
    const TypeDescriptor* list;
    const char* name;
    const TypeDescriptor* element;
  } lists[] = {
      {&DEF_AttributeIdList, "AttributeIdList", &DEF_OID_Type},
      {&DEF_AttributeList, "AttributeList", &DEF_AVA_Type},
      {&DEF_AttrValMap, "AttrValMap", &DEF_AttrValMapEntry},
      {&DEF_BasicNuObsValueCmp, "BasicNuObsValueCmp", &DEF_BasicNuObsValue},
      {&DEF_CertifiedDeviceClassList, "CertifiedDeviceClassList", &DEF_CertifiedDeviceClassEntry},
      {&DEF_ConfigObjectList, "ConfigObjectList", &DEF_ConfigObject},
      {&DEF_DataProtoList, "DataProtoList", &DEF_DataProto},
      {&DEF_HandleAttrValMap, "HandleAttrValMap", &DEF_HandleAttrValMapEntry},
      {&DEF_HANDLEList, "HANDLEList", &DEF_HANDLE},
      {&DEF_MetricIdList, "MetricIdList", &DEF_OID_Type},
      {&DEF_ModificationList, "ModificationList", &DEF_AttributeModEntry},
      {&DEF_NuObsValueCmp, "NuObsValueCmp", &DEF_NuObsValue},
      {&DEF_ProductionSpec, "ProductionSpec", &DEF_ProdSpecEntry},
      {&DEF_RegCertDataList, "RegCertDataList", &DEF_RegCertData},
      {&DEF_SegmentInfoList, "SegmentInfoList", &DEF_SegmentInfo},
      {&DEF_SegmEntryElemList, "SegmEntryElemList", &DEF_SegmEntryElem},
      {&DEF_SegmIdList, "SegmIdList", &DEF_InstNumber},
      {&DEF_SimpleNuObsValueCmp, "SimpleNuObsValueCmp", &DEF_SimpleNuObsValue},
      {&DEF_SupplementalTypeList, "SupplementalTypeList", &DEF_TYPE},
      {&DEF_TypeVerList, "TypeVerList", &DEF_TypeVer},
      {&DEF_ScanReportInfoFixed_obs_scan_fixed, "obs-scan-fixed", &DEF_ObservationScanFixed},
      {&DEF_ScanReportPerFixed_obs_scan_fixed, "obs-scan-fixed", &DEF_ObservationScanFixed},
      {&DEF_ScanReportInfoGrouped_obs_scan_grouped, "obs-scan-grouped",
       &DEF_ObservationScanGrouped},
      {&DEF_ScanReportInfoVar_obs_scan_var, "obs-scan-var", &DEF_ObservationScan},
      {&DEF_ScanReportPerVar_obs_scan_var, "obs-scan-var", &DEF_ObservationScan},
      {&DEF_ScanReportInfoMPFixed_scan_per_fixed, "scan-per-fixed", &DEF_ScanReportPerFixed},
      {&DEF_ScanReportInfoMPGrouped_scan_per_grouped, "scan-per-grouped",
       &DEF_ScanReportPerGrouped},
      {&DEF_ScanReportInfoMPVar_scan_per_var, "scan-per-var", &DEF_ScanReportPerVar},
  };
  // The lists in the catalogue are counted and compared with the table, so a new list type without
  // a row here makes the test fail instead of going unnoticed.
  size_t listsInCatalogue = 0;
  for (const TypeDescriptor* type : allCatalogueTypes())
    if (type->kind == TypeKind::SetOf) ++listsInCatalogue;
  EXPECT_EQ(listsInCatalogue, std::size(lists));
  for (const auto& list : lists) {
    SCOPED_TRACE(list.name);
    EXPECT_STREQ(list.list->name, list.name);
    // Asserted first because members[0] is read as the element type, which holds only for a list.
    ASSERT_EQ(list.list->kind, TypeKind::SetOf);
    EXPECT_EQ(list.list->members[0].type, list.element);
  }
}

// One alternative of a CHOICE; `tag` is the 16-bit choice value that stands before it on the wire.
struct AlternativeShape {
  const char* name;
  uint32_t tag;
  const TypeDescriptor* type;
};

TEST(CatalogueStructure, ChoicesHaveTheirAlternativesAndChoiceValues) {
  // The order of the alternatives matters as much as their tags: the selector stored in a decoded
  // value is the position in this list, counted from 1.
  const struct {
    const TypeDescriptor* choice;
    const char* name;
    std::vector<AlternativeShape> alternatives;
  } choices[] = {
      {&DEF_ApduType, "ApduType",
       {{"aarq", 0xE200, &DEF_AarqApdu}, {"aare", 0xE300, &DEF_AareApdu},
        {"rlrq", 0xE400, &DEF_RlrqApdu}, {"rlre", 0xE500, &DEF_RlreApdu},
        {"abrt", 0xE600, &DEF_AbrtApdu}, {"prst", 0xE700, &DEF_PrstApdu}}},
      {&DEF_DataApdu_message, "message",
       {{"roiv-cmip-event-report", 0x0100, &DEF_EventReportArgumentSimple},
        {"roiv-cmip-confirmed-event-report", 0x0101, &DEF_EventReportArgumentSimple},
        {"roiv-cmip-get", 0x0103, &DEF_GetArgumentSimple},
        {"roiv-cmip-set", 0x0104, &DEF_SetArgumentSimple},
        {"roiv-cmip-confirmed-set", 0x0105, &DEF_SetArgumentSimple},
        {"roiv-cmip-action", 0x0106, &DEF_ActionArgumentSimple},
        {"roiv-cmip-confirmed-action", 0x0107, &DEF_ActionArgumentSimple},
        {"rors-cmip-confirmed-event-report", 0x0201, &DEF_EventReportResultSimple},
        {"rors-cmip-get", 0x0203, &DEF_GetResultSimple},
        {"rors-cmip-confirmed-set", 0x0205, &DEF_SetResultSimple},
        {"rors-cmip-confirmed-action", 0x0207, &DEF_ActionResultSimple},
        {"roer", 0x0300, &DEF_ErrorResult},
        {"rorj", 0x0400, &DEF_RejectResult}}},
      {&DEF_SegmSelection, "SegmSelection",
       {{"all-segments", 0x0001, &DEF_INT_U16}, {"segm-id-list", 0x0002, &DEF_SegmIdList},
        {"abs-time-range", 0x0003, &DEF_AbsTimeRange}}},
      {&DEF_EnumVal, "EnumVal",
       {{"enum-obj-id", 0x0001, &DEF_OID_Type}, {"enum-text-string", 0x0002, &DEF_OCTET_STRING},
        {"enum-bit-str", 0x0010, &DEF_BITS_32}}},
  };
  // As with the lists, every CHOICE of the catalogue needs a row, or the counts differ.
  size_t choicesInCatalogue = 0;
  for (const TypeDescriptor* type : allCatalogueTypes())
    if (type->kind == TypeKind::Choice) ++choicesInCatalogue;
  EXPECT_EQ(choicesInCatalogue, std::size(choices));
  for (const auto& choice : choices) {
    SCOPED_TRACE(choice.name);
    EXPECT_STREQ(choice.choice->name, choice.name);
    ASSERT_EQ(choice.choice->memberCount, static_cast<int32_t>(choice.alternatives.size()));
    for (size_t i = 0; i < choice.alternatives.size(); ++i) {
      const MemberDescriptor& member = choice.choice->members[i];
      EXPECT_STREQ(member.name, choice.alternatives[i].name);
      EXPECT_EQ(member.tag, choice.alternatives[i].tag) << member.name;
      // Alternatives can share a type, as the confirmed and unconfirmed event reports do, so the
      // type alone does not tell which one was received; the selector does.
      EXPECT_EQ(member.type, choice.alternatives[i].type) << member.name;
    }
  }
  // Callers dispatch on these numbers.
  EXPECT_EQ(ApduType::PR_aarq, 1);
  EXPECT_EQ(ApduType::PR_prst, 6);
  // The third alternative of the list above, so its number is 3. Likewise rorj is the thirteenth.
  // Inserting an alternative in the middle would shift each number after it.
  EXPECT_EQ(DataApdu_message::PR_roiv_cmip_get, 3);
  EXPECT_EQ(DataApdu_message::PR_rors_cmip_confirmed_event_report, 8);
  EXPECT_EQ(DataApdu_message::PR_rorj, 13);
}

// Every scalar type of the catalogue is accounted for with its wire width or size.
TEST(CatalogueStructure, ScalarTypesHaveTheirWidthsAndSizes) {
  // The scalar types are grouped here by wire width, by name. Types of one group encode alike and
  // differ in name and meaning only.
  const std::vector<std::string> oneByte = {"INT-U8", "AuthBody", "AuthBodyStrucType"};
  const std::vector<std::string> twoBytes = {
      "INT-U16", "StoSampleAlg", "Abort-reason", "ReleaseRequestReason", "ReleaseResponseReason",
      "PersonId", "DataProtoId", "ConfirmMode", "OperationalState", "NomPartition", "ConfigId",
      "AssociateResult", "ConfigResult", "TrigSegmXferRsp", "DataReqId", "DataReqResult",
      "CertifiedDeviceClassEntry", "RorjProblem", "RoerErrorValue", "ModifyOperator", "OID-Type",
      "HANDLE", "InstNumber", "SFLOAT-Type", "InvokeIDType", "PrivateOid", "TimeProtocolId",
      "BasicNuObsValue"};
  const std::vector<std::string> fourBytes = {"INT-U32", "FLOAT-Type", "RelativeTime",
                                              "SimpleNuObsValue"};
  const std::vector<std::string> bits16 = {
      "BITS-16", "PmStoreCapab", "DataReqModeFlags", "EncodingRules", "CurLimAlStat",
      "MeasurementStatus", "MetricSpecSmall", "PowerStatus", "RegulationBitFieldType",
      "SegmEntryHeader", "DataReqMode", "SaFlags", "MdsTimeCapState", "SegmEvtStatus"};
  const std::vector<std::string> bits32 = {"BITS-32", "FunctionalUnits", "SystemType",
                                           "NomenclatureVersion", "ProtocolVersion",
                                           "AssociationVersion"};
  const std::map<std::string, int32_t> fixedOctets = {
      {"AbsoluteTimeAdjust", 6}, {"HighResRelativeTime", 8}, {"UuidIdent", 16}};
  const std::set<std::string> prefixedOctets = {"PrstApdu", "EnumPrintableString",
                                                "ObservationScanGrouped"};

  // The groups are turned into maps from name to width in bits, so the loop can look up a type and
  // report one that is in no group.
  std::map<std::string, int32_t> integerBits;  // rangeBits by type
  for (const auto& name : oneByte) integerBits[name] = 8;
  for (const auto& name : twoBytes) integerBits[name] = 16;
  for (const auto& name : fourBytes) integerBits[name] = 32;
  std::map<std::string, int32_t> bitStringBits;
  for (const auto& name : bits16) bitStringBits[name] = 16;
  for (const auto& name : bits32) bitStringBits[name] = 32;

  size_t seen = 0;
  for (const TypeDescriptor* type : allCatalogueTypes()) {
    // Structured types have no width of their own and are covered by the tests above.
    if (type->kind == TypeKind::Sequence || type->kind == TypeKind::SetOf ||
        type->kind == TypeKind::Choice)
      continue;
    SCOPED_TRACE(type->name);
    const EncodingConstraints* constraints = type->encodingConstraints;
    // The base types must be free of constraints, because they are used in places with differing
    // ranges. They are not counted in `seen`.
    if (isBase(type)) {
      EXPECT_EQ(constraints, nullptr);
      continue;
    }
    ++seen;
    const std::string name = type->name;
    if (type->kind == TypeKind::MachineInt || type->kind == TypeKind::Integer) {
      ASSERT_EQ(integerBits.count(name), 1u) << "unexpected integer type";
      const int32_t bits = integerBits[name];
      // Up to 16 bits a value is kept as a plain number, at 32 bits as content octets in an
      // IntegerValue.
      EXPECT_EQ(type->kind, bits == 32 ? TypeKind::Integer : TypeKind::MachineInt);
      ASSERT_NE(constraints, nullptr);
      EXPECT_EQ(constraints->value.flags, CONSTRAINED);
      EXPECT_EQ(constraints->value.rangeBits, bits);
      EXPECT_EQ(constraints->value.lowerBound, 0);
      // The upper bound of a 32-bit type is stored as -1, the value that 32 one-bits have in a
      // signed 32-bit field. The condition also keeps `1 << 32` from being evaluated, which is
      // undefined for a 32-bit int.
      EXPECT_EQ(constraints->value.upperBound, bits == 32 ? -1 : (1 << bits) - 1);
    } else if (type->kindParameters.subvariant == OCTET_SUBVARIANT_BIT_STRING) {
      ASSERT_EQ(bitStringBits.count(name), 1u) << "unexpected bit-string type";
      ASSERT_NE(constraints, nullptr);
      EXPECT_EQ(constraints->size.flags, CONSTRAINED);
      // For bit strings the size bounds count bits, so a two-octet type has 16 here. The octet
      // strings below give theirs in octets. Equal lower and upper bounds make the size fixed.
      EXPECT_EQ(constraints->size.lowerBound, bitStringBits[name]);
      EXPECT_EQ(constraints->size.upperBound, bitStringBits[name]);
    } else {
      EXPECT_EQ(type->kindParameters.subvariant, OCTET_SUBVARIANT_PLAIN);
      if (prefixedOctets.count(name) == 1) {
        // Without a fixed size the string carries its length in front on the wire, so no
        // constraint may be present here, or only one whose flags are 0.
        EXPECT_TRUE(constraints == nullptr || constraints->size.flags == 0);
      } else {
        ASSERT_EQ(fixedOctets.count(name), 1u) << "unexpected octet-string type";
        ASSERT_NE(constraints, nullptr);
        EXPECT_EQ(constraints->size.flags, CONSTRAINED);
        EXPECT_EQ(constraints->size.lowerBound, fixedOctets.at(name));
        EXPECT_EQ(constraints->size.upperBound, fixedOctets.at(name));
      }
    }
  }
  // The loop finds types without an entry; this sum finds the reverse, an entry whose type is no
  // longer in the catalogue.
  EXPECT_EQ(seen, integerBits.size() + bitStringBits.size() + fixedOctets.size() +
                      prefixedOctets.size());
  EXPECT_EQ(DEF_ANY.kindParameters.subvariant, OCTET_SUBVARIANT_ANY);
  EXPECT_EQ(DEF_BIT_STRING.kindParameters.subvariant, OCTET_SUBVARIANT_BIT_STRING);
}

// ---- Decoding real APDUs down to their innermost values -------------------------------------------

// Decodes a value and every ANY inside it through the open-type tables (and the octets of a
// PrstApdu as a DataApdu), checking at each level that all bytes are taken and that encoding
// gives them back. Records which types were reached and which open types stayed raw.
class OpenTypeWalker {
 public:
  // Both collections grow over all calls on one walker, so a test can walk many APDUs and then ask
  // what was met. The keys of `unresolved` are the containing type and the identifier, as in
  // "EventReportResultSimple 3357".
  std::map<std::string, int> reached;
  std::set<std::string> unresolved;

  // The entry point and also the recursive step: walk looks through the decoded value, and each
  // ANY or PrstApdu inside it comes back here with its own bytes and type. An ASSERT leaves only
  // the current call, so the callers go on with their remaining members after a failure.
  void decodeAndWalk(const TypeDescriptor* type, const uint8_t* bytes, size_t size) {
    // Traces nest with the recursion, so a failure deep inside shows the whole chain of enclosing
    // types and bytes.
    SCOPED_TRACE(std::string("inner ") + type->name + ": " + toHex(bytes, size));
    // Owned by this call and released when it returns, which is after the walk through everything
    // inside it has ended.
    Decoded decoded(type, bytes, size);
    ASSERT_EQ(decoded.result.code, DECODE_OK);
    // The decoder counts in bits: an inner value of 4 octets must report 32. A smaller number
    // would mean that trailing octets were ignored.
    EXPECT_EQ(decoded.result.consumed, static_cast<int32_t>(8 * size));
    // Encoding back catches what the decode alone cannot show, such as a field stored in the wrong
    // width or place.
    EXPECT_EQ(encodeHex(type, decoded.value), toHex(bytes, size));
    ++reached[type->name];
    walk(type, decoded.value);
  }

 private:
  // `value` is the start of a record of the given type. Structured types are followed down; scalar
  // types end the recursion.
  void walk(const TypeDescriptor* type, const void* value) {
    switch (type->kind) {
      case TypeKind::Sequence:
        for (int32_t i = 0; i < type->memberCount; ++i) {
          const MemberDescriptor& member = type->members[i];
          // Member offsets are in bytes, so the arithmetic is done on a char pointer.
          const void* field = static_cast<const char*>(value) + member.offset;
          // An ANY is dealt with here and not in a case of its own, because finding its type needs
          // the enclosing SEQUENCE, whose other members hold the identifier.
          if (member.type == &DEF_ANY)
            walkOpenType(type, value, *static_cast<const OctetStringValue*>(field));
          else
            walk(member.type, field);
        }
        break;
      case TypeKind::SetOf: {
        const auto* list = static_cast<const SetOfList*>(value);
        // The items are pointers to the elements already, so no offset is added.
        for (int32_t i = 0; i < list->count; ++i) walk(type->members[0].type, list->items[i]);
        break;
      }
      case TypeKind::Choice: {
        // The selector counts from 1, so alternative 1 is members[0]. The two assertions keep a
        // selector of 0, or one beyond the list, from indexing outside the array.
        const int32_t present = choicePresent(type, value);
        ASSERT_GE(present, 1);
        ASSERT_LE(present, type->memberCount);
        const MemberDescriptor& alternative = type->members[present - 1];
        walk(alternative.type, static_cast<const char*>(value) + alternative.offset);
        break;
      }
      case TypeKind::OctetString:
        // The octets of a PrstApdu are a whole encoded DataApdu. No open-type table says so, hence
        // the special case.
        if (type == &DEF_PrstApdu) {
          const auto* octets = static_cast<const OctetStringValue*>(value);
          decodeAndWalk(&DEF_DataApdu, octets->buf, static_cast<size_t>(octets->size));
        }
        break;
      default:
        break;
    }
  }

  void walkOpenType(const TypeDescriptor* containing, const void* value,
                    const OctetStringValue& bytes) {
    // The table depends on the containing type, and the row in it on an identifier read from the
    // value that surrounds the ANY.
    const OpenTypeSelection selection = openTypeFor(containing);
    int32_t identifier = 0;
    // Some types have an ANY but no table, ErrorResult for one. That is recorded and is not a
    // failure by itself; each test decides which unresolved entries it accepts.
    if (selection.table == nullptr) {
      unresolved.insert(std::string(containing->name) + " (no table)");
      return;
    }
    ASSERT_EQ(openTypeIdentifier(containing, value, &identifier), 0) << containing->name;
    // A negative row means that the identifier is not in the table. The octets then stay
    // undecoded, and the identifier is noted so that a test can name it.
    const int32_t row = findOpenTypeRow(selection.table, identifier);
    if (row < 0) {
      unresolved.insert(std::string(containing->name) + " " + std::to_string(identifier));
      return;
    }
    decodeAndWalk(selection.table[row].type, bytes.buf, static_cast<size_t>(bytes.size));
  }
};

// One APDU of the examples file with the name that failure messages show.
struct Example {
  std::string name;
  std::vector<uint8_t> bytes;
};

// The examples file: a "# name: description" line before each line of hex.
std::vector<Example> readExamples() {
  // The path is a macro that has to be supplied by the build. If the file cannot be opened, the
  // loop does not run and the list is empty; the caller asserts a minimum count for that reason.
  std::ifstream file(PHD_VECTORS_FILE);
  std::vector<Example> examples;
  std::string line;
  std::string name;
  while (std::getline(file, line)) {
    if (line.empty()) continue;
    if (line[0] == '#') {
      const size_t colon = line.find(':');
      // Skips "# " and stops before the colon: in "# H211: text" the colon is at 6, so 4
      // characters from position 2 give "H211". A comment line without a colon gives an empty
      // name.
      name = colon == std::string::npos ? "" : line.substr(2, colon - 2);
      continue;
    }
    examples.push_back({name, fromHex(line)});
  }
  return examples;
}

TEST(CatalogueRoundTrip, ExampleApdusDecodeToTheirInnermostValuesAndEncodeBack) {
  const std::vector<Example> examples = readExamples();
  // Without this a missing or shortened file would leave the loop below with little or nothing to
  // check.
  ASSERT_GE(examples.size(), 30u) << "examples not found in " << PHD_VECTORS_FILE;
  // One walker for all examples, since the types expected below are spread over many APDUs.
  OpenTypeWalker walker;
  for (const Example& example : examples) {
    SCOPED_TRACE(example.name);
    // Each walk starts at the outermost type, so a type counts as reached only if every selector
    // and table on the way down led to it.
    walker.decodeAndWalk(&DEF_ApduType, example.bytes.data(), example.bytes.size());
  }
  // What the example descriptions say the APDUs carry: reports and their replies, data
  // requests, association information and the MDS and object attributes.
  const char* expected[] = {
      "DataApdu", "PhdAssociationInformation", "ConfigReport", "ConfigReportRsp",
      "ScanReportInfoFixed", "ScanReportInfoVar", "ScanReportInfoMPFixed", "DataRequest",
      "DataResponse", "TYPE", "MetricSpecSmall", "OID-Type", "AttrValMap", "TypeVerList",
      "SystemModel", "OCTET STRING", "ConfigId", "ProductionSpec", "AbsoluteTime", "HANDLE",
      "MetricStructureSmall", "MetricIdList", "SupplementalTypeList", "OperationalState",
      "HandleAttrValMap", "RelativeTime", "ConfirmMode", "BasicNuObsValue"};
  // count on a map is 0 or 1, however often the walker met the type.
  for (const char* name : expected) EXPECT_EQ(walker.reached.count(name), 1u) << name;
  // The only event report reply without a table row is the empty one to a fixed scan report.
  EXPECT_EQ(walker.unresolved.count("EventReportResultSimple 3357"), 1u);
  // The counterpart in the other direction: the configuration report itself, event type 3356, does
  // have a row and must have been decoded.
  EXPECT_EQ(walker.unresolved.count("EventReportArgumentSimple 3356"), 0u);
}

// Values that the examples do not carry: multi-person and grouped scan reports, regulatory
// data, time and segment types, and the CHOICEs inside attribute values.
TEST(CatalogueRoundTrip, WrittenValuesOfTheRemainingShapesDecodeAndEncodeBack) {
  const struct {
    const char* what;
    const TypeDescriptor* type;
    // The first row reads: request id F000, report 1, a list of 1 person in 0x12 = 18 octets;
    // person 1 with a list of 1 observation in 0x0C = 12 octets; handle 1 with 1 attribute in 6
    // octets; attribute 0A4C with 2 octets, 0062. Each length counts only what follows it, so 6 +
    // 6 = 12 and 12 + 6 = 18. Changing a value's size means changing every length around it.
    const char* hex;
    // Null where the value has no inner type worth naming; the round trip is still checked for
    // that row.
    const char* reaches;  // an inner type the walk must decode
  } cases[] = {
      {"multi-person variable scan report: person 1, handle 1 basic-nu 0x0062",
       &DEF_ScanReportInfoMPVar,
       "F0 00 00 01  00 01 00 12  00 01  00 01 00 0C  00 01  00 01 00 06  0A 4C 00 02 00 62",
       "BasicNuObsValue"},
      {"multi-person grouped scan report: person 1, one 3-byte group", &DEF_ScanReportInfoMPGrouped,
       "00 01 00 00  00 01 00 07  00 01  00 03 AA BB CC", nullptr},
      {"grouped scan report with two groups", &DEF_ScanReportInfoGrouped,
       "00 01 00 02  00 02 00 0A  00 03 AA BB CC  00 03 DD EE FF", nullptr},
      {"regulatory data: version structure (2,1) and regulated structure (2,2)",
       &DEF_RegCertDataList,
       "00 02 00 12  02 01 00 08 01 05 00 01 00 02 10 07  02 02 00 02 80 00",
       "ContinuaBodyStruct"},
      {"GET result with Mds-Time-Info", &DEF_GetResultSimple,
       "00 00  00 01 00 14  0A 45 00 10  80 00 00 00 00 00 00 10 00 01 00 02 00 00 00 03",
       "MdsTimeInfo"},
      {"set-time action", &DEF_ActionArgumentSimple,
       "00 00 0C 17 00 0C  20 24 01 15 10 30 00 00  00 00 00 00", "SetTimeInvoke"},
      {"enumerated observation with a bit-string value", &DEF_AttributeList,
       "00 01 00 10  09 9E 00 0C  00 01 00 00  00 10 00 04 00 00 80 00", "EnumObsValue"},
      {"segment selection by id list", &DEF_SegmSelection, "00 02 00 08 00 02 00 04 00 01 00 02",
       nullptr},
      {"segment selection by time range", &DEF_SegmSelection,
       "00 03 00 10  20 24 01 01 00 00 00 00  20 24 12 31 23 59 00 00", nullptr},
      {"PM-segment entry map", &DEF_PmSegmentEntryMap,
       "80 00  00 01 00 10  00 06  00 02 E1 40  00 01  00 01 00 04 0A 56 00 04", nullptr},
      {"segment data event", &DEF_SegmentDataEvent,
       "00 01  00 00 00 00  00 00 00 02  80 00  00 04 01 02 03 04", nullptr},
      {"scale and range, 32-bit", &DEF_ScaleRangeSpec32,
       "00 00 00 00  00 00 00 64  00 00 00 00  7F FF FF FF", nullptr},
      {"sample array spec", &DEF_SaSpec, "00 10  08 08  40 00", nullptr},
  };
  // A fresh walker, so that the types reached and the unresolved entries come from this table
  // alone.
  OpenTypeWalker walker;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<uint8_t> bytes = fromHex(c.hex);
    walker.decodeAndWalk(c.type, bytes.data(), bytes.size());
    if (c.reaches != nullptr) {
      EXPECT_EQ(walker.reached.count(c.reaches), 1u) << c.reaches;
    }
  }
  // The regulatory row leads to two inner structures, but its `reaches` column can name only one;
  // the second is checked here.
  EXPECT_EQ(walker.reached.count("ContinuaRegStruct"), 1u);
  // Stricter than for the examples: each ANY met in these values must have had a table and a row.
  EXPECT_TRUE(walker.unresolved.empty());
}

// A single ObservationScanGrouped in the per-person report, a list of them in the plain one.
TEST(CatalogueRoundTrip, GroupedObservationsAreASingleStringPerPersonAndAListOtherwise) {
  // Person 7, then directly a length of 3 and the three octets: 7 octets in all, or 56 bits. No
  // element count stands between the person and the group.
  Decoded perPerson(DEF_ScanReportPerGrouped, fromHex("00 07 00 03 AA BB CC"));
  ASSERT_EQ(perPerson.result.code, DECODE_OK);
  EXPECT_EQ(perPerson.result.consumed, 7 * 8);
  const ObservationScanGrouped& group = perPerson.as<ScanReportPerGrouped>()->obs_scan_grouped;
  EXPECT_EQ(toHex(group.buf, static_cast<size_t>(group.size)), "AA BB CC");

  // After the two 16-bit fields comes a list header, 1 element in 5 octets; the element takes 2
  // octets of length and 3 of content.
  Decoded plain(DEF_ScanReportInfoGrouped, fromHex("00 01 00 00 00 01 00 05 00 03 AA BB CC"));
  ASSERT_EQ(plain.result.code, DECODE_OK);
  const SetOfList& groups = plain.as<ScanReportInfoGrouped>()->obs_scan_grouped;
  ASSERT_EQ(groups.count, 1);
  // List elements are untyped pointers, so the element type has to be named here; it must be the
  // one given by the list's descriptor.
  const auto* first = static_cast<const ObservationScanGrouped*>(groups.items[0]);
  EXPECT_EQ(toHex(first->buf, static_cast<size_t>(first->size)), "AA BB CC");
}

TEST(CatalogueRoundTrip, MessageChoiceValuesOutsideTheTableFail) {
  // Values next to or between the listed ones: 0102 lies between 0101 and 0103, 0108 follows 0107
  // and 0401 follows 0400. A range test in place of an exact match would let them through.
  for (const char* choice : {"01 02", "02 02", "01 08", "02 00", "04 01"}) {
    SCOPED_TRACE(choice);
    // The invoke id is complete and the announced length is 0, so the choice value is the only
    // thing left to object to.
    Decoded data(DEF_DataApdu, fromHex(std::string("00 01 ") + choice + " 00 00"));
    EXPECT_EQ(data.result.code, DECODE_FAILED);
  }
  // A listed choice in the same frame does decode, which shows that the failures above come from
  // the choice value: 0400 with a length of 2 and problem 3.
  Decoded reject(DEF_DataApdu, fromHex("00 01 04 00 00 02 00 03"));
  ASSERT_EQ(reject.result.code, DECODE_OK);
  ASSERT_EQ(reject.as<DataApdu>()->message.present, DataApdu_message::PR_rorj);
  EXPECT_EQ(reject.as<DataApdu>()->message.choice.rorj.problem, 3);
}

// The constrained bare INTEGER members have a width only through their member constraints.
TEST(CatalogueRoundTrip, ConstrainedMembersAndFixedSizesOnTheWire) {
  // The initialisers follow the member order: ms-struct 3, then ms-comp-no 2. Each takes one
  // octet.
  MetricStructureSmall structure{3, 2};
  EXPECT_EQ(encodeHex(&DEF_MetricStructureSmall, &structure), "03 02");
  SampleType sample{8, 255};
  EXPECT_EQ(encodeHex(&DEF_SampleType, &sample), "08 FF");
  ProdSpecEntry spec{};
  spec.spec_type = 0x1234;
  spec.component_id = 7;
  // The type takes two octets through its 16-bit member constraint, the component id two more, and
  // the empty string leaves just its length of 0000.
  EXPECT_EQ(encodeHex(&DEF_ProdSpecEntry, &spec), "12 34 00 07 00 00");

  MachineInteger wide = 70000;  // 0x011170: the last two bytes are written
  EXPECT_EQ(encodeHex(&DEF_INT_U16, &wide), "11 70");
  EXPECT_EQ(encodeHex(&DEF_OID_Type, &wide), "11 70");
  EXPECT_EQ(encodeHex(&DEF_AuthBodyStrucType, &wide), "70");

  // A shared buffer on the stack for the strings below. The values built on it are only encoded
  // and must not be passed to freeValue, which would try to release it.
  uint8_t bytes[] = {1, 2, 3, 4, 5, 6};
  // Three octets are 24 bits, which does not match the fixed 16, so the encoder refuses the value;
  // it neither cuts nor pads.
  BitStringValue bits16{bytes, 3, 0};
  EXPECT_EQ(encodeHex(&DEF_BITS_16, &bits16), "encoding failed");
  bits16.size = 2;
  EXPECT_EQ(encodeHex(&DEF_MeasurementStatus, &bits16), "01 02");
  BitStringValue bits32{bytes, 4, 0};
  EXPECT_EQ(encodeHex(&DEF_FunctionalUnits, &bits32), "01 02 03 04");
  OctetStringValue adjust{bytes, 5};
  EXPECT_EQ(encodeHex(&DEF_AbsoluteTimeAdjust, &adjust), "encoding failed");
  adjust.size = 6;
  // The same value is encoded under two types: the fixed-size one writes the 6 octets alone, and
  // PrstApdu on the next line puts the length 0006 before them.
  EXPECT_EQ(encodeHex(&DEF_AbsoluteTimeAdjust, &adjust), "01 02 03 04 05 06");
  EXPECT_EQ(encodeHex(&DEF_PrstApdu, &adjust), "00 06 01 02 03 04 05 06");
}

// ---- Open-type tables ---------------------------------------------------------------------------

size_t rowCount(const OpenTypeRow* table) {
  // Counts up to the closing row, which is not included. A table without that row would be read
  // past its end.
  size_t n = 0;
  while (table[n].identifier != OPEN_TYPE_END_IDENTIFIER) ++n;
  return n;
}

// Every SEQUENCE with an ANY member selects its table (or none) by name, and the identifier
// member it names exists and comes before the ANY member.
TEST(CatalogueOpenTypes, EveryAnyMemberHasItsIdentifierAndTable) {
  const struct {
    const char* containing;
    const char* anyMember;
    // The member whose value picks the row. It is null exactly where the table is null, since
    // without a table there is nothing to pick.
    const char* identifierMember;
    const OpenTypeRow* table;
  } expected[] = {
      {"DataProto", "data-proto-info", "data-proto-id", OPEN_TYPES_DATA_PROTOCOLS},
      {"ManufSpecAssociationInformation", "data-proto-info-ext", nullptr, nullptr},
      {"EventReportArgumentSimple", "event-info", "event-type", OPEN_TYPES_NOTIFICATIONS},
      {"DataResponse", "event-info", "event-type", OPEN_TYPES_NOTIFICATIONS},
      {"EventReportResultSimple", "event-reply-info", "event-type",
       OPEN_TYPES_NOTIFICATION_REPLIES},
      {"ActionArgumentSimple", "action-info-args", "action-type", OPEN_TYPES_ACTIONS},
      {"ActionResultSimple", "action-info-args", "action-type", OPEN_TYPES_ACTION_RESULTS},
      {"ErrorResult", "parameter", nullptr, nullptr},
      {"AVA-Type", "attribute-value", "attribute-id", OPEN_TYPES_ATTRIBUTES},
      {"RegCertData", "auth-body-data", "auth-body-and-struc-type", OPEN_TYPES_REGULATORY},
  };
  // Counted so that the comparison also works the other way round: a row of the table that no type
  // matches makes the totals differ.
  size_t withAny = 0;
  for (const TypeDescriptor* type : allCatalogueTypes()) {
    if (type->kind != TypeKind::Sequence) continue;
    for (int32_t i = 0; i < type->memberCount; ++i) {
      if (type->members[i].type != &DEF_ANY) continue;
      ++withAny;
      SCOPED_TRACE(type->name);
      const auto* row =
          std::find_if(std::begin(expected), std::end(expected),
                       [&](const auto& e) { return std::strcmp(type->name, e.containing) == 0; });
      ASSERT_NE(row, std::end(expected)) << "unexpected ANY member " << type->members[i].name;
      EXPECT_STREQ(type->members[i].name, row->anyMember);
      const OpenTypeSelection selection = openTypeFor(type);
      EXPECT_EQ(selection.table, row->table);
      // No table means no identifier to look for, so the checks below do not apply.
      if (row->table == nullptr) continue;
      EXPECT_STREQ(selection.identifierMember, row->identifierMember);
      const MemberDescriptor* identifier = memberNamed(*type, row->identifierMember);
      ASSERT_NE(identifier, nullptr);
      // Both pointers are into the same member array, so the smaller one is earlier on the wire.
      // The identifier has to be decoded before the open type that depends on it.
      EXPECT_LT(identifier, &type->members[i]);
    }
  }
  EXPECT_EQ(withAny, std::size(expected));

  // Selection goes by the name alone.
  TypeDescriptor renamed = DEF_AVA_Type;
  // The copy has another address but the same name and still finds the table. Once it is renamed,
  // two lines below, it finds none.
  EXPECT_EQ(openTypeFor(&renamed).table, OPEN_TYPES_ATTRIBUTES);
  renamed.name = "AVA-Type-copy";
  EXPECT_EQ(openTypeFor(&renamed).table, nullptr);
  // A type without an ANY member, and even a null type, gives a null table instead of failing, so
  // callers can ask about any descriptor and test only the table.
  EXPECT_EQ(openTypeFor(&DEF_ApduType).table, nullptr);
  EXPECT_EQ(openTypeFor(nullptr).table, nullptr);
}

TEST(CatalogueOpenTypes, TablesHoldTheirRowsInOrder) {
  // These counts pin the size of each table; the rows below check only samples. Adding a row to a
  // table means changing its count here, and the index of each sample behind it.
  EXPECT_EQ(rowCount(OPEN_TYPES_NOTIFICATIONS), 17u);
  EXPECT_EQ(rowCount(OPEN_TYPES_NOTIFICATION_REPLIES), 1u);
  EXPECT_EQ(rowCount(OPEN_TYPES_DATA_PROTOCOLS), 2u);
  EXPECT_EQ(rowCount(OPEN_TYPES_ATTRIBUTES), 75u);
  EXPECT_EQ(rowCount(OPEN_TYPES_ACTIONS), 2u);
  EXPECT_EQ(rowCount(OPEN_TYPES_ACTION_RESULTS), 1u);
  EXPECT_EQ(rowCount(OPEN_TYPES_REGULATORY), 2u);

  const struct {
    const OpenTypeRow* table;
    // The position is checked along with the content, because lookups return it and because the
    // first of two rows with the same identifier wins.
    int32_t index;
    int32_t identifier;
    const char* symbol;
    const char* label;
    // Either an octet count or the marker for a variable size. It does not govern decoding, as
    // LookupEdgeCases shows for the Type attribute.
    int32_t fixedSize;
    const TypeDescriptor* type;
  } rows[] = {
      {OPEN_TYPES_NOTIFICATIONS, 0, 0x0D1C, "MDC_NOTI_CONFIG", "Config Notification",
       OPEN_TYPE_VARIABLE_SIZE, &DEF_ConfigReport},
      {OPEN_TYPES_NOTIFICATIONS, 2, 0x0D1F, "MDC_NOTI_SCAN_REPORT_MP_FIXED",
       "Scan Report Multi-Person Fixed", OPEN_TYPE_VARIABLE_SIZE, &DEF_ScanReportInfoMPFixed},
      {OPEN_TYPES_NOTIFICATIONS, 16, 0x0D2D, "MDC_NOTI_BUF_SCAN_REPORT_MP_GROUPED",
       "Buffered Scan Report Multi-Person Grouped", OPEN_TYPE_VARIABLE_SIZE,
       &DEF_ScanReportInfoMPGrouped},
      {OPEN_TYPES_NOTIFICATION_REPLIES, 0, 0x0D1C, "MDC_NOTI_CONFIG",
       "Config Notification Response", OPEN_TYPE_VARIABLE_SIZE, &DEF_ConfigReportRsp},
      {OPEN_TYPES_DATA_PROTOCOLS, 1, 0xFFFF, "data-proto-id-external", "External protocol",
       OPEN_TYPE_VARIABLE_SIZE, &DEF_ManufSpecAssociationInformation},
      {OPEN_TYPES_ATTRIBUTES, 0, 0x0921, "MDC_ATTR_ID_HANDLE", "Handle", 2, &DEF_HANDLE},
      {OPEN_TYPES_ATTRIBUTES, 16, 0x092F, "MDC_ATTR_ID_TYPE", "Type", 2, &DEF_TYPE},
      {OPEN_TYPES_ATTRIBUTES, 47, 0x0A65, "MDC_ATTR_ENUM_OBS_VAL_SIMP_BIT_STR",
       "Enum-Observed-Value-Simple-Bit-Str", 4, &DEF_BITS_32},
      {OPEN_TYPES_ATTRIBUTES, 64, 0x0A78, "MDC_ATTR_CONTEXT_KEY", "Context-Key", 8,
       &DEF_OCTET_STRING},
      {OPEN_TYPES_ATTRIBUTES, 68, 0x10000007, "MDC_INT_ATTR_ENCODING_RULES", "encoding-rules", 4,
       &DEF_EncodingRules},
      {OPEN_TYPES_ATTRIBUTES, 71, 0x10000005, "MDC_INT_ATTR_SYSTEM_TYPE", "assoc system-type", 4,
       &DEF_SystemType},
      {OPEN_TYPES_ATTRIBUTES, 74, 0x10000009, "MDC_INT_ATTR_REG_CERT_DATA_LIST",
       "reg-cert-data-list", OPEN_TYPE_VARIABLE_SIZE, &DEF_RegCertDataList},
      {OPEN_TYPES_ACTIONS, 1, 0x0C17, "MDC_ACT_SET_TIME", "Set-Time", OPEN_TYPE_VARIABLE_SIZE,
       &DEF_SetTimeInvoke},
      {OPEN_TYPES_ACTION_RESULTS, 0, 0x0C1B, "MDC_ACT_DATA_REQUEST", "Data Request Response",
       OPEN_TYPE_VARIABLE_SIZE, &DEF_DataResponse},
      {OPEN_TYPES_REGULATORY, 1, 0x0800, "Continua->Regulated", "Continua->Regulated",
       OPEN_TYPE_VARIABLE_SIZE, &DEF_ContinuaRegStruct},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.symbol);
    const OpenTypeRow& row = r.table[r.index];
    EXPECT_EQ(row.identifier, r.identifier);
    EXPECT_STREQ(row.symbol, r.symbol);
    EXPECT_STREQ(row.label, r.label);
    EXPECT_EQ(row.fixedSize, r.fixedSize);
    EXPECT_EQ(row.type, r.type);
  }
  // Every row names a type of the catalogue.
  const std::set<const TypeDescriptor*> known = catalogueSet();
  for (const OpenTypeRow* table : {OPEN_TYPES_NOTIFICATIONS, OPEN_TYPES_NOTIFICATION_REPLIES,
                                   OPEN_TYPES_DATA_PROTOCOLS, OPEN_TYPES_ATTRIBUTES,
                                   OPEN_TYPES_ACTIONS, OPEN_TYPES_ACTION_RESULTS,
                                   OPEN_TYPES_REGULATORY})
    for (size_t i = 0; i < rowCount(table); ++i)
      EXPECT_EQ(known.count(table[i].type), 1u) << table[i].symbol;
}

TEST(CatalogueOpenTypes, LookupEdgeCases) {
  // 2536 occurs twice; the first row wins.
  const int32_t hiRes = findOpenTypeRow(OPEN_TYPES_ATTRIBUTES, 2536);
  // Asserted because the next line uses the result as an index, and a miss is negative.
  ASSERT_GE(hiRes, 0);
  EXPECT_STREQ(OPEN_TYPES_ATTRIBUTES[hiRes].label, "HiRes-Relative-Time");
  // The search goes on behind the first match up to the closing row. It stays -1 if there is no
  // second row, which the assertion below would report before the value is used as an index.
  int32_t second = -1;
  for (int32_t i = hiRes + 1; OPEN_TYPES_ATTRIBUTES[i].identifier != -1; ++i)
    if (OPEN_TYPES_ATTRIBUTES[i].identifier == 2536) second = i;
  ASSERT_GT(second, hiRes);
  EXPECT_STREQ(OPEN_TYPES_ATTRIBUTES[second].label, "HiRes-Time-Stamp");

  // 3358 is in row 3, while row 2 holds 0x0D1F, which is 3359. The rows are not sorted by
  // identifier, so a binary search would not work on these tables.
  EXPECT_EQ(findOpenTypeRow(OPEN_TYPES_NOTIFICATIONS, 3358), 3);
  EXPECT_EQ(OPEN_TYPES_NOTIFICATIONS[3].type, &DEF_ScanReportInfoVar);
  // 3357 has a row among the notifications but none among the replies, so the same number has to
  // be looked up in the table of the right direction.
  EXPECT_EQ(findOpenTypeRow(OPEN_TYPES_NOTIFICATION_REPLIES, 3357), -1);
  EXPECT_EQ(findOpenTypeRow(OPEN_TYPES_ATTRIBUTES, 0x0A6B), -1);
  // -1 is the identifier of the closing row. Asking for it must give "not found" and not the
  // position of that row.
  EXPECT_EQ(findOpenTypeRow(OPEN_TYPES_ACTIONS, -1), -1);

  // MDC_ATTR_ID_TYPE says 2 bytes, but TYPE takes 4: decoding follows the type.
  const int32_t typeRow = findOpenTypeRow(OPEN_TYPES_ATTRIBUTES, 2351);
  ASSERT_GE(typeRow, 0);
  EXPECT_EQ(OPEN_TYPES_ATTRIBUTES[typeRow].fixedSize, 2);
  // Two 16-bit fields, 0002 and E140, so 32 bits are consumed although the row says 2 octets.
  Decoded whole(*OPEN_TYPES_ATTRIBUTES[typeRow].type, fromHex("00 02 E1 40"));
  ASSERT_EQ(whole.result.code, DECODE_OK);
  EXPECT_EQ(whole.result.consumed, 32);
  EXPECT_EQ(whole.as<TYPE>()->code, 0xE140);
  // The two octets that the row's size would suggest are not enough for the type, and the decode
  // does not succeed.
  Decoded cut(*OPEN_TYPES_ATTRIBUTES[typeRow].type, fromHex("00 02"));
  EXPECT_NE(cut.result.code, DECODE_OK);
}

TEST(CatalogueOpenTypes, IdentifiersAreReadFromTheDecodedValue) {
  // The braces set all members to zero, so only the members filled in below can influence the
  // identifier.
  RegCertData certification{};
  certification.auth_body_and_struc_type.auth_body = 2;
  const struct {
    int32_t structureType;
    int32_t identifier;
    const TypeDescriptor* type;
  } cases[] = {{1, 1024, &DEF_ContinuaBodyStruct}, {2, 2048, &DEF_ContinuaRegStruct}};
  for (const auto& c : cases) {
    certification.auth_body_and_struc_type.auth_body_struc_type = c.structureType;
    int32_t identifier = 0;
    ASSERT_EQ(openTypeIdentifier(&DEF_RegCertData, &certification, &identifier), 0);
    // In both cases the identifier is 1024 times the structure type: 1 gives 1024 and 2 gives
    // 2048. The authority stays at 2 throughout, so it is the structure type that decides the row.
    EXPECT_EQ(identifier, c.identifier);
    const int32_t row = findOpenTypeRow(OPEN_TYPES_REGULATORY, identifier);
    ASSERT_GE(row, 0);
    EXPECT_EQ(OPEN_TYPES_REGULATORY[row].type, c.type);
  }

  AVA_Type attribute{};
  attribute.attribute_id = 2337;
  int32_t identifier = 0;
  ASSERT_EQ(openTypeIdentifier(&DEF_AVA_Type, &attribute, &identifier), 0);
  EXPECT_EQ(identifier, 2337);
  // A second type with the same kind of lookup, but the identifier is now in event_type. The
  // variable is reused and must be overwritten, or the 2337 from above would remain.
  DataResponse response{};
  response.event_type = 3357;
  ASSERT_EQ(openTypeIdentifier(&DEF_DataResponse, &response, &identifier), 0);
  EXPECT_EQ(identifier, 3357);

  ErrorResult error{};
  // ErrorResult has an ANY member but no table, so there is no identifier to read. A null value
  // fails the same way on the next line.
  EXPECT_EQ(openTypeIdentifier(&DEF_ErrorResult, &error, &identifier), -1);
  EXPECT_EQ(openTypeIdentifier(&DEF_AVA_Type, nullptr, &identifier), -1);
}

// ---- Constraint tests -------------------------------------------------------------------------

struct Report {
  // Counts every call, while the other fields describe only the first, so a test can tell one
  // report from several.
  int calls = 0;
  std::string format;
  std::string typeName;
  std::string path;
  int line = 0;
};

// Takes the arguments the format names: the type name, any further names, the path and line.
void captureReport(void* key, const TypeDescriptor*, const void*, const char* format, ...) {
  // checkConstraints hands its last argument through as the key, which is how the report gets back
  // to the test without a global variable.
  auto* report = static_cast<Report*>(key);
  // The count rises before the early return, so extra reports are seen although their arguments
  // are not read.
  if (++report->calls > 1) return;
  report->format = format;
  int strings = 0;
  // The arguments can be read only with the types the format promises, so the strings are counted
  // first. "%s: constraint failed (%s:%d)" has two: the type name and the path.
  for (const char* p = std::strstr(format, "%s"); p != nullptr; p = std::strstr(p + 2, "%s"))
    ++strings;
  va_list args;
  va_start(args, format);
  // Every string has to be taken in turn, because a variadic argument cannot be skipped. The first
  // is the type name and the last the path; those in between are read and dropped.
  for (int i = 0; i < strings; ++i) {
    const char* text = va_arg(args, const char*);
    if (i == 0) report->typeName = text;
    if (i == strings - 1) report->path = text;
  }
  // The line number follows the last string. This holds for formats whose only %d comes after all
  // the %s.
  report->line = va_arg(args, int);
  va_end(args);
}

// A marker for "no report expected", not a format that could be reported.
constexpr const char* kPassed = "";
constexpr const char* kNotGiven = "%s: value not given (%s:%d)";
constexpr const char* kFailed = "%s: constraint failed (%s:%d)";
constexpr const char* kTooLarge = "%s: value too large (%s:%d)";

// Runs the type's test and checks the report: none when `expected` is kPassed, else exactly one
// with that format, naming `reportedType` (the type itself when null).
void expectCheck(const TypeDescriptor* type, const void* value, const char* expected,
                 const char* reportedType = nullptr) {
  Report report;
  const int32_t result = checkConstraints(type, value, captureReport, &report);
  // This compares addresses, not text, so callers have to pass kPassed itself and not an empty
  // string of their own.
  if (expected == kPassed) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(report.calls, 0) << report.format;
    return;
  }
  EXPECT_EQ(result, -1);
  // Asserted because without a call the fields below would still have their initial values.
  ASSERT_EQ(report.calls, 1);
  EXPECT_EQ(report.format, expected);
  EXPECT_EQ(report.typeName, reportedType != nullptr ? reportedType : type->name);
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the path begins with "src/".
  EXPECT_EQ(report.path.rfind("src/", 0), 0u) << "path not relative to the repository: "
                                              << report.path;
  EXPECT_GT(report.line, 0);
}

TEST(CatalogueConstraints, IntegerRanges) {
  const struct {
    const TypeDescriptor* type;
    // The rows sit on the edges of the ranges: 255 and 256 for one octet, 65535 and 65536 for two,
    // and negative numbers, which lie below the lower bound of 0.
    MachineInteger value;
    const char* expected;
  } cases[] = {
      {&DEF_INT_U8, 0, kPassed},           {&DEF_INT_U8, 255, kPassed},
      {&DEF_INT_U8, 256, kFailed},         {&DEF_INT_U8, -1, kFailed},
      {&DEF_AuthBodyStrucType, 256, kFailed}, {&DEF_AuthBody, 255, kPassed},
      {&DEF_INT_U16, 65535, kPassed},      {&DEF_INT_U16, 65536, kFailed},
      {&DEF_OID_Type, 65536, kFailed},     {&DEF_TimeProtocolId, 65536, kFailed},
      {&DEF_BasicNuObsValue, -5, kFailed}, {&DEF_HANDLE, 0xFFFF, kPassed},
      {&DEF_ModifyOperator, 70000, kFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.type->name) + " " + std::to_string(c.value));
    expectCheck(c.type, &c.value, c.expected);
  }
  // Both ways of keeping an integer are covered: the first two types are plain numbers, the last
  // two are content octets.
  for (const TypeDescriptor* type : {&DEF_INT_U8, &DEF_HANDLE, &DEF_INT_U32, &DEF_RelativeTime}) {
    SCOPED_TRACE(type->name);
    expectCheck(type, nullptr, kNotGiven);
  }

  const struct {
    const TypeDescriptor* type;
    // Content octets in two's complement, most significant first. Two limits apply: a value that
    // does not fit a signed 32-bit number is "too large", as 00 80 00 00 00 = 2147483648 is, while
    // one that fits but is negative fails the constraint, as 80 00 00 00 does. 7F FF FF FF is the
    // largest that passes.
    const char* hex;
    const char* expected;
  } wide[] = {
      {&DEF_INT_U32, "00 00 00 05", kPassed},
      {&DEF_INT_U32, "7F FF FF FF", kPassed},
      {&DEF_INT_U32, "00 FF FF FF FF", kTooLarge},  // 4294967295 as decoded
      {&DEF_INT_U32, "00 80 00 00 00", kTooLarge},
      {&DEF_INT_U32, "FF FF FF FF", kFailed},       // -1
      {&DEF_FLOAT_Type, "00 FF 00 00 01", kTooLarge},
      {&DEF_RelativeTime, "80 00 00 00", kFailed},
      {&DEF_SimpleNuObsValue, "01 02 03 04 05 06", kTooLarge},
      {&DEF_SimpleNuObsValue, "FF 00 02 70", kFailed},  // a negative word
  };
  for (const auto& c : wide) {
    SCOPED_TRACE(std::string(c.type->name) + " " + c.hex);
    std::vector<uint8_t> bytes = fromHex(c.hex);
    // The value borrows the vector's buffer, so the vector has to live until the check is done.
    IntegerValue value{bytes.data(), static_cast<int32_t>(bytes.size())};
    expectCheck(c.type, &value, c.expected);
  }
}

TEST(CatalogueConstraints, FixedSizeStrings) {
  // The contents play no part here; only the sizes are tested. Sixteen octets are enough for the
  // longest string in the tables.
  uint8_t bytes[16] = {};
  const struct {
    const TypeDescriptor* type;
    int32_t size;
    // The size that counts is 8 times the octets less the unused bits: 2 octets with 1 unused bit
    // are 15 bits, so BITS-16 refuses them.
    int32_t bitsUnused;
    const char* expected;
  } bitStrings[] = {
      {&DEF_BITS_16, 2, 0, kPassed},        {&DEF_BITS_16, 3, 0, kFailed},
      {&DEF_BITS_16, 1, 0, kFailed},        {&DEF_BITS_16, 2, 1, kFailed},
      {&DEF_MeasurementStatus, 4, 0, kFailed}, {&DEF_BITS_32, 4, 0, kPassed},
      {&DEF_SystemType, 2, 0, kFailed},     {&DEF_AssociationVersion, 4, 0, kPassed},
  };
  for (const auto& c : bitStrings) {
    SCOPED_TRACE(std::string(c.type->name) + " size " + std::to_string(c.size) + " unused " +
                 std::to_string(c.bitsUnused));
    BitStringValue value{bytes, c.size, c.bitsUnused};
    expectCheck(c.type, &value, c.expected);
  }
  // A missing buffer is reported as "not given", before any size is considered; a wrong size with
  // a buffer is a failed constraint.
  BitStringValue empty{nullptr, 0, 0};
  expectCheck(&DEF_BITS_16, &empty, kNotGiven);

  const struct {
    const TypeDescriptor* type;
    int32_t size;
    const char* expected;
  } octetStrings[] = {
      {&DEF_AbsoluteTimeAdjust, 6, kPassed},  {&DEF_AbsoluteTimeAdjust, 5, kFailed},
      {&DEF_AbsoluteTimeAdjust, 7, kFailed},  {&DEF_HighResRelativeTime, 8, kPassed},
      {&DEF_HighResRelativeTime, 6, kFailed}, {&DEF_UuidIdent, 16, kPassed},
      {&DEF_UuidIdent, 0, kFailed},           {&DEF_PrstApdu, 3, kPassed},
      {&DEF_EnumPrintableString, 0, kPassed},
  };
  for (const auto& c : octetStrings) {
    SCOPED_TRACE(std::string(c.type->name) + " size " + std::to_string(c.size));
    // At size 0 the buffer is null, which for octet strings is an ordinary empty value: UuidIdent
    // fails on its size of 16, and EnumPrintableString, which has no fixed size, passes.
    OctetStringValue value{c.size > 0 ? bytes : nullptr, c.size};
    expectCheck(c.type, &value, c.expected);
  }
  expectCheck(&DEF_UuidIdent, nullptr, kNotGiven);
}

// The bare INTEGER members are tested with their own range through the SEQUENCE's test.
TEST(CatalogueConstraints, MemberRangesOfTheBareIntegers) {
  // 255 is the top of the 8-bit range of ms-struct; the 256 set below is the first value outside
  // it.
  MetricStructureSmall structure{255, 1};
  expectCheck(&DEF_MetricStructureSmall, &structure, kPassed);
  structure.ms_struct = 256;
  // The report names the type of the member that failed, "INTEGER", and not the SEQUENCE on which
  // the test was started.
  expectCheck(&DEF_MetricStructureSmall, &structure, kFailed, "INTEGER");

  SampleType sample{8, 256};
  expectCheck(&DEF_SampleType, &sample, kFailed, "INTEGER");
  // Brought back into range so that the next failure can come only from sample_size. expectCheck
  // accepts just one report.
  sample.significant_bits = 12;
  expectCheck(&DEF_SampleType, &sample, kPassed);
  sample.sample_size = 300;  // the INT-U8 member's own test
  expectCheck(&DEF_SampleType, &sample, kFailed, "INT-U8");

  ProdSpecEntry spec{};
  // This member has a 16-bit range, unlike the two 8-bit ones above, so 65535 passes and 65536
  // does not. The zeroed component id and the empty prod-spec raise no report of their own.
  spec.spec_type = 65535;
  expectCheck(&DEF_ProdSpecEntry, &spec, kPassed);
  spec.spec_type = 65536;
  expectCheck(&DEF_ProdSpecEntry, &spec, kFailed, "INTEGER");
}

}  // namespace
