// The SEQUENCE, CHOICE and list types of the catalogue: each SEQUENCE's members and each
// CHOICE's alternatives in wire order, from which the value records and descriptors are made
// (see catalogue_macros.h). A record that holds another record inline follows it.
//
// Members typed ANY hold the raw bytes of an inner value whose type is chosen from the
// identifier member before them (open_types.h).
#pragma once

#include "src/codec/types/primitives.h"

// ---- Lists (SET OF / SEQUENCE OF) ---------------------------------------------------------------

CAT_DECLARE_LIST(AttributeIdList);                          // of OID_Type
// Each list name is an alias of SetOfList, so the compiler accepts an AttributeList where a
// ConfigObjectList is wanted. Only the DEF_ descriptor passed to the codec says what the elements
// are.
CAT_DECLARE_LIST(AttributeList);                            // of AVA_Type
CAT_DECLARE_LIST(AttrValMap);                               // of AttrValMapEntry
CAT_DECLARE_LIST(BasicNuObsValueCmp);                       // of BasicNuObsValue
CAT_DECLARE_LIST(CertifiedDeviceClassList);                 // of CertifiedDeviceClassEntry
// Lists can be declared ahead of their element types because SetOfList does not depend on the
// element; the element's descriptor is named only where the list is defined with CAT_DEFINE_LIST.
CAT_DECLARE_LIST(ConfigObjectList);                         // of ConfigObject
CAT_DECLARE_LIST(DataProtoList);                            // of DataProto
CAT_DECLARE_LIST(HandleAttrValMap);                         // of HandleAttrValMapEntry
// Even a list of plain numbers like this one holds pointers, so each element is an object of its
// own and is reached through one more step.
CAT_DECLARE_LIST(HANDLEList);                               // of HANDLE
CAT_DECLARE_LIST(MetricIdList);                             // of OID_Type
CAT_DECLARE_LIST(ModificationList);                         // of AttributeModEntry
CAT_DECLARE_LIST(NuObsValueCmp);                            // of NuObsValue
CAT_DECLARE_LIST(ProductionSpec);                           // of ProdSpecEntry
CAT_DECLARE_LIST(RegCertDataList);                          // of RegCertData
CAT_DECLARE_LIST(SegmentInfoList);                          // of SegmentInfo
CAT_DECLARE_LIST(SegmEntryElemList);                        // of SegmEntryElem
CAT_DECLARE_LIST(SegmIdList);                               // of InstNumber
CAT_DECLARE_LIST(SimpleNuObsValueCmp);                      // of SimpleNuObsValue
CAT_DECLARE_LIST(SupplementalTypeList);                     // of TYPE
CAT_DECLARE_LIST(TypeVerList);                              // of TypeVer

// Lists declared inline inside a SEQUENCE, named after the member.
CAT_DECLARE_LIST(ScanReportInfoFixed_obs_scan_fixed);       // "obs-scan-fixed" of ObservationScanFixed
// Same elements as the Info list above, and the same C++ type, but a separate descriptor. Pairing
// a member with the other one would compile unnoticed.
CAT_DECLARE_LIST(ScanReportPerFixed_obs_scan_fixed);        // "obs-scan-fixed" of ObservationScanFixed
CAT_DECLARE_LIST(ScanReportInfoGrouped_obs_scan_grouped);   // "obs-scan-grouped" of ObservationScanGrouped
CAT_DECLARE_LIST(ScanReportInfoVar_obs_scan_var);           // "obs-scan-var" of ObservationScan
CAT_DECLARE_LIST(ScanReportPerVar_obs_scan_var);            // "obs-scan-var" of ObservationScan
// Each element is a per-person report that itself contains a list of scans, so walking this list
// down to the scans takes two loops.
CAT_DECLARE_LIST(ScanReportInfoMPFixed_scan_per_fixed);     // "scan-per-fixed" of ScanReportPerFixed
CAT_DECLARE_LIST(ScanReportInfoMPGrouped_scan_per_grouped); // "scan-per-grouped" of ScanReportPerGrouped
CAT_DECLARE_LIST(ScanReportInfoMPVar_scan_per_var);         // "scan-per-var" of ScanReportPerVar

// ---- Time, identification and small building blocks ---------------------------------------------

#define AbsoluteTime_MEMBERS(X, XC) \
  X(INT_U8, century, "century") \
  X(INT_U8, year, "year")       \
  X(INT_U8, month, "month")     \
  X(INT_U8, day, "day")         \
  X(INT_U8, hour, "hour")       \
  X(INT_U8, minute, "minute")   \
  X(INT_U8, second, "second")   \
  X(INT_U8, sec_fractions, "sec-fractions")
// Expands the member list into the struct. CAT_DEFINE_SEQUENCE expands the same macro again for
// the descriptor, so AbsoluteTime_MEMBERS must stay defined, and reordering its lines changes both
// the struct and the wire order.
CAT_DECLARE_SEQUENCE(AbsoluteTime);

#define AbsTimeRange_MEMBERS(X, XC) \
  X(AbsoluteTime, from_time, "from-time") \
  X(AbsoluteTime, to_time, "to-time")
CAT_DECLARE_SEQUENCE(AbsTimeRange);

#define SetTimeInvoke_MEMBERS(X, XC) \
  X(AbsoluteTime, date_time, "date-time") \
  X(FLOAT_Type, accuracy, "accuracy")
CAT_DECLARE_SEQUENCE(SetTimeInvoke);

#define TYPE_MEMBERS(X, XC) \
  X(NomPartition, partition, "partition") \
  X(OID_Type, code, "code")
CAT_DECLARE_SEQUENCE(TYPE);

#define TypeVer_MEMBERS(X, XC) \
  X(OID_Type, type, "type") \
  X(INT_U16, version, "version")
CAT_DECLARE_SEQUENCE(TypeVer);

#define SystemModel_MEMBERS(X, XC) \
  X(OCTET_STRING, manufacturer, "manufacturer") \
  X(OCTET_STRING, model_number, "model-number")
CAT_DECLARE_SEQUENCE(SystemModel);

// With XC the member brings its own EncodingConstraints and test, stored in its MemberDescriptor.
// Written with X, both slots would be null and spec_type would follow only what MachineInteger's
// own descriptor says.
#define ProdSpecEntry_MEMBERS(X, XC) \
  XC(MachineInteger, spec_type, "spec-type", CONSTRAINTS_UINT16, checkMemberUInt16) \
  X(PrivateOid, component_id, "component-id")                                       \
  X(OCTET_STRING, prod_spec, "prod-spec")
CAT_DECLARE_SEQUENCE(ProdSpecEntry);

#define MdsTimeInfo_MEMBERS(X, XC) \
  X(MdsTimeCapState, mds_time_cap_state, "mds-time-cap-state")     \
  X(TimeProtocolId, time_sync_protocol, "time-sync-protocol")      \
  X(RelativeTime, time_sync_accuracy, "time-sync-accuracy")        \
  X(INT_U16, time_resolution_abs_time, "time-resolution-abs-time") \
  X(INT_U16, time_resolution_rel_time, "time-resolution-rel-time") \
  X(INT_U32, time_resolution_high_res_time, "time-resolution-high-res-time")
CAT_DECLARE_SEQUENCE(MdsTimeInfo);

#define BatMeasure_MEMBERS(X, XC) \
  X(FLOAT_Type, value, "value") \
  X(OID_Type, unit, "unit")
CAT_DECLARE_SEQUENCE(BatMeasure);

#define CurLimAlVal_MEMBERS(X, XC) \
  X(FLOAT_Type, lower, "lower") \
  X(FLOAT_Type, upper, "upper")
CAT_DECLARE_SEQUENCE(CurLimAlVal);

#define AlertOpTextString_MEMBERS(X, XC) \
  X(OCTET_STRING, lower_text, "lower-text") \
  X(OCTET_STRING, upper_text, "upper-text")
CAT_DECLARE_SEQUENCE(AlertOpTextString);

#define MetricStructureSmall_MEMBERS(X, XC) \
  XC(MachineInteger, ms_struct, "ms-struct", CONSTRAINTS_UINT8, checkMemberUInt8) \
  X(INT_U8, ms_comp_no, "ms-comp-no")
CAT_DECLARE_SEQUENCE(MetricStructureSmall);

#define SampleType_MEMBERS(X, XC) \
  X(INT_U8, sample_size, "sample-size") \
  XC(MachineInteger, significant_bits, "significant-bits", CONSTRAINTS_UINT8, checkMemberUInt8)
CAT_DECLARE_SEQUENCE(SampleType);

// sample_type is a record held inline between two simpler members, so SampleType must be complete
// by this point and its fields are reached as sample_type.sample_size and so on.
#define SaSpec_MEMBERS(X, XC) \
  X(INT_U16, array_size, "array-size")      \
  X(SampleType, sample_type, "sample-type") \
  X(SaFlags, flags, "flags")
CAT_DECLARE_SEQUENCE(SaSpec);

// This and the next two records differ only in the type of the scaled pair; the absolute pair is
// FLOAT_Type in all three. The field names are the same too, so take care to use each struct with
// its own descriptor.
#define ScaleRangeSpec8_MEMBERS(X, XC) \
  X(FLOAT_Type, lower_absolute_value, "lower-absolute-value") \
  X(FLOAT_Type, upper_absolute_value, "upper-absolute-value") \
  X(INT_U8, lower_scaled_value, "lower-scaled-value")         \
  X(INT_U8, upper_scaled_value, "upper-scaled-value")
CAT_DECLARE_SEQUENCE(ScaleRangeSpec8);

#define ScaleRangeSpec16_MEMBERS(X, XC) \
  X(FLOAT_Type, lower_absolute_value, "lower-absolute-value") \
  X(FLOAT_Type, upper_absolute_value, "upper-absolute-value") \
  X(INT_U16, lower_scaled_value, "lower-scaled-value")        \
  X(INT_U16, upper_scaled_value, "upper-scaled-value")
CAT_DECLARE_SEQUENCE(ScaleRangeSpec16);

#define ScaleRangeSpec32_MEMBERS(X, XC) \
  X(FLOAT_Type, lower_absolute_value, "lower-absolute-value") \
  X(FLOAT_Type, upper_absolute_value, "upper-absolute-value") \
  X(INT_U32, lower_scaled_value, "lower-scaled-value")        \
  X(INT_U32, upper_scaled_value, "upper-scaled-value")
CAT_DECLARE_SEQUENCE(ScaleRangeSpec32);

// ---- Attributes and observed values -------------------------------------------------------------

#define AVA_Type_MEMBERS(X, XC) \
  X(OID_Type, attribute_id, "attribute-id") \
  X(ANY, attribute_value, "attribute-value")
// The identifier must stay ahead of the value. Decoding this record leaves attribute_value as raw
// bytes, and a second decoding, with the type picked by attribute_id, is needed to read them. An
// attribute whose identifier is unknown can therefore still be kept or passed over.
CAT_DECLARE_SEQUENCE(AVA_Type);

#define AttributeModEntry_MEMBERS(X, XC) \
  X(ModifyOperator, modify_operator, "modify-operator") \
  X(AVA_Type, attribute, "attribute")
CAT_DECLARE_SEQUENCE(AttributeModEntry);

// Carries an attribute's length but no value. A map of these tells how to cut up a run of octets
// that holds the values back to back: lengths 2 and 4 put the second value at offset 2.
#define AttrValMapEntry_MEMBERS(X, XC) \
  X(OID_Type, attribute_id, "attribute-id") \
  X(INT_U16, attribute_len, "attribute-len")
CAT_DECLARE_SEQUENCE(AttrValMapEntry);

// This puts a list inside a list element, so releasing a HandleAttrValMap has to go through the
// descriptors: each entry owns a further list.
#define HandleAttrValMapEntry_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle") \
  X(AttrValMap, attr_val_map, "attr-val-map")
CAT_DECLARE_SEQUENCE(HandleAttrValMapEntry);

#define NuObsValue_MEMBERS(X, XC) \
  X(OID_Type, metric_id, "metric-id")  \
  X(MeasurementStatus, state, "state") \
  X(OID_Type, unit_code, "unit-code")  \
  X(FLOAT_Type, value, "value")
CAT_DECLARE_SEQUENCE(NuObsValue);

// `present` and the wire value are different numbers: enum_bit_str is the third alternative, so
// its PR_ constant is 3, while 0x0010 identifies it in the encoding. Storing the wire value in
// `present` would name no alternative.
#define EnumVal_ALTERNATIVES(X) \
  X(OID_Type, enum_obj_id, "enum-obj-id", 0x0001)               \
  X(OCTET_STRING, enum_text_string, "enum-text-string", 0x0002) \
  X(BITS_32, enum_bit_str, "enum-bit-str", 0x0010)
// The alternatives overlap in memory, so release the old one before setting `present` to another;
// otherwise the buffer of enum_text_string is lost or taken for a different type.
CAT_DECLARE_CHOICE(EnumVal);

// Opens like NuObsValue but has no unit_code, and its value is a CHOICE, so value.present has to
// be read before value.choice.
#define EnumObsValue_MEMBERS(X, XC) \
  X(OID_Type, metric_id, "metric-id")  \
  X(MeasurementStatus, state, "state") \
  X(EnumVal, value, "value")
CAT_DECLARE_SEQUENCE(EnumObsValue);

// ---- Regulatory and certification data ----------------------------------------------------------

#define AuthBodyAndStrucType_MEMBERS(X, XC) \
  X(AuthBody, auth_body, "auth-body") \
  X(AuthBodyStrucType, auth_body_struc_type, "auth-body-struc-type")
CAT_DECLARE_SEQUENCE(AuthBodyAndStrucType);

#define RegCertData_MEMBERS(X, XC) \
  X(AuthBodyAndStrucType, auth_body_and_struc_type, "auth-body-and-struc-type") \
  X(ANY, auth_body_data, "auth-body-data")
CAT_DECLARE_SEQUENCE(RegCertData);

#define ContinuaBodyStruct_MEMBERS(X, XC) \
  X(INT_U8, major_IG_version, "major-IG-version") \
  X(INT_U8, minor_IG_version, "minor-IG-version") \
  X(CertifiedDeviceClassList, certified_devices, "certified-devices")
CAT_DECLARE_SEQUENCE(ContinuaBodyStruct);

#define ContinuaRegStruct_MEMBERS(X, XC) \
  X(RegulationBitFieldType, regulation_bit_field, "regulation-bit-field")
CAT_DECLARE_SEQUENCE(ContinuaRegStruct);

// ---- Association --------------------------------------------------------------------------------

#define DataReqModeCapab_MEMBERS(X, XC) \
  X(DataReqModeFlags, data_req_mode_flags, "data-req-mode-flags")   \
  X(INT_U8, data_req_init_agent_count, "data-req-init-agent-count") \
  X(INT_U8, data_req_init_manager_count, "data-req-init-manager-count")
CAT_DECLARE_SEQUENCE(DataReqModeCapab);

// No record here has this type as a member: it travels as the raw bytes of data_proto_info in
// DataProto and takes a decoding of its own. system_id varies in length, so the members after it
// have no fixed offset.
#define PhdAssociationInformation_MEMBERS(X, XC) \
  X(ProtocolVersion, protocol_version, "protocol-version")             \
  X(EncodingRules, encoding_rules, "encoding-rules")                   \
  X(NomenclatureVersion, nomenclature_version, "nomenclature-version") \
  X(FunctionalUnits, functional_units, "functional-units")             \
  X(SystemType, system_type, "system-type")                            \
  X(OCTET_STRING, system_id, "system-id")                              \
  X(ConfigId, dev_config_id, "dev-config-id")                          \
  X(DataReqModeCapab, data_req_mode_capab, "data-req-mode-capab")      \
  X(AttributeList, option_list, "option-list")
CAT_DECLARE_SEQUENCE(PhdAssociationInformation);

// Another form that data_proto_info can take. It ends in an ANY of its own, so reaching the
// innermost value takes one decoding more than PhdAssociationInformation does.
#define ManufSpecAssociationInformation_MEMBERS(X, XC) \
  X(UuidIdent, data_proto_id_ext, "data-proto-id-ext") \
  X(ANY, data_proto_info_ext, "data-proto-info-ext")
CAT_DECLARE_SEQUENCE(ManufSpecAssociationInformation);

// Decoding succeeds with data_proto_info left unread, so a good result for the APDU says nothing
// about the bytes inside it.
#define DataProto_MEMBERS(X, XC) \
  X(DataProtoId, data_proto_id, "data-proto-id") \
  X(ANY, data_proto_info, "data-proto-info")
CAT_DECLARE_SEQUENCE(DataProto);

// A request offers a list of DataProto, while AareApdu below holds exactly one inline. DataProto
// must therefore be complete before AareApdu, though this record would not need it.
#define AarqApdu_MEMBERS(X, XC) \
  X(AssociationVersion, assoc_version, "assoc-version") \
  X(DataProtoList, data_proto_list, "data-proto-list")
CAT_DECLARE_SEQUENCE(AarqApdu);

// selected_data_proto cannot be left out, whatever result says: the member is inline and its
// descriptor has no flag set, so the record has no way to mark it absent.
#define AareApdu_MEMBERS(X, XC) \
  X(AssociateResult, result, "result") \
  X(DataProto, selected_data_proto, "selected-data-proto")
CAT_DECLARE_SEQUENCE(AareApdu);

#define RlrqApdu_MEMBERS(X, XC) \
  X(ReleaseRequestReason, reason, "reason")
CAT_DECLARE_SEQUENCE(RlrqApdu);

#define RlreApdu_MEMBERS(X, XC) \
  X(ReleaseResponseReason, reason, "reason")
CAT_DECLARE_SEQUENCE(RlreApdu);

#define AbrtApdu_MEMBERS(X, XC) \
  X(Abort_reason, reason, "reason")
CAT_DECLARE_SEQUENCE(AbrtApdu);

// The PR_ constants run from 1 for aarq to 6 for prst and depend on this order, while 0xE200 to
// 0xE700 go on the wire. Inserting an alternative in the middle renumbers the constants after it
// but leaves the existing wire values alone.
#define ApduType_ALTERNATIVES(X) \
  X(AarqApdu, aarq, "aarq", 0xE200) \
  X(AareApdu, aare, "aare", 0xE300) \
  X(RlrqApdu, rlrq, "rlrq", 0xE400) \
  X(RlreApdu, rlre, "rlre", 0xE500) \
  X(AbrtApdu, abrt, "abrt", 0xE600) \
  X(PrstApdu, prst, "prst", 0xE700)
// prst gives octets, not a DataApdu record: the message inside needs a separate decoding with
// DEF_DataApdu.
CAT_DECLARE_CHOICE(ApduType);

// ---- Remote operations carried in a DataApdu ----------------------------------------------------

#define EventReportArgumentSimple_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle")       \
  X(RelativeTime, event_time, "event-time") \
  X(OID_Type, event_type, "event-type")     \
  X(ANY, event_info, "event-info")
CAT_DECLARE_SEQUENCE(EventReportArgumentSimple);

// currentTime keeps the spelling of its ASN.1 name, which has no hyphen, so it does not match the
// style of the other fields.
#define EventReportResultSimple_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle")         \
  X(RelativeTime, currentTime, "currentTime") \
  X(OID_Type, event_type, "event-type")       \
  X(ANY, event_reply_info, "event-reply-info")
CAT_DECLARE_SEQUENCE(EventReportResultSimple);

#define GetArgumentSimple_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle") \
  X(AttributeIdList, attribute_id_list, "attribute-id-list")
CAT_DECLARE_SEQUENCE(GetArgumentSimple);

#define GetResultSimple_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle") \
  X(AttributeList, attribute_list, "attribute-list")
CAT_DECLARE_SEQUENCE(GetResultSimple);

#define SetArgumentSimple_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle") \
  X(ModificationList, modification_list, "modification-list")
CAT_DECLARE_SEQUENCE(SetArgumentSimple);

#define SetResultSimple_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle") \
  X(AttributeList, attribute_list, "attribute-list")
CAT_DECLARE_SEQUENCE(SetResultSimple);

#define ActionArgumentSimple_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle")     \
  X(OID_Type, action_type, "action-type") \
  X(ANY, action_info_args, "action-info-args")
CAT_DECLARE_SEQUENCE(ActionArgumentSimple);

// The ANY is called action_info_args in the result as well as in the argument, so only the
// enclosing type tells which of the two a value belongs to.
#define ActionResultSimple_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle")     \
  X(OID_Type, action_type, "action-type") \
  X(ANY, action_info_args, "action-info-args")
CAT_DECLARE_SEQUENCE(ActionResultSimple);

#define ErrorResult_MEMBERS(X, XC) \
  X(RoerErrorValue, error_value, "error-value") \
  X(ANY, parameter, "parameter")
CAT_DECLARE_SEQUENCE(ErrorResult);

#define RejectResult_MEMBERS(X, XC) \
  X(RorjProblem, problem, "problem")
CAT_DECLARE_SEQUENCE(RejectResult);

// Some alternatives share a record type, such as the plain and the confirmed event report, so only
// `present` tells them apart. A result's wire value is that of its request plus 0x0100: the
// confirmed set, 0x0105, is answered by 0x0205. The unconfirmed 0x0100, 0x0104 and 0x0106 have no
// result alternative.
#define DataApdu_message_ALTERNATIVES(X) \
  X(EventReportArgumentSimple, roiv_cmip_event_report, "roiv-cmip-event-report", 0x0100)                     \
  X(EventReportArgumentSimple, roiv_cmip_confirmed_event_report, "roiv-cmip-confirmed-event-report", 0x0101) \
  X(GetArgumentSimple, roiv_cmip_get, "roiv-cmip-get", 0x0103)                                               \
  X(SetArgumentSimple, roiv_cmip_set, "roiv-cmip-set", 0x0104)                                               \
  X(SetArgumentSimple, roiv_cmip_confirmed_set, "roiv-cmip-confirmed-set", 0x0105)                           \
  X(ActionArgumentSimple, roiv_cmip_action, "roiv-cmip-action", 0x0106)                                      \
  X(ActionArgumentSimple, roiv_cmip_confirmed_action, "roiv-cmip-confirmed-action", 0x0107)                  \
  X(EventReportResultSimple, rors_cmip_confirmed_event_report, "rors-cmip-confirmed-event-report", 0x0201)   \
  X(GetResultSimple, rors_cmip_get, "rors-cmip-get", 0x0203)                                                 \
  X(SetResultSimple, rors_cmip_confirmed_set, "rors-cmip-confirmed-set", 0x0205)                             \
  X(ActionResultSimple, rors_cmip_confirmed_action, "rors-cmip-confirmed-action", 0x0207)                    \
  X(ErrorResult, roer, "roer", 0x0300)                                                                       \
  X(RejectResult, rorj, "rorj", 0x0400)
CAT_DECLARE_CHOICE(DataApdu_message);

// invoke_id stands outside the CHOICE, so it can be read whichever alternative is present, and a
// reply can be matched to its request.
#define DataApdu_MEMBERS(X, XC) \
  X(InvokeIDType, invoke_id, "invoke-id") \
  X(DataApdu_message, message, "message")
CAT_DECLARE_SEQUENCE(DataApdu);

// ---- Configuration reports and data requests ----------------------------------------------------

#define ConfigObject_MEMBERS(X, XC) \
  X(OID_Type, obj_class, "obj-class") \
  X(HANDLE, obj_handle, "obj-handle") \
  X(AttributeList, attributes, "attributes")
CAT_DECLARE_SEQUENCE(ConfigObject);

// Three levels of ownership hang from one report: the object list, each object's attribute list
// and each attribute's raw value.
#define ConfigReport_MEMBERS(X, XC) \
  X(ConfigId, config_report_id, "config-report-id") \
  X(ConfigObjectList, config_obj_list, "config-obj-list")
CAT_DECLARE_SEQUENCE(ConfigReport);

#define ConfigReportRsp_MEMBERS(X, XC) \
  X(ConfigId, config_report_id, "config-report-id") \
  X(ConfigResult, config_result, "config-result")
CAT_DECLARE_SEQUENCE(ConfigReportRsp);

#define DataRequest_MEMBERS(X, XC) \
  X(DataReqId, data_req_id, "data-req-id")             \
  X(DataReqMode, data_req_mode, "data-req-mode")       \
  X(RelativeTime, data_req_time, "data-req-time")      \
  X(INT_U16, data_req_person_id, "data-req-person-id") \
  X(OID_Type, data_req_class, "data-req-class")        \
  X(HANDLEList, data_req_obj_handle_list, "data-req-obj-handle-list")
CAT_DECLARE_SEQUENCE(DataRequest);

#define DataResponse_MEMBERS(X, XC) \
  X(RelativeTime, rel_time_stamp, "rel-time-stamp")    \
  X(DataReqResult, data_req_result, "data-req-result") \
  X(OID_Type, event_type, "event-type")                \
  X(ANY, event_info, "event-info")
CAT_DECLARE_SEQUENCE(DataResponse);

// ---- Scan reports -------------------------------------------------------------------------------

#define ObservationScan_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle") \
  X(AttributeList, attributes, "attributes")
CAT_DECLARE_SEQUENCE(ObservationScan);

// Unlike ObservationScan, no attribute identifiers come with the data: obs_val_data can be split
// only with an AttrValMap already known for the same object.
#define ObservationScanFixed_MEMBERS(X, XC) \
  X(HANDLE, obj_handle, "obj-handle") \
  X(OCTET_STRING, obs_val_data, "obs-val-data")
CAT_DECLARE_SEQUENCE(ObservationScanFixed);

#define ScanReportInfoFixed_MEMBERS(X, XC) \
  X(DataReqId, data_req_id, "data-req-id")     \
  X(INT_U16, scan_report_no, "scan-report-no") \
  X(ScanReportInfoFixed_obs_scan_fixed, obs_scan_fixed, "obs-scan-fixed")
CAT_DECLARE_SEQUENCE(ScanReportInfoFixed);

#define ScanReportInfoVar_MEMBERS(X, XC) \
  X(DataReqId, data_req_id, "data-req-id")     \
  X(INT_U16, scan_report_no, "scan-report-no") \
  X(ScanReportInfoVar_obs_scan_var, obs_scan_var, "obs-scan-var")
CAT_DECLARE_SEQUENCE(ScanReportInfoVar);

// data_req_id is an INT_U16 here and in the MP grouped form, but a DataReqId in the fixed and var
// forms, so code that handles them all must not assume one descriptor for it.
#define ScanReportInfoGrouped_MEMBERS(X, XC) \
  X(INT_U16, data_req_id, "data-req-id")       \
  X(INT_U16, scan_report_no, "scan-report-no") \
  X(ScanReportInfoGrouped_obs_scan_grouped, obs_scan_grouped, "obs-scan-grouped")
CAT_DECLARE_SEQUENCE(ScanReportInfoGrouped);

#define ScanReportPerFixed_MEMBERS(X, XC) \
  X(PersonId, person_id, "person-id") \
  X(ScanReportPerFixed_obs_scan_fixed, obs_scan_fixed, "obs-scan-fixed")
CAT_DECLARE_SEQUENCE(ScanReportPerFixed);

#define ScanReportPerVar_MEMBERS(X, XC) \
  X(PersonId, person_id, "person-id") \
  X(ScanReportPerVar_obs_scan_var, obs_scan_var, "obs-scan-var")
CAT_DECLARE_SEQUENCE(ScanReportPerVar);

// obs_scan_grouped is a single ObservationScanGrouped here, where ScanReportInfoGrouped has a list
// of them under the same field name, so the two cannot be walked by the same code.
#define ScanReportPerGrouped_MEMBERS(X, XC) \
  X(PersonId, person_id, "person-id") \
  X(ObservationScanGrouped, obs_scan_grouped, "obs-scan-grouped")
CAT_DECLARE_SEQUENCE(ScanReportPerGrouped);

#define ScanReportInfoMPFixed_MEMBERS(X, XC) \
  X(DataReqId, data_req_id, "data-req-id")     \
  X(INT_U16, scan_report_no, "scan-report-no") \
  X(ScanReportInfoMPFixed_scan_per_fixed, scan_per_fixed, "scan-per-fixed")
CAT_DECLARE_SEQUENCE(ScanReportInfoMPFixed);

#define ScanReportInfoMPVar_MEMBERS(X, XC) \
  X(DataReqId, data_req_id, "data-req-id")     \
  X(INT_U16, scan_report_no, "scan-report-no") \
  X(ScanReportInfoMPVar_scan_per_var, scan_per_var, "scan-per-var")
CAT_DECLARE_SEQUENCE(ScanReportInfoMPVar);

#define ScanReportInfoMPGrouped_MEMBERS(X, XC) \
  X(INT_U16, data_req_id, "data-req-id")       \
  X(INT_U16, scan_report_no, "scan-report-no") \
  X(ScanReportInfoMPGrouped_scan_per_grouped, scan_per_grouped, "scan-per-grouped")
CAT_DECLARE_SEQUENCE(ScanReportInfoMPGrouped);

// ---- PM-store segments --------------------------------------------------------------------------

#define SegmSelection_ALTERNATIVES(X) \
  X(INT_U16, all_segments, "all-segments", 0x0001)    \
  X(SegmIdList, segm_id_list, "segm-id-list", 0x0002) \
  X(AbsTimeRange, abs_time_range, "abs-time-range", 0x0003)
// In this CHOICE the wire values 0x0001 to 0x0003 equal the PR_ constants. EnumVal shows that this
// does not hold in general, so use the PR_ names for `present`.
CAT_DECLARE_CHOICE(SegmSelection);

// metric_type is a whole TYPE, with partition and code, whereas class_id is a bare OID_Type.
#define SegmEntryElem_MEMBERS(X, XC) \
  X(OID_Type, class_id, "class-id")   \
  X(TYPE, metric_type, "metric-type") \
  X(HANDLE, handle, "handle")         \
  X(AttrValMap, attr_val_map, "attr-val-map")
CAT_DECLARE_SEQUENCE(SegmEntryElem);

// Only the layout of an entry is held here, with no measured values; the attr_val_map of each
// element gives the lengths needed to cut its part out of the entry.
#define PmSegmentEntryMap_MEMBERS(X, XC) \
  X(SegmEntryHeader, segm_entry_header, "segm-entry-header") \
  X(SegmEntryElemList, segm_entry_elem_list, "segm-entry-elem-list")
CAT_DECLARE_SEQUENCE(PmSegmentEntryMap);

#define SegmentInfo_MEMBERS(X, XC) \
  X(InstNumber, seg_inst_no, "seg-inst-no") \
  X(AttributeList, seg_info, "seg-info")
CAT_DECLARE_SEQUENCE(SegmentInfo);

// The index and count say which entries of the segment an event covers: index 100 with count 25
// stands for entries 100 to 124.
#define SegmDataEventDescr_MEMBERS(X, XC) \
  X(InstNumber, segm_instance, "segm-instance")            \
  X(INT_U32, segm_evt_entry_index, "segm-evt-entry-index") \
  X(INT_U32, segm_evt_entry_count, "segm-evt-entry-count") \
  X(SegmEvtStatus, segm_evt_status, "segm-evt-status")
CAT_DECLARE_SEQUENCE(SegmDataEventDescr);

// segm_data_event_entries is one undivided run of octets. Splitting it needs segm_evt_entry_count
// and the PmSegmentEntryMap of that segment.
#define SegmentDataEvent_MEMBERS(X, XC) \
  X(SegmDataEventDescr, segm_data_event_descr, "segm-data-event-descr") \
  X(OCTET_STRING, segm_data_event_entries, "segm-data-event-entries")
CAT_DECLARE_SEQUENCE(SegmentDataEvent);

#define SegmentDataResult_MEMBERS(X, XC) \
  X(SegmDataEventDescr, segm_data_event_descr, "segm-data-event-descr")
CAT_DECLARE_SEQUENCE(SegmentDataResult);

#define TrigSegmDataXferReq_MEMBERS(X, XC) \
  X(InstNumber, seg_inst_no, "seg-inst-no")
CAT_DECLARE_SEQUENCE(TrigSegmDataXferReq);

// The segment number comes back beside the outcome, so the response names the segment it is about
// without help from the request.
#define TrigSegmDataXferRsp_MEMBERS(X, XC) \
  X(InstNumber, seg_inst_no, "seg-inst-no") \
  X(TrigSegmXferRsp, trig_segm_xfer_rsp, "trig-segm-xfer-rsp")
CAT_DECLARE_SEQUENCE(TrigSegmDataXferRsp);
