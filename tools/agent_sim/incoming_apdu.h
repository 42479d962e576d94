// What the manager sends, decoded with the project's codec into the few facts an agent acts on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/agent_sim/sim_time.h"

namespace agent_sim {

enum class IncomingKind {
  Undecodable,
  Aarq,
  Aare,
  Rlrq,
  Rlre,
  Abrt,
  EventReport,        // roiv-cmip-event-report or its confirmed form (managers send none)
  EventReportResult,  // rors-cmip-confirmed-event-report
  GetRequest,
  SetRequest,
  ActionRequest,
  OtherResult,  // rors-cmip-get, -set or -action: answers to requests agents do not send
  ErrorResult,  // roer
  RejectResult, // rorj
};

struct Modification {
  int32_t modifyOperator;
  uint16_t attributeId;
  std::vector<uint8_t> value;
};

struct IncomingApdu {
  IncomingKind kind = IncomingKind::Undecodable;
  std::string problem;  // why it did not decode
  int32_t reason = 0;   // AARE result; RLRQ, RLRE, ABRT reason; roer error value; rorj problem
  uint16_t invokeId = 0;
  bool confirmed = false;  // SET and ACTION requests
  uint16_t handle = 0;
  // Event report results.
  uint16_t eventType = 0;
  uint32_t currentTime = 0;
  std::optional<uint16_t> configResult;  // of a configuration report response
  uint16_t configId = 0;
  std::vector<uint8_t> eventReplyInfo;  // of any event report result
  // GET: the attributes asked for (none: all).
  std::vector<uint16_t> attributeIds;
  // SET.
  std::vector<Modification> modifications;
  // ACTION.
  uint16_t actionType = 0;
  std::vector<uint8_t> actionArgs;
  std::optional<WallTime> setTime;  // the time of a Set-Time action, when its argument decodes
};

IncomingApdu decodeIncoming(const uint8_t* bytes, size_t length);

const char* incomingKindName(IncomingKind kind);

}  // namespace agent_sim
