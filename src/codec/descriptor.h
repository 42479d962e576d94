// The descriptor model of the MDER codec: how an ASN.1 type is described (kind, operations,
// encoding constraints, members) and the in-memory forms of values of each kind.
//
// Values are plain standard-layout records allocated with calloc and released with the
// type's freeValue. Members are located by byte offset, which is what lets one generic
// SEQUENCE, SET OF and CHOICE implementation serve every type of the catalogue.
#pragma once

#include <cstddef>
#include <cstdint>

// ---- Encoding constraints ------------------------------------------------------------

inline constexpr int32_t SEMI_CONSTRAINED = 1;  // lower bound only
inline constexpr int32_t CONSTRAINED = 2;       // both bounds

struct RangeConstraint {
  int32_t flags;          // 0, SEMI_CONSTRAINED or CONSTRAINED
  int32_t rangeBits;      // bits needed for the range: 8, 16, 32; -1 when unconstrained
  int32_t effectiveBits;  // carried for completeness; MDER does not use it
  int32_t lowerBound;
  int32_t upperBound;     // 4294967295 is stored as its 32-bit pattern (-1)
};

struct EncodingConstraints {
  RangeConstraint value;  // the range of an integer
  RangeConstraint size;   // octets for octet strings, bits for bit strings
};

// ---- In-memory value forms -------------------------------------------------------------

// OCTET STRING and ANY. After decoding, buf holds one extra zero byte after the content.
// An empty value has no buf and size 0.
struct OctetStringValue {
  uint8_t* buf;
  int32_t size;
};

struct BitStringValue {
  uint8_t* buf;
  int32_t size;        // bytes
  int32_t bitsUnused;  // 0-7 unused low-order bits of the last byte
};

// INTEGER held as big-endian two's complement bytes of any length.
struct IntegerValue {
  uint8_t* buf;
  int32_t size;
};

// INTEGER held as a plain signed 32-bit number.
using MachineInteger = int32_t;

// SET OF and SEQUENCE OF: an owned array of element addresses.
struct SetOfList {
  void** items;
  int32_t count;
  int32_t capacity;
  void (*elementFree)(void* element);  // applied by setOfEmpty; unset in decoded values
};

// ---- Results, cursor and stream ---------------------------------------------------------

enum DecodeCode : int32_t { DECODE_OK = 0, DECODE_WANT_MORE = 1, DECODE_FAILED = 2 };

struct DecodeResult {
  DecodeCode code;
  int32_t consumed;  // bits taken from the input; 0 unless code is DECODE_OK
};

struct TypeDescriptor;

struct EncodeResult {
  int32_t encoded;                     // bits written (or that would be written); -1 on failure
  const TypeDescriptor* failedType;    // where encoding failed; null on success
  const void* failedValue;             // the value given to it; null on success
};

// The stack budget of a decoding call, expressed as a nesting depth of constructed types
// (SEQUENCE, SET OF, CHOICE). 0 means no limit.
struct CodecContext {
  int32_t maxNestingDepth;
};

// Default used when mderDecode is called without a context. No type of the catalogue is
// recursive and the deepest one nests about ten levels, so this only stops runaway input.
inline constexpr int32_t DEFAULT_MAX_NESTING_DEPTH = 64;

struct InputCursor {
  const uint8_t* nextByte;
  int32_t bitOffset;  // stays at the entry's skip value: MDER consumes whole bytes
  int64_t bitsLeft;
  int32_t depth;      // constructed types entered so far
  int32_t maxDepth;   // 0 = no limit
};

// Receives encoded bytes; a negative result stops the encoding.
using ByteConsumer = int (*)(const void* bytes, size_t length, void* key);

struct OutputStream {
  ByteConsumer byteConsumer;
  void* consumerKey;
  int64_t bytesFlushed;
};

// ---- Operation slots ----------------------------------------------------------------------

// Called once with the first violation: format, then the type name, the member name where
// the format has one, the source path and the line of the failed test.
using ConstraintReporter = void (*)(void* key, const TypeDescriptor* type, const void* value,
                                    const char* format, ...);

using FreeFn = void (*)(const TypeDescriptor* type, void* value, bool contentsOnly);
using CheckFn = int32_t (*)(const TypeDescriptor* type, const void* value,
                            ConstraintReporter reporter, void* reporterKey);
using DecodeFn = DecodeResult (*)(const CodecContext* context, const TypeDescriptor* type,
                                  const EncodingConstraints* memberConstraints, void** slot,
                                  InputCursor* cursor);
using EncodeFn = EncodeResult (*)(const TypeDescriptor* type,
                                  const EncodingConstraints* memberConstraints, const void* value,
                                  OutputStream* stream);

// ---- Descriptors ----------------------------------------------------------------------------

inline constexpr uint32_t MEMBER_BY_REFERENCE = 1;

struct MemberDescriptor {
  uint32_t flags;                              // MEMBER_BY_REFERENCE or 0
  uint32_t offset;                             // place of the field in the containing value
  uint32_t tag;                                // CHOICE alternatives: the choice value on the wire
  const TypeDescriptor* type;
  CheckFn memberCheck;                         // used instead of the type's check when set
  const EncodingConstraints* memberConstraints;  // take precedence over the type's
  const char* name;                            // ASN.1 identifier; "" for a list element
};

enum class TypeKind : int32_t {
  Sequence,
  SetOf,
  Choice,
  OctetString,     // OCTET STRING, BIT STRING and ANY, told apart by the subvariant
  Integer,         // INTEGER as IntegerValue
  MachineInt,      // INTEGER as MachineInteger
};

inline constexpr int32_t OCTET_SUBVARIANT_PLAIN = 0;
inline constexpr int32_t OCTET_SUBVARIANT_BIT_STRING = 1;
inline constexpr int32_t OCTET_SUBVARIANT_ANY = 2;

struct KindParameters {
  uint32_t valueSize;      // bytes to allocate for a new value
  uint32_t presentOffset;  // CHOICE: place of the present field
  uint32_t presentSize;    // CHOICE: width of the present field (1, 2 or 4)
  int32_t subvariant;      // OCTET STRING family: OCTET_SUBVARIANT_*
};

struct TypeDescriptor {
  const char* name;  // ASN.1 type name
  FreeFn freeValue;
  CheckFn checkConstraints;
  DecodeFn decodeMder;
  EncodeFn encodeMder;
  const EncodingConstraints* encodingConstraints;
  const MemberDescriptor* members;
  int32_t memberCount;
  KindParameters kindParameters;
  TypeKind kind;
};
