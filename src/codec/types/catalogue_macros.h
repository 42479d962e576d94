// Macros that turn one member list per type into both the C++ value record and the member
// descriptors of the type, so the two can never disagree.
//
// A SEQUENCE is written once as
//   #define AareApdu_MEMBERS(X, XC)
//     X(AssociateResult, result, "result")
//     X(DataProto, selected_data_proto, "selected-data-proto")
// where X(Type, field, "asn-name") is a member of catalogue type Type (value record Type,
// descriptor DEF_Type) and XC(Type, field, "asn-name", constraints, check) is a member that
// carries its own EncodingConstraints and constraint test.
//
// A CHOICE is written as
//   #define ApduType_ALTERNATIVES(X)
//     X(AarqApdu, aarq, "aarq", 0xE200) ...
// with the alternative's type, field, identifier and choice value; alternatives share one
// place (the union `choice`) and `present` numbers them from 1 in this order.
#pragma once

#include <cstddef>

#include "src/codec/descriptor.h"
#include "src/codec/kinds.h"

// ---- Declarations (headers) ---------------------------------------------------------------

#define CAT_FIELD(Type, field, asnName) Type field;
#define CAT_FIELD_C(Type, field, asnName, constraints, check) Type field;

#define CAT_DECLARE_SEQUENCE(Name)                   \
  struct Name {                                      \
    Name##_MEMBERS(CAT_FIELD, CAT_FIELD_C)           \
  };                                                 \
  extern const TypeDescriptor DEF_##Name

#define CAT_ALT_FIELD(Type, field, asnName, tag) Type field;
#define CAT_ALT_ENUM(Type, field, asnName, tag) PR_##field,

#define CAT_DECLARE_CHOICE(Name)                              \
  struct Name {                                               \
    enum Present : int32_t { PR_NOTHING, Name##_ALTERNATIVES(CAT_ALT_ENUM) }; \
    int32_t present;                                          \
    union {                                                   \
      Name##_ALTERNATIVES(CAT_ALT_FIELD)                      \
    } choice;                                                 \
  };                                                          \
  extern const TypeDescriptor DEF_##Name

#define CAT_DECLARE_LIST(Name) \
  using Name = SetOfList;      \
  extern const TypeDescriptor DEF_##Name

// A type that is another type under a new name or with a constraint: same value form.
#define CAT_DECLARE_DERIVED(Name, Base) \
  using Name = Base;                    \
  extern const TypeDescriptor DEF_##Name

// ---- Definitions (sources) ----------------------------------------------------------------

#define CAT_MEMBER(Type, field, asnName) \
  MemberDescriptor{0, offsetof(Owner, field), 0, &DEF_##Type, nullptr, nullptr, asnName},
#define CAT_MEMBER_C(Type, field, asnName, constraints, check) \
  MemberDescriptor{0, offsetof(Owner, field), 0, &DEF_##Type, check, &constraints, asnName},

#define CAT_DEFINE_SEQUENCE(Name, asnName)                                               \
  namespace Name##_def {                                                                 \
  using Owner = ::Name;                                                                  \
  const MemberDescriptor members[] = {Name##_MEMBERS(CAT_MEMBER, CAT_MEMBER_C)};         \
  }                                                                                      \
  const TypeDescriptor DEF_##Name = {                                                    \
      asnName, sequenceFree, sequenceCheck, sequenceDecode, sequenceEncode, nullptr,     \
      Name##_def::members,                                                               \
      static_cast<int32_t>(sizeof(Name##_def::members) / sizeof(MemberDescriptor)),     \
      {sizeof(Name), 0, 0, 0}, TypeKind::Sequence}

#define CAT_ALTERNATIVE(Type, field, asnName, tag) \
  MemberDescriptor{0, offsetof(Owner, choice), tag, &DEF_##Type, nullptr, nullptr, asnName},

#define CAT_DEFINE_CHOICE(Name, asnName)                                                      \
  namespace Name##_def {                                                                      \
  using Owner = ::Name;                                                                       \
  const MemberDescriptor members[] = {Name##_ALTERNATIVES(CAT_ALTERNATIVE)};                  \
  }                                                                                           \
  const TypeDescriptor DEF_##Name = {                                                         \
      asnName, choiceFree, choiceCheck, choiceDecode, choiceEncode, nullptr,                  \
      Name##_def::members,                                                                    \
      static_cast<int32_t>(sizeof(Name##_def::members) / sizeof(MemberDescriptor)),          \
      {sizeof(Name), offsetof(Name, present), sizeof(int32_t), 0}, TypeKind::Choice}

// Elements of every list are held by reference.
#define CAT_DEFINE_LIST(Name, asnName, ElementType)                                         \
  namespace Name##_def {                                                                    \
  const MemberDescriptor element[] = {                                                      \
      {MEMBER_BY_REFERENCE, 0, 0, &DEF_##ElementType, nullptr, nullptr, ""}};               \
  }                                                                                         \
  const TypeDescriptor DEF_##Name = {asnName, setOfFree, setOfCheck, setOfDecode,           \
                                     setOfEncode, nullptr, Name##_def::element, 1,          \
                                     {sizeof(SetOfList), 0, 0, 0}, TypeKind::SetOf}
