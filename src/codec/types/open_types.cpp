// The open-type tables and their lookups.
#include "src/codec/types/open_types.h"

#include <cstdint>
#include <cstring>

#include "src/codec/types/catalogue_types.h"
#include "src/codec/types/nomenclature_codes.h"
#include "src/common/result_codes.h"

namespace {
// Maps the identifier in a decoded SEQUENCE to the descriptor of the open type that follows it.
// openTypeFor picks a table and the identifier member from the containing type's name,
// openTypeIdentifier reads or computes the identifier from the value, and findOpenTypeRow turns it
// into a row index. A caller needs both the table and the identifier, since the same number can
// stand for different types in different tables. The tables are constant and nothing here changes
// state, so the lookups may be repeated in any order.
constexpr int32_t kVar = OPEN_TYPE_VARIABLE_SIZE;
}  // namespace

// Has to be the last row of each table. The lookups get a bare pointer without a length, so this
// identifier is the only thing that stops the scan; without it findOpenTypeRow would read past the
// array.
#define OPEN_TYPES_END {OPEN_TYPE_END_IDENTIFIER, nullptr, nullptr, 0, nullptr}

// MDC_CODE_AND_SYMBOL supplies the first two fields of a row, the identifier and its symbol.
// Several identifiers share a descriptor: the plain, unbuffered and buffered variable reports all
// use ScanReportInfoVar, so the type alone does not tell which event arrived. The table serves
// DataResponse as well as event reports. The extern declaration in open_types.h is what makes this
// const array visible to other source files.
const OpenTypeRow OPEN_TYPES_NOTIFICATIONS[] = {
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_CONFIG), "Config Notification", kVar, &DEF_ConfigReport},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_SCAN_REPORT_FIXED), "Scan Report Fixed", kVar, &DEF_ScanReportInfoFixed},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_SCAN_REPORT_MP_FIXED), "Scan Report Multi-Person Fixed", kVar, &DEF_ScanReportInfoMPFixed},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_SCAN_REPORT_VAR), "Scan Report Variable", kVar, &DEF_ScanReportInfoVar},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_SCAN_REPORT_MP_VAR), "Scan Report Multi-Person Variable", kVar, &DEF_ScanReportInfoMPVar},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_UNBUF_SCAN_REPORT_VAR), "Unbuffered Scan Report Variable", kVar, &DEF_ScanReportInfoVar},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_UNBUF_SCAN_REPORT_FIXED), "Unbuffered Scan Report Fixed", kVar, &DEF_ScanReportInfoFixed},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_UNBUF_SCAN_REPORT_GROUPED), "Unbuffered Scan Report Grouped", kVar, &DEF_ScanReportInfoGrouped},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_UNBUF_SCAN_REPORT_MP_VAR), "Unbuffered Scan Report Multi-Person Variable", kVar, &DEF_ScanReportInfoMPVar},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_UNBUF_SCAN_REPORT_MP_FIXED), "Unbuffered Scan Report Multi-Person Fixed", kVar, &DEF_ScanReportInfoMPFixed},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_UNBUF_SCAN_REPORT_MP_GROUPED), "Unbuffered Scan Report Multi-Person Grouped", kVar, &DEF_ScanReportInfoMPGrouped},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_BUF_SCAN_REPORT_VAR), "Buffered Scan Report Variable", kVar, &DEF_ScanReportInfoVar},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_BUF_SCAN_REPORT_FIXED), "Buffered Scan Report Fixed", kVar, &DEF_ScanReportInfoFixed},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_BUF_SCAN_REPORT_GROUPED), "Buffered Scan Report Grouped", kVar, &DEF_ScanReportInfoGrouped},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_BUF_SCAN_REPORT_MP_VAR), "Buffered Scan Report Multi-Person Variable", kVar, &DEF_ScanReportInfoMPVar},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_BUF_SCAN_REPORT_MP_FIXED), "Buffered Scan Report Multi-Person Fixed", kVar, &DEF_ScanReportInfoMPFixed},
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_BUF_SCAN_REPORT_MP_GROUPED), "Buffered Scan Report Multi-Person Grouped", kVar, &DEF_ScanReportInfoMPGrouped},
    OPEN_TYPES_END,
};

// MDC_NOTI_CONFIG is also in the notification table but with ConfigReport as its type, which is
// why replies need a table of their own. A scan report identifier finds no row here, and
// findOpenTypeRow returns -1 for it.
const OpenTypeRow OPEN_TYPES_NOTIFICATION_REPLIES[] = {
    {MDC_CODE_AND_SYMBOL(MDC_NOTI_CONFIG), "Config Notification Response", kVar, &DEF_ConfigReportRsp},
    OPEN_TYPES_END,
};

// 0x5079 is decimal 20601, the number in the row's name. 0xFFFF is held as 65535 in the 32-bit
// identifier and so stays distinct from the end marker -1; an identifier sign-extended from 16
// bits would become -1 and match nothing.
const OpenTypeRow OPEN_TYPES_DATA_PROTOCOLS[] = {
    {0x5079, "data-proto-id-20601", "IEEE 11073-20601", kVar, &DEF_PhdAssociationInformation},
    {0xFFFF, "data-proto-id-external", "External protocol", kVar, &DEF_ManufSpecAssociationInformation},
    OPEN_TYPES_END,
};

// Many attributes share a basic descriptor, such as RelativeTime or OCTET_STRING, so the
// identifier and label carry the meaning and the descriptor only the layout. The row for
// MDC_ATTR_NU_VAL_OBS_SIMP spells out its two leading fields because its symbol string differs
// from the name of the constant. When adding a row, check whether the identifier already occurs,
// since an earlier row hides a later one.
const OpenTypeRow OPEN_TYPES_ATTRIBUTES[] = {
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ID_HANDLE), "Handle", 2, &DEF_HANDLE},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SYS_TYPE), "System-Type", kVar, &DEF_TYPE},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ID_MODEL), "System-Model", kVar, &DEF_SystemModel},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SYS_ID), "System-Id", 8, &DEF_OCTET_STRING},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_DEV_CONFIG_ID), "Dev-Configuration-Id", 2, &DEF_ConfigId},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ID_PROD_SPECN), "Production-Specification", kVar, &DEF_ProductionSpec},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_MDS_TIME_INFO), "Mds-Time-Info", 16, &DEF_MdsTimeInfo},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_ABS), "Date-and-Time", 8, &DEF_AbsoluteTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_REL), "Relative-Time", 4, &DEF_RelativeTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_REL_HI_RES), "HiRes-Relative-Time", 8, &DEF_HighResRelativeTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_ABS_ADJUST), "Date-and-Time-Adjustment", 6, &DEF_AbsoluteTimeAdjust},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_POWER_STAT), "Power-Status", 2, &DEF_PowerStatus},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_VAL_BATT_CHARGE), "Battery-Level", 2, &DEF_INT_U16},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_BATT_REMAIN), "Remaining-Battery-Time", 6, &DEF_BatMeasure},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SYS_TYPE_SPEC_LIST), "System-Type-Spec-List", kVar, &DEF_TypeVerList},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_REG_CERT_DATA_LIST), "Reg-Cert-Data-List", kVar, &DEF_RegCertDataList},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ID_TYPE), "Type", 2, &DEF_TYPE},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SUPPLEMENTAL_TYPES), "Supplemental-Types", kVar, &DEF_SupplementalTypeList},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_METRIC_SPEC_SMALL), "Metric-Spec-Small", 2, &DEF_MetricSpecSmall},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_METRIC_STRUCT_SMALL), "Metric-Structure-Small", 2, &DEF_MetricStructureSmall},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_MSMT_STAT), "Measurement-Status", 2, &DEF_MeasurementStatus},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ID_PHYSIO), "Metric-Id", 2, &DEF_OID_Type},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ID_PHYSIO_LIST), "Metric-Id-List", kVar, &DEF_MetricIdList},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_METRIC_ID_PART), "Metric-Id-Partition", 2, &DEF_NomPartition},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_UNIT_CODE), "Unit-Code", 2, &DEF_OID_Type},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ATTRIBUTE_VAL_MAP), "Attribute-Value-Map", kVar, &DEF_AttrValMap},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SOURCE_HANDLE_REF), "Source-Handle-Reference", 2, &DEF_HANDLE},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ID_LABEL_STRING), "Label-String", kVar, &DEF_OCTET_STRING},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_UNIT_LABEL_STRING), "Unit-LabelString", kVar, &DEF_OCTET_STRING},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_STAMP_ABS), "Absolute-Time-Stamp", 8, &DEF_AbsoluteTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_STAMP_REL), "Relative-Time-Stamp", 4, &DEF_RelativeTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_REL_HI_RES), "HiRes-Time-Stamp", 8, &DEF_HighResRelativeTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_PD_MSMT_ACTIVE), "Measure-Active-Period", 4, &DEF_RelativeTime},
    {MDC_ATTR_NU_VAL_OBS_SIMP, "MDC_ATTR_NU_VAL_OBS_SIMPLE", "Simple-Nu-Observed-Value", 4, &DEF_SimpleNuObsValue},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_NU_CMPD_VAL_OBS_SIMP), "Compound-Simple-Nu-Observed-Value", kVar, &DEF_SimpleNuObsValueCmp},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_NU_VAL_OBS_BASIC), "Basic-Nu-Observed-Value", 2, &DEF_BasicNuObsValue},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_NU_CMPD_VAL_OBS_BASIC), "Compound-Basic-Nu-Observed-Value", kVar, &DEF_BasicNuObsValueCmp},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_NU_VAL_OBS), "Nu-Observed-Value", 10, &DEF_NuObsValue},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_NU_CMPD_VAL_OBS), "Compound-Nu-Observed-Value", kVar, &DEF_NuObsValueCmp},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_NU_ACCUR_MSMT), "Accuracy", 4, &DEF_FLOAT_Type},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TIME_PD_SAMP), "Sample-Period", 4, &DEF_RelativeTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SIMP_SA_OBS_VAL), "Simple-Sa-Observed-Value", kVar, &DEF_OCTET_STRING},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SCALE_SPECN_I8), "Scale-and-Range-Spec-8", 10, &DEF_ScaleRangeSpec8},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SCALE_SPECN_I16), "Scale-and-Range-Spec-16", 12, &DEF_ScaleRangeSpec16},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SCALE_SPECN_I32), "Scale-and-Range-Spec-32", 16, &DEF_ScaleRangeSpec32},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SA_SPECN), "SA-Specification", 6, &DEF_SaSpec},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ENUM_OBS_VAL_SIMP_OID), "Enum-Observed-Value-Simple-OID", 2, &DEF_OID_Type},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ENUM_OBS_VAL_SIMP_BIT_STR), "Enum-Observed-Value-Simple-Bit-Str", 4, &DEF_BITS_32},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ENUM_OBS_VAL_BASIC_BIT_STR), "Enum-Observed-Value-Basic-Bit-Str", 2, &DEF_BITS_16},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ENUM_OBS_VAL_SIMP_STR), "Enum-Observed-Value-Simple-Str", 6, &DEF_EnumPrintableString},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_VAL_ENUM_OBS), "Enum-Observed-Value", 10, &DEF_EnumObsValue},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_ENUM_OBS_VAL_PART), "Enum-Observed-Value-Partition", 2, &DEF_NomPartition},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_OP_STAT), "Operational-State", 2, &DEF_OperationalState},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SCAN_HANDLE_ATTR_VAL_MAP), "Scan-Handle-Attr-Val-Map", kVar, &DEF_HandleAttrValMap},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SCAN_HANDLE_LIST), "Scan-Handle-List", kVar, &DEF_HANDLEList},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_CONFIRM_MODE), "Confirm-Mode", 2, &DEF_ConfirmMode},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_CONFIRM_TIMEOUT), "Confirm-Timeout", 4, &DEF_RelativeTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_TX_WIND), "Transmit-Window", 2, &DEF_INT_U16},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SCAN_REP_PD_MIN), "Min-Reporting-Interval", 4, &DEF_RelativeTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_SCAN_REP_PD), "Reporting-Interval", 4, &DEF_RelativeTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_PM_SEG_ELEM_STAT_ATTR), "PM-Segment-Elem-Static-Attr-List", 4, &DEF_RelativeTime},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_AL_OP_STAT), "Alert-Op-State", 2, &DEF_CurLimAlStat},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_LIMIT_CURR), "Current-Limits", 8, &DEF_CurLimAlVal},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_AL_OP_TEXT_STRING), "Alert-Op-Text-String", kVar, &DEF_AlertOpTextString},
    {MDC_CODE_AND_SYMBOL(MDC_ATTR_CONTEXT_KEY), "Context-Key", 8, &DEF_OCTET_STRING},
    // Fields of the association information, under identifiers of our own.
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_ASSOC_VERSION), "assoc-version", 4, &DEF_AssociationVersion},
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_DATA_PROTO_ID), "data-proto-id", 2, &DEF_DataProtoId},
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_PROTOCOL_VERSION), "protocol-version", 4, &DEF_ProtocolVersion},
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_ENCODING_RULES), "encoding-rules", 4, &DEF_EncodingRules},
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_NOMENCLATURE_VERSION), "nomenclature-version", 4, &DEF_NomenclatureVersion},
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_FUNCTIONAL_UNITS), "functional-units", 4, &DEF_FunctionalUnits},
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_SYSTEM_TYPE), "assoc system-type", 4, &DEF_SystemType},
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_DATA_REQ_MODE_CAPAB), "data-req-mode-capab", 2, &DEF_DataReqModeCapab},
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_DATA_PROTO_LIST), "data-proto-list", kVar, &DEF_DataProtoList},
    {MDC_CODE_AND_SYMBOL(MDC_INT_ATTR_REG_CERT_DATA_LIST), "reg-cert-data-list", kVar, &DEF_RegCertDataList},
    OPEN_TYPES_END,
};

// The argument types of actions; the results are looked up in the next table under the same
// identifiers.
const OpenTypeRow OPEN_TYPES_ACTIONS[] = {
    {MDC_CODE_AND_SYMBOL(MDC_ACT_DATA_REQUEST), "MDS-Data-Request", kVar, &DEF_DataRequest},
    {MDC_CODE_AND_SYMBOL(MDC_ACT_SET_TIME), "Set-Time", kVar, &DEF_SetTimeInvoke},
    OPEN_TYPES_END,
};

// MDC_ACT_SET_TIME has an argument row but no result row, so looking up its result gives -1.
const OpenTypeRow OPEN_TYPES_ACTION_RESULTS[] = {
    {MDC_CODE_AND_SYMBOL(MDC_ACT_DATA_REQUEST), "Data Request Response", kVar, &DEF_DataResponse},
    OPEN_TYPES_END,
};

// The keys are not read from one field but computed by openTypeIdentifier. With auth-body 2 and
// auth-body-struc-type 1 the key is 2 << 9 = 0x400, the first row; with structure type 2 it is 2
// << 10 = 0x800, the second.
const OpenTypeRow OPEN_TYPES_REGULATORY[] = {
    {0x400, "Continua->Version", "Continua->Version", kVar, &DEF_ContinuaBodyStruct},
    {0x800, "Continua->Regulated", "Continua->Regulated", kVar, &DEF_ContinuaRegStruct},
    OPEN_TYPES_END,
};

int32_t findOpenTypeRow(const OpenTypeRow* table, int32_t identifier) {
  // A type without a table yields a null table from openTypeFor, so its result can be passed on
  // unchecked and simply finds nothing.
  if (table == nullptr) return -1;
  // The end marker is tested before the comparison, so searching for -1 itself returns -1 and not
  // the index of the end row.
  for (int32_t i = 0; table[i].identifier != OPEN_TYPE_END_IDENTIFIER; ++i)
    if (table[i].identifier == identifier) return i;
  return -1;
}

// Compares the descriptor's name with each entry, so the strings below must match the names in the
// descriptors exactly, hyphens included, as in AVA-Type. Renaming a type there without changing it
// here would silently leave it without a table. The selection is returned by value, but its
// pointers refer to string literals and static tables and stay valid.
OpenTypeSelection openTypeFor(const TypeDescriptor* containing) {
  static const struct {
    const char* containingType;
    OpenTypeSelection selection;
  } selections[] = {
      {"EventReportArgumentSimple", {"event-type", OPEN_TYPES_NOTIFICATIONS}},
      {"DataResponse", {"event-type", OPEN_TYPES_NOTIFICATIONS}},
      {"EventReportResultSimple", {"event-type", OPEN_TYPES_NOTIFICATION_REPLIES}},
      {"DataProto", {"data-proto-id", OPEN_TYPES_DATA_PROTOCOLS}},
      {"AVA-Type", {"attribute-id", OPEN_TYPES_ATTRIBUTES}},
      {"ActionArgumentSimple", {"action-type", OPEN_TYPES_ACTIONS}},
      {"ActionResultSimple", {"action-type", OPEN_TYPES_ACTION_RESULTS}},
      {"RegCertData", {"auth-body-and-struc-type", OPEN_TYPES_REGULATORY}},
  };
  if (containing != nullptr && containing->name != nullptr)
    for (const auto& entry : selections)
      if (std::strcmp(containing->name, entry.containingType) == 0) return entry.selection;
  // Reached for a null descriptor, a descriptor without a name and a type that has no open member
  // listed above. Callers test the table pointer.
  return {nullptr, nullptr};
}

namespace {

// Returns a pointer into the type's own member array, or null when no name matches. The type must
// not be null; a memberCount of zero just finds nothing.
const MemberDescriptor* findMember(const TypeDescriptor* type, const char* name) {
  for (int32_t i = 0; i < type->memberCount; ++i)
    if (std::strcmp(type->members[i].name, name) == 0) return &type->members[i];
  return nullptr;
}

// The integer of the member `name` of a SEQUENCE value held as MachineInteger.
bool readIntegerMember(const TypeDescriptor* type, const void* value, const char* name,
                       int32_t* out) {
  const MemberDescriptor* member = findMember(type, name);
  // The null test has to come first, as the other two read through the member. By-reference
  // members are refused because the copy below takes the integer straight from the containing
  // value.
  if (member == nullptr || member->type->kind != TypeKind::MachineInt ||
      (member->flags & MEMBER_BY_REFERENCE) != 0)
    return false;
  // The offset counts bytes, hence the cast to char. memcpy reads the four bytes without relying
  // on alignment or on the C++ type stored there. The output is written only on this path, so a
  // failed read leaves it untouched.
  std::memcpy(out, static_cast<const char*>(value) + member->offset, sizeof(int32_t));
  return true;
}

}  // namespace

// Tries the identifier member as a plain integer first and treats it as a pair of integers only if
// that fails. On failure *identifier keeps its old value.
int32_t openTypeIdentifier(const TypeDescriptor* containing, const void* value,
                           int32_t* identifier) {
  const OpenTypeSelection selection = openTypeFor(containing);
  // Also covers a null containing type, for which openTypeFor returns a null table. The next line
  // may therefore dereference it, so these two checks must keep their order.
  if (selection.table == nullptr || value == nullptr || identifier == nullptr) return RESULT_FAILED;
  if (containing->kind != TypeKind::Sequence) return RESULT_FAILED;
  if (readIntegerMember(containing, value, selection.identifierMember, identifier)) return 0;

  // RegCertData: the identifier member is the pair (auth-body, auth-body-struc-type).
  const MemberDescriptor* member = findMember(containing, selection.identifierMember);
  // Types whose identifier member is missing, or is neither an integer nor an embedded SEQUENCE,
  // end here.
  if (member == nullptr || member->type->kind != TypeKind::Sequence ||
      (member->flags & MEMBER_BY_REFERENCE) != 0)
    return RESULT_FAILED;
  // The pair is embedded in the outer value, so its address is the outer address plus the member
  // offset. The offsets used in the next reads count from the pair, not from the outer value.
  const void* pair = static_cast<const char*>(value) + member->offset;
  int32_t body = 0;
  int32_t structure = 0;
  // Both halves go into locals first, so a failure on the second does not leave a half-built
  // identifier with the caller.
  if (!readIntegerMember(member->type, pair, "auth-body", &body) ||
      !readIntegerMember(member->type, pair, "auth-body-struc-type", &structure))
    return RESULT_FAILED;
  // Both are single bytes on the wire; refuse results beyond 32 bits.
  if (body < 0 || structure < 0 || structure > 31) return RESULT_FAILED;
  // Widened before the shift so that the range check sees the full result: a one-byte body of 255
  // shifted by the largest amount, 39, still fits in 64 bits. In 32 bits, high bits would be lost
  // or the shift itself would be undefined.
  const int64_t computed = int64_t{body} << (structure + 8);
  // Body 1 with structure type 22 gives 1 << 30 and passes; with 23 it gives 1 << 31, one more
  // than INT32_MAX, and is refused. An accepted identifier is thus never negative and cannot equal
  // the end marker.
  if (computed > INT32_MAX) return RESULT_FAILED;
  *identifier = static_cast<int32_t>(computed);
  // Success means only that an identifier was obtained. It may still have no row in the table,
  // which findOpenTypeRow reports separately.
  return 0;
}
