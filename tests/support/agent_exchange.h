// What an agent sends beyond the recorded examples (its MDS attributes, reports made up for a
// test) and the association an agent runs with a manager: AARQ, configuration, MDS GET.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/apdu_bytes.h"
#include "support/agent_connection.h"
#include "support/vectors.h"

namespace agent_apdus {

inline Bytes text(const std::string& characters) { return Bytes(characters.begin(), characters.end()); }

// MDC_ATTR_SYS_TYPE_SPEC_LIST with one TypeVer (version 1) per specialization; none gives the
// empty list.
inline Bytes typeSpecList(const std::vector<uint32_t>& specializations) {
  std::vector<Bytes> entries;
  for (uint32_t type : specializations) entries.push_back(u16(type) + u16(1));
  return attribute(0x0A5A, listOf(entries));
}
inline Bytes systemModel(const std::string& manufacturer, const std::string& model) {
  return attribute(0x0928, prefixed(text(manufacturer)) + prefixed(text(model)));
}
inline Bytes systemId(const Bytes& eightBytes) { return attribute(0x0984, prefixed(eightBytes)); }
// MDC_ATTR_ID_PROD_SPECN with one serial-number entry.
inline Bytes serialNumber(const std::string& serial) {
  return attribute(0x092D, listOf({u16(1) + u16(0) + prefixed(text(serial))}));
}

// rors-cmip-get of the MDS (handle 0) answering the GET with this invoke-id.
inline Bytes mdsGetResult(uint32_t invokeId, const std::vector<Bytes>& attributes) {
  return prst(invokeId, 0x0203, u16(0) + listOf(attributes));
}

// The Annex H scale's answer to the MDS GET (H233) for the GET with this invoke-id; its system
// id 88 77 66 55 44 33 22 11 ends in `lastSystemIdByte`, so several scales can have their own.
inline Bytes annexHMdsResult(uint32_t invokeId, uint8_t lastSystemIdByte = 0x11) {
  Bytes apdu = exampleVector("H233");
  apdu[6] = static_cast<uint8_t>(invokeId >> 8);
  apdu[7] = static_cast<uint8_t>(invokeId);
  const Bytes systemId = fromHex("88 77 66 55 44 33 22 11");
  const auto at = std::search(apdu.begin(), apdu.end(), systemId.begin(), systemId.end());
  if (at != apdu.end()) at[7] = lastSystemIdByte;
  return apdu;
}

// An observation of a fixed-format report: its handle and its data bytes.
inline Bytes fixedObservation(uint32_t handle, const std::string& dataHex) {
  return u16(handle) + prefixed(fromHex(dataHex));
}

// A confirmed MDC_NOTI_SCAN_REPORT_FIXED of the MDS (data-req-id F000).
inline Bytes fixedScanReport(uint32_t invokeId, uint32_t scanReportNo, const std::vector<Bytes>& observations) {
  return eventReport(invokeId, 0x0D1D, u16(0xF000) + u16(scanReportNo) + listOf(observations));
}

}  // namespace agent_apdus

// Runs an association as an agent does: the AARQ, which must be answered with
// accepted-unknown-config; the configuration report, which must be accepted (result 0 for
// `configId`); then the manager's GET of the MDS attributes, answered with `mdsResult` of the
// GET's invoke-id.
// Empty when all went so; otherwise what went wrong.
inline std::string associateAgent(const AgentConnection& agent, const Bytes& aarq, const Bytes& configuration,
                                  uint32_t configId, const std::function<Bytes(uint32_t)>& mdsResult) {
  if (!agent.connected()) return "not connected";
  if (!agent.send(aarq)) return "AARQ not sent";
  const Bytes aare = agent.receive();
  if (aareResult(aare) != 3) return "AARQ answered with " + toHex(aare) + ", not accepted-unknown-config";
  if (!agent.send(configuration)) return "configuration not sent";
  const Bytes response = agent.receive();
  if (prstField::messageChoice(response) != 0x0201 || prstField::invokeId(response) != prstField::invokeId(configuration) ||
      prstField::eventType(response) != 0x0D1C || prstField::configReportId(response) != configId ||
      prstField::configResult(response) != 0) {
    return "configuration answered with " + toHex(response) + ", not accepted";
  }
  const Bytes get = agent.receive();
  if (prstField::messageChoice(get) != 0x0103 || prstField::objHandle(get) != 0) {
    return "no GET of the MDS attributes but " + toHex(get);
  }
  if (!agent.send(mdsResult(prstField::invokeId(get)))) return "MDS attributes not sent";
  return "";
}

// The agent's release: RLRQ (normal), which the manager must answer with an RLRE.
inline bool releaseAgent(const AgentConnection& agent) {
  return agent.send(fromHex("E4 00 00 02 00 00")) && apduField(agent.receive(), 0) == 0xE500;
}
