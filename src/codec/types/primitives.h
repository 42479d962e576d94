// Descriptors of the base kinds and of the integer, bit-string and octet-string types.
//
// A derived type's value is its base's value form (`using OID_Type = INT_U16;`); its
// descriptor has its own name and constraint test and otherwise the base's operations and,
// unless it has constraints of its own, the base's encoding constraints.
#pragma once

#include "src/codec/types/catalogue_macros.h"

// ---- Base kinds (no encoding constraints) ------------------------------------------------

using OCTET_STRING = OctetStringValue;
using ANY = OctetStringValue;
using BIT_STRING = BitStringValue;
using INTEGER = IntegerValue;

extern const TypeDescriptor DEF_OCTET_STRING;  // "OCTET STRING"
extern const TypeDescriptor DEF_ANY;           // "ANY"
extern const TypeDescriptor DEF_BIT_STRING;    // "BIT STRING"
extern const TypeDescriptor DEF_INTEGER;       // "INTEGER" held as IntegerValue
extern const TypeDescriptor DEF_MachineInteger;  // "INTEGER" held as MachineInteger

// ---- Encoding constraints shared by the types below and by constrained members ------------

extern const EncodingConstraints CONSTRAINTS_UINT8;    // 1 byte, 0..255
extern const EncodingConstraints CONSTRAINTS_UINT16;   // 2 bytes, 0..65535
extern const EncodingConstraints CONSTRAINTS_UINT32;   // 4 bytes, 0..4294967295
extern const EncodingConstraints CONSTRAINTS_BITS16;   // exactly 16 bits
extern const EncodingConstraints CONSTRAINTS_BITS32;   // exactly 32 bits
extern const EncodingConstraints CONSTRAINTS_OCTETS6;  // exactly 6 octets
extern const EncodingConstraints CONSTRAINTS_OCTETS8;
extern const EncodingConstraints CONSTRAINTS_OCTETS16;

// Member tests of the bare INTEGER members that carry their own range (ms-struct,
// significant-bits: 0..255; spec-type: 0..65535).
int32_t checkMemberUInt8(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                         void* key);
int32_t checkMemberUInt16(const TypeDescriptor* type, const void* value,
                          ConstraintReporter reporter, void* key);

// ---- Integer types ---------------------------------------------------------------------------

// 1 byte, 0..255
CAT_DECLARE_DERIVED(INT_U8, MachineInteger);
CAT_DECLARE_DERIVED(AuthBody, MachineInteger);
CAT_DECLARE_DERIVED(AuthBodyStrucType, INT_U8);

// 2 bytes, 0..65535
CAT_DECLARE_DERIVED(INT_U16, MachineInteger);
CAT_DECLARE_DERIVED(StoSampleAlg, MachineInteger);
CAT_DECLARE_DERIVED(Abort_reason, MachineInteger);
CAT_DECLARE_DERIVED(ReleaseRequestReason, MachineInteger);
CAT_DECLARE_DERIVED(ReleaseResponseReason, MachineInteger);
CAT_DECLARE_DERIVED(PersonId, MachineInteger);
CAT_DECLARE_DERIVED(DataProtoId, MachineInteger);
CAT_DECLARE_DERIVED(ConfirmMode, MachineInteger);
CAT_DECLARE_DERIVED(OperationalState, MachineInteger);
CAT_DECLARE_DERIVED(NomPartition, MachineInteger);
CAT_DECLARE_DERIVED(ConfigId, MachineInteger);
CAT_DECLARE_DERIVED(AssociateResult, MachineInteger);
CAT_DECLARE_DERIVED(ConfigResult, MachineInteger);
CAT_DECLARE_DERIVED(TrigSegmXferRsp, MachineInteger);
CAT_DECLARE_DERIVED(DataReqId, MachineInteger);
CAT_DECLARE_DERIVED(DataReqResult, MachineInteger);
CAT_DECLARE_DERIVED(CertifiedDeviceClassEntry, MachineInteger);
CAT_DECLARE_DERIVED(RorjProblem, MachineInteger);
CAT_DECLARE_DERIVED(RoerErrorValue, MachineInteger);
CAT_DECLARE_DERIVED(ModifyOperator, MachineInteger);
CAT_DECLARE_DERIVED(OID_Type, INT_U16);
CAT_DECLARE_DERIVED(HANDLE, INT_U16);
CAT_DECLARE_DERIVED(InstNumber, INT_U16);
CAT_DECLARE_DERIVED(SFLOAT_Type, INT_U16);
CAT_DECLARE_DERIVED(InvokeIDType, INT_U16);
CAT_DECLARE_DERIVED(PrivateOid, INT_U16);
CAT_DECLARE_DERIVED(TimeProtocolId, OID_Type);
CAT_DECLARE_DERIVED(BasicNuObsValue, SFLOAT_Type);

// 4 bytes as a byte-string INTEGER; the test accepts 0..2147483647
CAT_DECLARE_DERIVED(INT_U32, INTEGER);
CAT_DECLARE_DERIVED(FLOAT_Type, INT_U32);
CAT_DECLARE_DERIVED(RelativeTime, INT_U32);
CAT_DECLARE_DERIVED(SimpleNuObsValue, FLOAT_Type);

// ---- Bit-string types (fixed size, no length prefix) ------------------------------------------

// 16 bits
CAT_DECLARE_DERIVED(BITS_16, BIT_STRING);
CAT_DECLARE_DERIVED(PmStoreCapab, BIT_STRING);
CAT_DECLARE_DERIVED(DataReqModeFlags, BIT_STRING);
CAT_DECLARE_DERIVED(EncodingRules, BIT_STRING);
CAT_DECLARE_DERIVED(CurLimAlStat, BIT_STRING);
CAT_DECLARE_DERIVED(MeasurementStatus, BIT_STRING);
CAT_DECLARE_DERIVED(MetricSpecSmall, BIT_STRING);
CAT_DECLARE_DERIVED(PowerStatus, BIT_STRING);
CAT_DECLARE_DERIVED(RegulationBitFieldType, BIT_STRING);
CAT_DECLARE_DERIVED(SegmEntryHeader, BIT_STRING);
CAT_DECLARE_DERIVED(DataReqMode, BIT_STRING);
CAT_DECLARE_DERIVED(SaFlags, BIT_STRING);
CAT_DECLARE_DERIVED(MdsTimeCapState, BIT_STRING);
CAT_DECLARE_DERIVED(SegmEvtStatus, BIT_STRING);

// 32 bits
CAT_DECLARE_DERIVED(BITS_32, BIT_STRING);
CAT_DECLARE_DERIVED(FunctionalUnits, BIT_STRING);
CAT_DECLARE_DERIVED(SystemType, BIT_STRING);
CAT_DECLARE_DERIVED(NomenclatureVersion, BIT_STRING);
CAT_DECLARE_DERIVED(ProtocolVersion, BIT_STRING);
CAT_DECLARE_DERIVED(AssociationVersion, BIT_STRING);

// ---- Octet-string types -------------------------------------------------------------------

// 2-byte length prefix
CAT_DECLARE_DERIVED(PrstApdu, OCTET_STRING);  // the MDER encoding of a DataApdu
CAT_DECLARE_DERIVED(EnumPrintableString, OCTET_STRING);
CAT_DECLARE_DERIVED(ObservationScanGrouped, OCTET_STRING);

// fixed size, no prefix
CAT_DECLARE_DERIVED(AbsoluteTimeAdjust, OCTET_STRING);   // 6 octets
CAT_DECLARE_DERIVED(HighResRelativeTime, OCTET_STRING);  // 8 octets
CAT_DECLARE_DERIVED(UuidIdent, OCTET_STRING);            // 16 octets
