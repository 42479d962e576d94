// Descriptors of the list types: name and element type.
#include "src/codec/types/catalogue_types.h"

// Defines the descriptors for the list types, each tying a C++ list type to its name string and
// the descriptor of its element type. Lists with a type name of their own come first, then those
// that exist only as a member of one SEQUENCE. Other tables refer to these descriptors by address:
// the attribute table in open_types.cpp points at several of them, such as DEF_ProductionSpec and
// DEF_RegCertDataList.
CAT_DEFINE_LIST(AttributeIdList, "AttributeIdList",                           OID_Type);
// The elements are identifier and value pairs, so one list can mix value types; openTypeFor picks
// the attribute table anew for each AVA-Type element.
CAT_DEFINE_LIST(AttributeList, "AttributeList",                               AVA_Type);
CAT_DEFINE_LIST(AttrValMap, "AttrValMap",                                     AttrValMapEntry);
CAT_DEFINE_LIST(BasicNuObsValueCmp, "BasicNuObsValueCmp",                     BasicNuObsValue);
CAT_DEFINE_LIST(CertifiedDeviceClassList, "CertifiedDeviceClassList",         CertifiedDeviceClassEntry);
CAT_DEFINE_LIST(ConfigObjectList, "ConfigObjectList",                         ConfigObject);
CAT_DEFINE_LIST(DataProtoList, "DataProtoList",                               DataProto);
CAT_DEFINE_LIST(HandleAttrValMap, "HandleAttrValMap",                         HandleAttrValMapEntry);
CAT_DEFINE_LIST(HANDLEList, "HANDLEList",                                     HANDLE);
// Same element type as AttributeIdList, yet a separate descriptor, because the attribute table
// refers to this one for Metric-Id-List.
CAT_DEFINE_LIST(MetricIdList, "MetricIdList",                                 OID_Type);
CAT_DEFINE_LIST(ModificationList, "ModificationList",                         AttributeModEntry);
CAT_DEFINE_LIST(NuObsValueCmp, "NuObsValueCmp",                               NuObsValue);
CAT_DEFINE_LIST(ProductionSpec, "ProductionSpec",                             ProdSpecEntry);
CAT_DEFINE_LIST(RegCertDataList, "RegCertDataList",                           RegCertData);
CAT_DEFINE_LIST(SegmentInfoList, "SegmentInfoList",                           SegmentInfo);
CAT_DEFINE_LIST(SegmEntryElemList, "SegmEntryElemList",                       SegmEntryElem);
CAT_DEFINE_LIST(SegmIdList, "SegmIdList",                                     InstNumber);
CAT_DEFINE_LIST(SimpleNuObsValueCmp, "SimpleNuObsValueCmp",                   SimpleNuObsValue);
CAT_DEFINE_LIST(SupplementalTypeList, "SupplementalTypeList",                 TYPE);
CAT_DEFINE_LIST(TypeVerList, "TypeVerList",                                   TypeVer);

// Inline lists: one descriptor per containing SEQUENCE, named after the member.
CAT_DEFINE_LIST(ScanReportInfoFixed_obs_scan_fixed, "obs-scan-fixed",         ObservationScanFixed);
// Shares its name string with the list above, so the string alone does not tell the two
// descriptors apart.
CAT_DEFINE_LIST(ScanReportPerFixed_obs_scan_fixed, "obs-scan-fixed",          ObservationScanFixed);
CAT_DEFINE_LIST(ScanReportInfoGrouped_obs_scan_grouped, "obs-scan-grouped",   ObservationScanGrouped);
CAT_DEFINE_LIST(ScanReportInfoVar_obs_scan_var, "obs-scan-var",               ObservationScan);
CAT_DEFINE_LIST(ScanReportPerVar_obs_scan_var, "obs-scan-var",                ObservationScan);
// Lists nest here: each ScanReportPerFixed element has its own obs-scan-fixed list, described
// above.
CAT_DEFINE_LIST(ScanReportInfoMPFixed_scan_per_fixed, "scan-per-fixed",       ScanReportPerFixed);
CAT_DEFINE_LIST(ScanReportInfoMPGrouped_scan_per_grouped, "scan-per-grouped", ScanReportPerGrouped);
CAT_DEFINE_LIST(ScanReportInfoMPVar_scan_per_var, "scan-per-var",             ScanReportPerVar);
