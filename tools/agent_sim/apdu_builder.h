// The APDUs an agent sends, as whole MDER byte sequences (header included).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "tools/agent_sim/profiles.h"

namespace agent_sim {

using Bytes = std::vector<uint8_t>;

// The forms of scan reports.
enum class ReportForm { Fixed, Var, Grouped, MpFixed, MpVar, MpGrouped };

std::optional<ReportForm> parseReportForm(std::string_view name);
const char* reportFormName(ReportForm form);
bool isMultiPerson(ReportForm form);
bool isGrouped(ReportForm form);

// The event type of a scan report of `form` sent by the MDS (ScannerKind::None, fixed and
// variable forms only), an episodic scanner (unbuffered) or a periodic one (buffered).
uint16_t scanReportEventType(ReportForm form, ScannerKind scanner);

inline constexpr uint16_t AGENT_INITIATED_DATA_REQ_ID = 0xF000;

// Association APDUs.
Bytes buildAarq(const std::array<uint8_t, 8>& systemId, uint16_t configId);
Bytes buildRlrq(uint16_t reason);
Bytes buildRlre(uint16_t reason);
Bytes buildAbrt(uint16_t reason);

// An event report from `handle`, confirmed or not, with the given event-info.
Bytes buildEventReport(uint16_t invokeId, bool confirmed, uint16_t handle, uint32_t eventTime,
                       uint16_t eventType, const Bytes& eventInfo);

// The event-info of a configuration report.
Bytes configReportInfo(uint16_t configId, const std::vector<ConfigObject>& objects);

// One observation: the object and its attributes in attribute-value-map order.
struct Observation {
  uint16_t handle;
  std::vector<Attribute> attributes;
};
struct PersonObservations {
  uint16_t personId;  // used by the multi-person forms only
  std::vector<Observation> observations;
};

// The event-info of a scan report. Single-person forms take the first person only. A grouped
// report holds one group per person: the values of every observation, in order, with no
// attribute ids or lengths (the scanner's map says what they are).
Bytes scanReportInfo(ReportForm form, uint16_t dataReqId, uint16_t reportNo,
                     const std::vector<PersonObservations>& persons);

// Answers to the manager's requests.
Bytes buildGetResult(uint16_t invokeId, uint16_t handle, const std::vector<Attribute>& attributes);
Bytes buildSetResult(uint16_t invokeId, uint16_t handle, const std::vector<Attribute>& attributes);
Bytes buildActionResult(uint16_t invokeId, uint16_t handle, uint16_t actionType, const Bytes& result);
Bytes buildRoer(uint16_t invokeId, uint16_t errorValue);

// RoerErrorValue codes the agent answers with.
inline constexpr uint16_t ROER_NO_SUCH_OBJECT_INSTANCE = 1;
inline constexpr uint16_t ROER_NO_SUCH_ACTION = 9;
inline constexpr uint16_t ROER_NOT_ALLOWED_BY_OBJECT = 24;

}  // namespace agent_sim
