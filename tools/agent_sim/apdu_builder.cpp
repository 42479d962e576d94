/*
 * Builds complete APDUs as byte vectors, working from the outside in: apdu() writes the outer
 * choice and length, prst() nests a message with its invoke-id inside that, and the public build
 * functions supply only the innermost fields. Scan and configuration reports take two steps:
 * scanReportInfo() or configReportInfo() returns a bare event-info, which becomes sendable once it
 * is passed to buildEventReport(). Every call starts with its own writer, so calls share no
 * changing state and need no set order among themselves.
 */
#include "tools/agent_sim/apdu_builder.h"

#include "tools/agent_sim/mder_writer.h"

namespace agent_sim {

namespace {

constexpr uint16_t APDU_AARQ = 0xE200;
constexpr uint16_t APDU_RLRQ = 0xE400;
constexpr uint16_t APDU_RLRE = 0xE500;
constexpr uint16_t APDU_ABRT = 0xE600;
constexpr uint16_t APDU_PRST = 0xE700;

// These choices go inside a PRST, after the invoke-id, while the ones above open the APDU itself.
constexpr uint16_t ROIV_CMIP_EVENT_REPORT = 0x0100;
constexpr uint16_t ROIV_CMIP_CONFIRMED_EVENT_REPORT = 0x0101;
constexpr uint16_t RORS_CMIP_GET = 0x0203;
constexpr uint16_t RORS_CMIP_CONFIRMED_SET = 0x0205;
constexpr uint16_t RORS_CMIP_CONFIRMED_ACTION = 0x0207;
constexpr uint16_t ROER = 0x0300;

constexpr uint16_t DATA_PROTO_ID_20601 = 20601;

// An APDU of one 16-bit choice whose body `write` appends.
template <typename Write>
Bytes apdu(uint16_t choice, Write write) {
  MderWriter w;
  w.u16(choice);
  // The mark is taken after the choice, so the length covers the body alone, and it is closed only
  // once `write` has run, so no caller has to work out a size beforehand. A release request with
  // reason 0 becomes E4 00, 00 02, 00 00.
  const size_t mark = w.beginLength();
  write(w);
  w.endLength(mark);
  return w.take();
}

Bytes reasonApdu(uint16_t choice, uint16_t reason) {
  return apdu(choice, [&](MderWriter& w) { w.u16(reason); });
}

// A PRST: the DataApdu (invoke-id and message choice) as its one octet string.
template <typename Write>
Bytes prst(uint16_t invokeId, uint16_t messageChoice, Write write) {
  return apdu(APDU_PRST, [&](MderWriter& w) {
    // Two lengths are open at once and must close in reverse order: the inner one counts the
    // message body, the outer one also counts the invoke-id, the choice and the inner length
    // field.
    const size_t octets = w.beginLength();
    w.u16(invokeId);
    w.u16(messageChoice);
    const size_t message = w.beginLength();
    write(w);
    w.endLength(message);
    w.endLength(octets);
  });
}

void writeAttributeList(MderWriter& w, const std::vector<Attribute>& attributes) {
  // The count goes out ahead of the elements, so the callback must write exactly that many; an
  // extra or skipped element would make the receiver misread everything after it.
  w.list(static_cast<uint32_t>(attributes.size()), [&] {
    for (const Attribute& attribute : attributes) {
      w.u16(attribute.id);
      w.octets(attribute.value);
    }
  });
}

// Values go out without ids or lengths of their own, so the receiver can split them only by the
// attribute-value map it already holds. Attributes must therefore be in map order, with none left
// out.
void writeFixedObservations(MderWriter& w, const std::vector<Observation>& observations) {
  w.list(static_cast<uint32_t>(observations.size()), [&] {
    for (const Observation& observation : observations) {
      w.u16(observation.handle);
      const size_t data = w.beginLength();
      for (const Attribute& attribute : observation.attributes) w.raw(attribute.value);
      w.endLength(data);
    }
  });
}

// Each value carries its id and length here, so this form does not depend on a map, at a cost of
// four more bytes per attribute than the fixed form.
void writeVarObservations(MderWriter& w, const std::vector<Observation>& observations) {
  w.list(static_cast<uint32_t>(observations.size()), [&] {
    for (const Observation& observation : observations) {
      w.u16(observation.handle);
      writeAttributeList(w, observation.attributes);
    }
  });
}

// Not even handles are written: two observations with values of 2 and 4 bytes give one length of 6
// and then the 6 bytes.
void writeGroup(MderWriter& w, const std::vector<Observation>& observations) {
  const size_t group = w.beginLength();
  for (const Observation& observation : observations) {
    for (const Attribute& attribute : observation.attributes) w.raw(attribute.value);
  }
  w.endLength(group);
}

}  // namespace

std::optional<ReportForm> parseReportForm(std::string_view name) {
  // Matching against reportFormName() keeps the spellings in one place. The match is exact and
  // case-sensitive, and a new form must also be added to this list to be recognised.
  for (ReportForm form : {ReportForm::Fixed, ReportForm::Var, ReportForm::Grouped,
                          ReportForm::MpFixed, ReportForm::MpVar, ReportForm::MpGrouped}) {
    if (name == reportFormName(form)) return form;
  }
  return std::nullopt;
}

const char* reportFormName(ReportForm form) {
  switch (form) {
    case ReportForm::Fixed: return "fixed";
    case ReportForm::Var: return "var";
    case ReportForm::Grouped: return "grouped";
    case ReportForm::MpFixed: return "mp-fixed";
    case ReportForm::MpVar: return "mp-var";
    case ReportForm::MpGrouped: return "mp-grouped";
  }
  return "";
}

bool isMultiPerson(ReportForm form) {
  return form == ReportForm::MpFixed || form == ReportForm::MpVar || form == ReportForm::MpGrouped;
}

bool isGrouped(ReportForm form) { return form == ReportForm::Grouped || form == ReportForm::MpGrouped; }

uint16_t scanReportEventType(ReportForm form, ScannerKind scanner) {
  // Offsets from the first code of each family, in the order var, fixed, grouped, mp-var,
  // mp-fixed, mp-grouped of the unbuffered and buffered families.
  auto scannerOffset = [](ReportForm f) -> uint16_t {
    // This order is not that of the enum, which puts Fixed before Var and MpFixed before MpVar, so
    // casting the form to a number would swap those pairs.
    switch (f) {
      case ReportForm::Var: return 0;
      case ReportForm::Fixed: return 1;
      case ReportForm::Grouped: return 2;
      case ReportForm::MpVar: return 3;
      case ReportForm::MpFixed: return 4;
      case ReportForm::MpGrouped: return 5;
    }
    return 0;
  };
  switch (scanner) {
    case ScannerKind::None:
      switch (form) {
        case ReportForm::Fixed: return MDC_NOTI_SCAN_REPORT_FIXED;
        case ReportForm::Var: return MDC_NOTI_SCAN_REPORT_VAR;
        case ReportForm::MpFixed: return MDC_NOTI_SCAN_REPORT_MP_FIXED;
        case ReportForm::MpVar: return MDC_NOTI_SCAN_REPORT_MP_VAR;
        default: return 0;  // grouped reports come from scanners only
      }
    case ScannerKind::Episodic:
      // The sum relies on the six codes of a family being consecutive; MpFixed, for example, is
      // the Var code plus 4. The addition is done in int, hence the cast back.
      return static_cast<uint16_t>(MDC_NOTI_UNBUF_SCAN_REPORT_VAR + scannerOffset(form));
    case ScannerKind::Periodic:
      return static_cast<uint16_t>(MDC_NOTI_BUF_SCAN_REPORT_VAR + scannerOffset(form));
  }
  return 0;
}

Bytes buildAarq(const std::array<uint8_t, 8>& systemId, uint16_t configId) {
  return apdu(APDU_AARQ, [&](MderWriter& w) {
    w.u32(0x80000000);  // assoc-version1
    w.list(1, [&] {
      w.u16(DATA_PROTO_ID_20601);
      // This length lets a receiver step over the protocol's details as a block. It comes to 38
      // bytes with the 8-byte system id, which makes the APDU body 50.
      const size_t info = w.beginLength();
      w.u32(0x80000000);  // protocol-version1
      w.u16(0x8000);      // MDER
      w.u32(0x80000000);  // nomenclature-version1
      w.u32(0);           // no functional units
      w.u32(0x00800000);  // sys-type-agent
      w.octets(systemId);
      w.u16(configId);
      w.u16(0x0001);  // data requests: agent-initiated only
      w.u8(1);        // init-agent-count
      w.u8(0);        // init-manager-count
      w.list(0, [] {});  // no options
      w.endLength(info);
    });
  });
}

Bytes buildRlrq(uint16_t reason) { return reasonApdu(APDU_RLRQ, reason); }
Bytes buildRlre(uint16_t reason) { return reasonApdu(APDU_RLRE, reason); }
Bytes buildAbrt(uint16_t reason) { return reasonApdu(APDU_ABRT, reason); }

Bytes buildEventReport(uint16_t invokeId, bool confirmed, uint16_t handle, uint32_t eventTime,
                       uint16_t eventType, const Bytes& eventInfo) {
  // The flag changes only this choice; the fields that follow are the same either way.
  const uint16_t choice = confirmed ? ROIV_CMIP_CONFIRMED_EVENT_REPORT : ROIV_CMIP_EVENT_REPORT;
  return prst(invokeId, choice, [&](MderWriter& w) {
    w.u16(handle);
    w.u32(eventTime);
    w.u16(eventType);
    w.octets(eventInfo);
  });
}

Bytes configReportInfo(uint16_t configId, const std::vector<ConfigObject>& objects) {
  MderWriter w;
  w.u16(configId);
  w.list(static_cast<uint32_t>(objects.size()), [&] {
    for (const ConfigObject& object : objects) {
      w.u16(object.objClass);
      w.u16(object.handle);
      writeAttributeList(w, object.attributes);
    }
  });
  return w.take();
}

Bytes scanReportInfo(ReportForm form, uint16_t dataReqId, uint16_t reportNo,
                     const std::vector<PersonObservations>& persons) {
  MderWriter w;
  w.u16(dataReqId);
  w.u16(reportNo);
  // An empty `persons` has no front(), so the single-person forms fall back to this list and still
  // produce a well-formed report with no observations. Being a named object, it also lets `first`
  // bind by reference without copying.
  static const std::vector<Observation> kNone;
  const std::vector<Observation>& first = persons.empty() ? kNone : persons.front().observations;
  const auto personCount = static_cast<uint32_t>(persons.size());
  switch (form) {
    case ReportForm::Fixed:
      writeFixedObservations(w, first);
      break;
    case ReportForm::Var:
      writeVarObservations(w, first);
      break;
    case ReportForm::Grouped:
      // The group sits in a list of one, whereas in the MpGrouped case the list runs over persons
      // and each group directly follows its person id.
      w.list(1, [&] { writeGroup(w, first); });
      break;
    case ReportForm::MpFixed:
      w.list(personCount, [&] {
        for (const PersonObservations& person : persons) {
          w.u16(person.personId);
          writeFixedObservations(w, person.observations);
        }
      });
      break;
    case ReportForm::MpVar:
      w.list(personCount, [&] {
        for (const PersonObservations& person : persons) {
          w.u16(person.personId);
          writeVarObservations(w, person.observations);
        }
      });
      break;
    case ReportForm::MpGrouped:
      w.list(personCount, [&] {
        for (const PersonObservations& person : persons) {
          w.u16(person.personId);
          writeGroup(w, person.observations);
        }
      });
      break;
  }
  return w.take();
}

// In this and the other answers, `invokeId` has to be the one from the manager's request, since
// that is how the manager pairs the two.
Bytes buildGetResult(uint16_t invokeId, uint16_t handle, const std::vector<Attribute>& attributes) {
  return prst(invokeId, RORS_CMIP_GET, [&](MderWriter& w) {
    w.u16(handle);
    writeAttributeList(w, attributes);
  });
}

Bytes buildSetResult(uint16_t invokeId, uint16_t handle, const std::vector<Attribute>& attributes) {
  return prst(invokeId, RORS_CMIP_CONFIRMED_SET, [&](MderWriter& w) {
    w.u16(handle);
    writeAttributeList(w, attributes);
  });
}

Bytes buildActionResult(uint16_t invokeId, uint16_t handle, uint16_t actionType, const Bytes& result) {
  return prst(invokeId, RORS_CMIP_CONFIRMED_ACTION, [&](MderWriter& w) {
    w.u16(handle);
    w.u16(actionType);
    // The result is already encoded and goes in as a length-prefixed block, so an empty one still
    // leaves a zero length.
    w.octets(result);
  });
}

Bytes buildRoer(uint16_t invokeId, uint16_t errorValue) {
  // With invoke-id 5 and error 1 the message body is 4 bytes, the octet string 10 and the APDU
  // body 12, so 16 bytes are sent in all.
  return prst(invokeId, ROER, [&](MderWriter& w) {
    w.u16(errorValue);
    w.octets(Bytes{});  // no parameter
  });
}

}  // namespace agent_sim
