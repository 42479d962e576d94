// The list of every descriptor and the lookup by name.
#include "src/codec/types/catalogue.h"

namespace {

// Holds pointers to the DEF_ descriptors, not copies. The table is kept by hand: the CAT_DECLARE
// macros do not add to it, and a type left out can still be used through its DEF_ object but is
// missing from allCatalogueTypes and cannot be found by name. Order matters where two descriptors
// share an ASN.1 name, because findCatalogueType stops at the first: DEF_INTEGER must stay ahead
// of DEF_MachineInteger, and an Info list such as ScanReportInfoVar_obs_scan_var stands ahead of
// its Per counterpart.
const TypeDescriptor* const kAllTypes[] = {
    // Base kinds
    &DEF_OCTET_STRING, &DEF_ANY, &DEF_BIT_STRING, &DEF_INTEGER, &DEF_MachineInteger,
    // Integer, bit-string and octet-string types
    &DEF_INT_U8, &DEF_AuthBody, &DEF_AuthBodyStrucType, &DEF_INT_U16, &DEF_StoSampleAlg,
    &DEF_Abort_reason, &DEF_ReleaseRequestReason, &DEF_ReleaseResponseReason, &DEF_PersonId,
    &DEF_DataProtoId, &DEF_ConfirmMode, &DEF_OperationalState, &DEF_NomPartition, &DEF_ConfigId,
    &DEF_AssociateResult, &DEF_ConfigResult, &DEF_TrigSegmXferRsp, &DEF_DataReqId,
    &DEF_DataReqResult, &DEF_CertifiedDeviceClassEntry, &DEF_RorjProblem, &DEF_RoerErrorValue,
    &DEF_ModifyOperator, &DEF_OID_Type, &DEF_HANDLE, &DEF_InstNumber, &DEF_SFLOAT_Type,
    &DEF_InvokeIDType, &DEF_PrivateOid, &DEF_TimeProtocolId, &DEF_BasicNuObsValue, &DEF_INT_U32,
    &DEF_FLOAT_Type, &DEF_RelativeTime, &DEF_SimpleNuObsValue, &DEF_BITS_16, &DEF_PmStoreCapab,
    &DEF_DataReqModeFlags, &DEF_EncodingRules, &DEF_CurLimAlStat, &DEF_MeasurementStatus,
    &DEF_MetricSpecSmall, &DEF_PowerStatus, &DEF_RegulationBitFieldType, &DEF_SegmEntryHeader,
    &DEF_DataReqMode, &DEF_SaFlags, &DEF_MdsTimeCapState, &DEF_SegmEvtStatus, &DEF_BITS_32,
    &DEF_FunctionalUnits, &DEF_SystemType, &DEF_NomenclatureVersion, &DEF_ProtocolVersion,
    &DEF_AssociationVersion, &DEF_PrstApdu, &DEF_EnumPrintableString, &DEF_ObservationScanGrouped,
    &DEF_AbsoluteTimeAdjust, &DEF_HighResRelativeTime, &DEF_UuidIdent,
    // Lists
    &DEF_AttributeIdList, &DEF_AttributeList, &DEF_AttrValMap, &DEF_BasicNuObsValueCmp,
    &DEF_CertifiedDeviceClassList, &DEF_ConfigObjectList, &DEF_DataProtoList, &DEF_HandleAttrValMap,
    &DEF_HANDLEList, &DEF_MetricIdList, &DEF_ModificationList, &DEF_NuObsValueCmp,
    &DEF_ProductionSpec, &DEF_RegCertDataList, &DEF_SegmentInfoList, &DEF_SegmEntryElemList,
    &DEF_SegmIdList, &DEF_SimpleNuObsValueCmp, &DEF_SupplementalTypeList, &DEF_TypeVerList,
    &DEF_ScanReportInfoFixed_obs_scan_fixed, &DEF_ScanReportPerFixed_obs_scan_fixed,
    &DEF_ScanReportInfoGrouped_obs_scan_grouped, &DEF_ScanReportInfoVar_obs_scan_var,
    &DEF_ScanReportPerVar_obs_scan_var, &DEF_ScanReportInfoMPFixed_scan_per_fixed,
    &DEF_ScanReportInfoMPGrouped_scan_per_grouped, &DEF_ScanReportInfoMPVar_scan_per_var,
    // SEQUENCE and CHOICE types
    &DEF_AbsoluteTime, &DEF_AbsTimeRange, &DEF_SetTimeInvoke, &DEF_TYPE, &DEF_TypeVer,
    &DEF_SystemModel, &DEF_ProdSpecEntry, &DEF_MdsTimeInfo, &DEF_BatMeasure, &DEF_CurLimAlVal,
    &DEF_AlertOpTextString, &DEF_MetricStructureSmall, &DEF_SampleType, &DEF_SaSpec,
    &DEF_ScaleRangeSpec8, &DEF_ScaleRangeSpec16, &DEF_ScaleRangeSpec32, &DEF_AVA_Type,
    &DEF_AttributeModEntry, &DEF_AttrValMapEntry, &DEF_HandleAttrValMapEntry, &DEF_NuObsValue,
    &DEF_EnumVal, &DEF_EnumObsValue, &DEF_AuthBodyAndStrucType, &DEF_RegCertData,
    &DEF_ContinuaBodyStruct, &DEF_ContinuaRegStruct, &DEF_DataReqModeCapab,
    &DEF_PhdAssociationInformation, &DEF_ManufSpecAssociationInformation, &DEF_DataProto,
    &DEF_AarqApdu, &DEF_AareApdu, &DEF_RlrqApdu, &DEF_RlreApdu, &DEF_AbrtApdu, &DEF_ApduType,
    &DEF_EventReportArgumentSimple, &DEF_EventReportResultSimple, &DEF_GetArgumentSimple,
    &DEF_GetResultSimple, &DEF_SetArgumentSimple, &DEF_SetResultSimple, &DEF_ActionArgumentSimple,
    &DEF_ActionResultSimple, &DEF_ErrorResult, &DEF_RejectResult, &DEF_DataApdu_message,
    &DEF_DataApdu, &DEF_ConfigObject, &DEF_ConfigReport, &DEF_ConfigReportRsp, &DEF_DataRequest,
    &DEF_DataResponse, &DEF_ObservationScan, &DEF_ObservationScanFixed, &DEF_ScanReportInfoFixed,
    &DEF_ScanReportInfoVar, &DEF_ScanReportInfoGrouped, &DEF_ScanReportPerFixed,
    &DEF_ScanReportPerVar, &DEF_ScanReportPerGrouped, &DEF_ScanReportInfoMPFixed,
    &DEF_ScanReportInfoMPVar, &DEF_ScanReportInfoMPGrouped, &DEF_SegmSelection, &DEF_SegmEntryElem,
    &DEF_PmSegmentEntryMap, &DEF_SegmentInfo, &DEF_SegmDataEventDescr, &DEF_SegmentDataEvent,
    &DEF_SegmentDataResult, &DEF_TrigSegmDataXferReq, &DEF_TrigSegmDataXferRsp,
};

}  // namespace

// The span is a view of the static table, so it stays valid for the whole run, its length follows
// the array, and the caller has nothing to free.
std::span<const TypeDescriptor* const> allCatalogueTypes() { return kAllTypes; }

// Walks the table and compares whole names, case included, so "INT-U16" matches where the C++
// spelling "INT_U16" does not. The result points at the shared descriptor itself, which the caller
// must not free.
const TypeDescriptor* findCatalogueType(std::string_view asnName) {
  // The scan costs one string comparison for each entry passed, so code that needs the same type
  // often does better to keep the pointer.
  for (const TypeDescriptor* type : kAllTypes)
    if (asnName == type->name) return type;
  // An unknown name ends here without any error being raised, so the caller must test for null
  // before using the descriptor.
  return nullptr;
}
