// The agent's MDS attributes, from the GET result that follows an accepted configuration:
// every attribute is logged, and what identifies the agent goes into the slot's MdsInfo.
#pragma once

#include <cstdint>

#include "src/codec/descriptor.h"
#include "src/codec/types/nomenclature_codes.h"
#include "src/model/agent_slot.h"

// spec-type values of ProdSpecEntry that are kept.
inline constexpr int32_t PROD_SPEC_SERIAL_NUMBER = 1;
inline constexpr int32_t PROD_SPEC_FW_REVISION = 5;

// auth-body and auth-body-struc-type values of RegCertData that are taken.
inline constexpr int32_t AUTH_BODY_CONTINUA = 2;
inline constexpr int32_t CONTINUA_VERSION_STRUCT = 1;
inline constexpr int32_t CONTINUA_REG_STRUCT = 2;

// Takes each attribute of `attributeList` (a decoded AttributeList of AVA-Type) in order:
// logs it on standard output with the symbol and label of its attribute table row and stores
// system model, system id, production specification, certification data and the first device
// specialization in slot.mds. Texts are cut to 255 characters and replace the old text;
// attributes the list does not hold leave their fields as they were.
//
// A present Reg-Cert-Data-List sets all four Continua figures from its entries (0 where it
// has no such entry), and an empty System-Type-Spec-List sets deviceSpecialization to 0, so
// that nothing of an earlier agent of the slot survives an attribute this agent did send.
//
// 0; -3 an attribute value that does not decode (the attributes after it are not taken);
// -5 a system id that is not 8 bytes; -7 memory exhausted.
int32_t getAttributes(const SetOfList& attributeList, AgentSlot& slot);
