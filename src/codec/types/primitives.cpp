// Base-kind descriptors, the integer, bit-string and octet-string types, and their tests.
//
// Descriptors here are constexpr so that a derived type can be built from its base at compile
// time: it copies the base's operations and constraints and sets its own name and test.
#include "src/codec/types/primitives.h"

#include "src/common/result_codes.h"

namespace {

// Handed by fail() to the reporter as the file argument of each failure message. It is a fixed
// text, whereas __FILE__ would give whatever path the compiler was called with.
constexpr const char* kModulePath = "src/codec/types/primitives.cpp";

// Flags 0 is what makes this unconstrained: inRange() then looks at neither bound, so the two
// trailing zeros are not a 0..0 range. It fills the half of an EncodingConstraints that a type
// leaves open.
constexpr RangeConstraint kUnconstrained = {0, -1, -1, 0, 0};

// Fills the value half and leaves size open. The lower bound is fixed at 0, so inRange() reads
// `upper` as an unsigned 32-bit pattern; that is how an int32_t parameter can carry 4294967295,
// passed as -1.
constexpr EncodingConstraints valueRange(int32_t bits, int32_t upper) {
  return {{CONSTRAINED, bits, bits, 0, upper}, kUnconstrained};
}

// Fills the size half with equal lower and upper bounds, so exactly one count passes. The unit is
// whatever the type's test counts: bits in checkFixedBitString(), octets in
// checkFixedOctetString().
constexpr EncodingConstraints fixedSize(int32_t units) {
  return {kUnconstrained, {CONSTRAINED, 0, 0, units, units}};
}

// Starts a family of types from its operations. The result has no encoding constraints, which
// checkMachineInteger() and checkInt32Integer() take as "any range"; derive() is where constraints
// get attached.
constexpr TypeDescriptor baseKind(const char* name, FreeFn freeFn, CheckFn check,
                                  DecodeFn decode, EncodeFn encode, uint32_t valueSize,
                                  int32_t subvariant, TypeKind kind) {
  // The initialisation is positional, so a field added to or moved in TypeDescriptor has to be
  // matched here. Every derived type copies this result, and a mismatch would spread to all of
  // them.
  return {name, freeFn, check, decode, encode, nullptr, nullptr, 0,
          {valueSize, 0, 0, subvariant}, kind};
}

// A type derived from `base`: own name and test, the base's operations, and the base's
// encoding constraints unless `constraints` is given.
constexpr TypeDescriptor derive(const TypeDescriptor& base, const char* name, CheckFn check,
                                const EncodingConstraints* constraints = nullptr) {
  // Copying the whole descriptor keeps free, decode, encode, value size and kind in step with the
  // base. It also means the base must already be defined as a constexpr when the derived one is
  // built.
  TypeDescriptor type = base;
  type.name = name;
  type.checkConstraints = check;
  // Only the pointer is stored, so the constraints must have static storage. With null, the
  // pointer copied from the base stays: AuthBodyStrucType gets CONSTRAINTS_UINT8 this way from
  // INT_U8.
  if (constraints != nullptr) type.encodingConstraints = constraints;
  return type;
}

// Common exit of the failing tests. The reporter is optional, and without one the caller still
// gets RESULT_FAILED. `line` is a parameter so that __LINE__ names the test that failed and not
// this function.
int32_t fail(ConstraintReporter reporter, void* key, const TypeDescriptor* type,
             const void* value, const char* format, int line) {
  // The last three arguments fill the format's "%s ... (%s:%d)" in that order, so each format
  // passed to fail() must take a string, a string and an int.
  if (reporter != nullptr) reporter(key, type, value, format, type->name, kModulePath, line);
  return RESULT_FAILED;
}

// Upper bounds of unsigned ranges are stored as their 32-bit pattern (4294967295 as -1).
bool inRange(const RangeConstraint& range, int64_t n) {
  // Everything is compared as int64_t, which holds both signed and unsigned 32-bit bounds without
  // wrapping.
  const int64_t lower = range.lowerBound;
  // The sign of the lower bound decides how the upper one is read. With bounds 0 and -1 the cast
  // yields 4294967295; with bounds -5 and 10 the upper bound stays a signed 10.
  const int64_t upper = range.lowerBound >= 0
                            ? int64_t{static_cast<uint32_t>(range.upperBound)}
                            : int64_t{range.upperBound};
  // The lower bound counts for both kinds of constraint, the upper one only for CONSTRAINED. With
  // neither flag set, any number passes.
  if ((range.flags & (SEMI_CONSTRAINED | CONSTRAINED)) != 0 && n < lower) return false;
  if ((range.flags & CONSTRAINED) != 0 && n > upper) return false;
  return true;
}

// Takes the constraints apart from the type so that a member can be tested against a range its own
// descriptor does not have; `type` then serves only for the report. Null constraints accept every
// value that is present.
int32_t checkMachineIntegerIn(const EncodingConstraints* constraints, const TypeDescriptor* type,
                              const void* value, ConstraintReporter reporter, void* key) {
  if (value == nullptr)
    return fail(reporter, key, type, value, "%s: value not given (%s:%d)", __LINE__);
  const MachineInteger n = *static_cast<const MachineInteger*>(value);
  if (constraints != nullptr && !inRange(constraints->value, n))
    return fail(reporter, key, type, value, "%s: constraint failed (%s:%d)", __LINE__);
  return 0;
}

// MachineInteger types: the value within the type's value range.
int32_t checkMachineInteger(const TypeDescriptor* type, const void* value,
                            ConstraintReporter reporter, void* key) {
  return checkMachineIntegerIn(type->encodingConstraints, type, value, reporter, key);
}

// INT-U32 and its derivations: a signed 32-bit number not below the lower bound.
int32_t checkInt32Integer(const TypeDescriptor* type, const void* value,
                          ConstraintReporter reporter, void* key) {
  const auto* integer = static_cast<const IntegerValue*>(value);
  if (integer == nullptr || integer->buf == nullptr)
    return fail(reporter, key, type, value, "%s: value not given (%s:%d)", __LINE__);
  // The number has to fit int32_t before the range is looked at. For CONSTRAINTS_UINT32 that
  // leaves the range test to reject negatives: -1 converts but lies below 0, while 3000000000
  // already fails in the conversion.
  int32_t n = 0;
  if (integerToInt32(integer, &n) != 0)
    return fail(reporter, key, type, value, "%s: value too large (%s:%d)", __LINE__);
  if (type->encodingConstraints != nullptr && !inRange(type->encodingConstraints->value, n))
    return fail(reporter, key, type, value, "%s: constraint failed (%s:%d)", __LINE__);
  return 0;
}

// Fixed-size bit strings: the number of used bits within the type's size range (in bits).
int32_t checkFixedBitString(const TypeDescriptor* type, const void* value,
                            ConstraintReporter reporter, void* key) {
  const auto* bits = static_cast<const BitStringValue*>(value);
  if (bits == nullptr || bits->buf == nullptr)
    return fail(reporter, key, type, value, "%s: value not given (%s:%d)", __LINE__);
  // Widened before the multiplication so that size * 8 cannot overflow an int. Two bytes with no
  // unused bits count 16 and pass a 16-bit type; two bytes with 3 unused bits count 13 and fail.
  const int64_t count = int64_t{bits->size} * 8 - bits->bitsUnused;
  // The constraints are used without a null test, so this function may only be given to types that
  // have some. BITS16_TYPE and BITS32_TYPE see to that.
  if (!inRange(type->encodingConstraints->size, count))
    return fail(reporter, key, type, value, "%s: constraint failed (%s:%d)", __LINE__);
  return 0;
}

// Fixed-size octet strings: the length within the type's size range (in octets).
int32_t checkFixedOctetString(const TypeDescriptor* type, const void* value,
                              ConstraintReporter reporter, void* key) {
  const auto* octets = static_cast<const OctetStringValue*>(value);
  if (octets == nullptr)
    return fail(reporter, key, type, value, "%s: value not given (%s:%d)", __LINE__);
  // As with the bit strings, the type must have constraints. An empty string fails too, since 0
  // lies below any of the fixed sizes used here.
  if (!inRange(type->encodingConstraints->size, octets->size))
    return fail(reporter, key, type, value, "%s: constraint failed (%s:%d)", __LINE__);
  return 0;
}

}  // namespace

// The range is named here because a bare INTEGER descriptor has no constraints:
// checkMachineInteger() would find null there and accept 256.
int32_t checkMemberUInt8(const TypeDescriptor* type, const void* value, ConstraintReporter reporter,
                         void* key) {
  return checkMachineIntegerIn(&CONSTRAINTS_UINT8, type, value, reporter, key);
}

int32_t checkMemberUInt16(const TypeDescriptor* type, const void* value,
                          ConstraintReporter reporter, void* key) {
  return checkMachineIntegerIn(&CONSTRAINTS_UINT16, type, value, reporter, key);
}

// ---- Constraints -------------------------------------------------------------------------------

constexpr EncodingConstraints CONSTRAINTS_UINT8 = valueRange(8, 255);
// The header's extern declaration gives these constants external linkage. A constexpr object
// without one would be private to this file, and users of the header would fail to link.
constexpr EncodingConstraints CONSTRAINTS_UINT16 = valueRange(16, 65535);
constexpr EncodingConstraints CONSTRAINTS_UINT32 = valueRange(32, -1);  // 0..4294967295
constexpr EncodingConstraints CONSTRAINTS_BITS16 = fixedSize(16);
constexpr EncodingConstraints CONSTRAINTS_BITS32 = fixedSize(32);
constexpr EncodingConstraints CONSTRAINTS_OCTETS6 = fixedSize(6);
constexpr EncodingConstraints CONSTRAINTS_OCTETS8 = fixedSize(8);
constexpr EncodingConstraints CONSTRAINTS_OCTETS16 = fixedSize(16);

// ---- Base kinds --------------------------------------------------------------------------------

constexpr TypeDescriptor DEF_OCTET_STRING =
    baseKind("OCTET STRING", octetStringFree, octetStringCheck, octetStringDecode,
             octetStringEncode, sizeof(OctetStringValue), OCTET_SUBVARIANT_PLAIN,
             TypeKind::OctetString);
// Shares free, decode and encode with OCTET STRING. The check, the value size and the subvariant
// set it apart, so a change to the shared operations reaches both kinds.
constexpr TypeDescriptor DEF_BIT_STRING =
    baseKind("BIT STRING", octetStringFree, bitStringCheck, octetStringDecode, octetStringEncode,
             sizeof(BitStringValue), OCTET_SUBVARIANT_BIT_STRING, TypeKind::OctetString);
// Differs from OCTET STRING only in name and subvariant; the value form and all operations are the
// same.
constexpr TypeDescriptor DEF_ANY =
    baseKind("ANY", octetStringFree, octetStringCheck, octetStringDecode, octetStringEncode,
             sizeof(OctetStringValue), OCTET_SUBVARIANT_ANY, TypeKind::OctetString);
constexpr TypeDescriptor DEF_INTEGER =
    baseKind("INTEGER", integerFree, integerCheck, integerDecode, integerEncode,
             sizeof(IntegerValue), 0, TypeKind::Integer);
// Has the same name as DEF_INTEGER but another value form: a plain number in place of an
// IntegerValue with a buffer. The two sets of operations are not interchangeable, since each casts
// the void pointer to its own form.
constexpr TypeDescriptor DEF_MachineInteger =
    baseKind("INTEGER", machineIntegerFree, machineIntegerCheck, machineIntegerDecode,
             machineIntegerEncode, sizeof(MachineInteger), 0, TypeKind::MachineInt);

// ---- Derived types ------------------------------------------------------------------------------

// A derived type with constraints of its own, and one that takes its base's.
#define CONSTRAINED_TYPE(Name, asnName, Base, check, constraints) \
  constexpr TypeDescriptor DEF_##Name = derive(DEF_##Base, asnName, check, &constraints)
// The check is spelled out because derive() does not take it from the base. It must suit the
// base's value form: checkInt32Integer on a MachineInteger type would read a number as an
// IntegerValue.
#define RENAMED_TYPE(Name, asnName, Base, check) \
  constexpr TypeDescriptor DEF_##Name = derive(DEF_##Base, asnName, check)

#define UINT8_TYPE(Name, asnName) \
  CONSTRAINED_TYPE(Name, asnName, MachineInteger, checkMachineInteger, CONSTRAINTS_UINT8)
#define UINT16_TYPE(Name, asnName) \
  CONSTRAINED_TYPE(Name, asnName, MachineInteger, checkMachineInteger, CONSTRAINTS_UINT16)

UINT8_TYPE(INT_U8, "INT-U8");
UINT8_TYPE(AuthBody, "AuthBody");
RENAMED_TYPE(AuthBodyStrucType, "AuthBodyStrucType", INT_U8, checkMachineInteger);

UINT16_TYPE(INT_U16, "INT-U16");
UINT16_TYPE(StoSampleAlg, "StoSampleAlg");
UINT16_TYPE(Abort_reason, "Abort-reason");
UINT16_TYPE(ReleaseRequestReason, "ReleaseRequestReason");
UINT16_TYPE(ReleaseResponseReason, "ReleaseResponseReason");
UINT16_TYPE(PersonId, "PersonId");
UINT16_TYPE(DataProtoId, "DataProtoId");
UINT16_TYPE(ConfirmMode, "ConfirmMode");
UINT16_TYPE(OperationalState, "OperationalState");
UINT16_TYPE(NomPartition, "NomPartition");
UINT16_TYPE(ConfigId, "ConfigId");
UINT16_TYPE(AssociateResult, "AssociateResult");
UINT16_TYPE(ConfigResult, "ConfigResult");
UINT16_TYPE(TrigSegmXferRsp, "TrigSegmXferRsp");
UINT16_TYPE(DataReqId, "DataReqId");
UINT16_TYPE(DataReqResult, "DataReqResult");
UINT16_TYPE(CertifiedDeviceClassEntry, "CertifiedDeviceClassEntry");
UINT16_TYPE(RorjProblem, "RorjProblem");
UINT16_TYPE(RoerErrorValue, "RoerErrorValue");
UINT16_TYPE(ModifyOperator, "ModifyOperator");
RENAMED_TYPE(OID_Type, "OID-Type", INT_U16, checkMachineInteger);
RENAMED_TYPE(HANDLE, "HANDLE", INT_U16, checkMachineInteger);
RENAMED_TYPE(InstNumber, "InstNumber", INT_U16, checkMachineInteger);
RENAMED_TYPE(SFLOAT_Type, "SFLOAT-Type", INT_U16, checkMachineInteger);
RENAMED_TYPE(InvokeIDType, "InvokeIDType", INT_U16, checkMachineInteger);
RENAMED_TYPE(PrivateOid, "PrivateOid", INT_U16, checkMachineInteger);
// Two steps from the base kind: the constraints come from INT_U16 by way of OID_Type. OID_Type
// must therefore stay above this line, as SFLOAT_Type must for the next one.
RENAMED_TYPE(TimeProtocolId, "TimeProtocolId", OID_Type, checkMachineInteger);
RENAMED_TYPE(BasicNuObsValue, "BasicNuObsValue", SFLOAT_Type, checkMachineInteger);

// Built on INTEGER, not MachineInteger, so its values own a buffer that has to be released after
// use.
CONSTRAINED_TYPE(INT_U32, "INT-U32", INTEGER, checkInt32Integer, CONSTRAINTS_UINT32);
RENAMED_TYPE(FLOAT_Type, "FLOAT-Type", INT_U32, checkInt32Integer);
RENAMED_TYPE(RelativeTime, "RelativeTime", INT_U32, checkInt32Integer);
RENAMED_TYPE(SimpleNuObsValue, "SimpleNuObsValue", FLOAT_Type, checkInt32Integer);

#define BITS16_TYPE(Name, asnName) \
  CONSTRAINED_TYPE(Name, asnName, BIT_STRING, checkFixedBitString, CONSTRAINTS_BITS16)
#define BITS32_TYPE(Name, asnName) \
  CONSTRAINED_TYPE(Name, asnName, BIT_STRING, checkFixedBitString, CONSTRAINTS_BITS32)

BITS16_TYPE(BITS_16, "BITS-16");
BITS16_TYPE(PmStoreCapab, "PmStoreCapab");
BITS16_TYPE(DataReqModeFlags, "DataReqModeFlags");
BITS16_TYPE(EncodingRules, "EncodingRules");
BITS16_TYPE(CurLimAlStat, "CurLimAlStat");
BITS16_TYPE(MeasurementStatus, "MeasurementStatus");
BITS16_TYPE(MetricSpecSmall, "MetricSpecSmall");
BITS16_TYPE(PowerStatus, "PowerStatus");
BITS16_TYPE(RegulationBitFieldType, "RegulationBitFieldType");
BITS16_TYPE(SegmEntryHeader, "SegmEntryHeader");
BITS16_TYPE(DataReqMode, "DataReqMode");
BITS16_TYPE(SaFlags, "SaFlags");
BITS16_TYPE(MdsTimeCapState, "MdsTimeCapState");
BITS16_TYPE(SegmEvtStatus, "SegmEvtStatus");

BITS32_TYPE(BITS_32, "BITS-32");
BITS32_TYPE(FunctionalUnits, "FunctionalUnits");
BITS32_TYPE(SystemType, "SystemType");
BITS32_TYPE(NomenclatureVersion, "NomenclatureVersion");
BITS32_TYPE(ProtocolVersion, "ProtocolVersion");
BITS32_TYPE(AssociationVersion, "AssociationVersion");

// Passes the base's own check and no constraints, so this type and the next two differ from OCTET
// STRING in name alone and take any length that octetStringCheck accepts.
RENAMED_TYPE(PrstApdu, "PrstApdu", OCTET_STRING, octetStringCheck);
RENAMED_TYPE(EnumPrintableString, "EnumPrintableString", OCTET_STRING, octetStringCheck);
RENAMED_TYPE(ObservationScanGrouped, "ObservationScanGrouped", OCTET_STRING, octetStringCheck);
CONSTRAINED_TYPE(AbsoluteTimeAdjust, "AbsoluteTimeAdjust", OCTET_STRING, checkFixedOctetString,
                 CONSTRAINTS_OCTETS6);
CONSTRAINED_TYPE(HighResRelativeTime, "HighResRelativeTime", OCTET_STRING, checkFixedOctetString,
                 CONSTRAINTS_OCTETS8);
CONSTRAINED_TYPE(UuidIdent, "UuidIdent", OCTET_STRING, checkFixedOctetString, CONSTRAINTS_OCTETS16);
