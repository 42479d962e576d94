// Profile definitions, and the configuration objects, MDS attributes and observed values made
// from them. Manufacturers, models and OUIs are the simulator's own inventions.
#include "tools/agent_sim/profiles.h"

#include <cmath>
#include <cstdio>

#include "tools/agent_sim/mder_writer.h"

namespace agent_sim {

namespace {

// Metric-Spec-Small: intermittently available, stored data, aperiodic update and measurement,
// agent-initiated access.
constexpr uint16_t METRIC_SPEC_AGENT_INITIATED = 0xF040;
constexpr uint16_t MS_STRUCT_COMPOUND_FIX = 3;

constexpr uint16_t PROD_SPEC_SERIAL_NUMBER = 1;
constexpr uint16_t PROD_SPEC_HW_REVISION = 3;
constexpr uint16_t PROD_SPEC_FW_REVISION = 5;
constexpr uint8_t AUTH_BODY_CONTINUA = 2;
constexpr uint8_t CONTINUA_VERSION_STRUCT = 1;
constexpr uint8_t CONTINUA_REG_STRUCT = 2;

// Takes 32 bits so that callers can pass constants and conditional expressions without a cast; the
// value has to fit in 16.
std::vector<uint8_t> u16Bytes(uint32_t value) {
  MderWriter w;
  w.u16(value);
  return w.take();
}

// Plain characters with no length; callers hand the result to octets(), which writes it as a
// string.
std::vector<uint8_t> textBytes(std::string_view text) {
  return {text.begin(), text.end()};
}

// A number that varies over agents, reports and persons within [0, range).
uint32_t spread(uint32_t agent, uint32_t report, uint32_t person, uint32_t a, uint32_t r,
                uint32_t p, uint32_t range) {
  // Depends on nothing but its arguments, so a report can be computed again and compared. Unsigned
  // arithmetic wraps harmlessly before the remainder; range must not be zero. With factors 7, 3, 5
  // and range 40, agent 1, report 2, person 0 give 13.
  return (agent * a + report * r + person * p) % range;
}

// Keeps values at the one decimal place that the metrics of precision 1 encode.
double tenths(double value) { return std::round(value * 10.0) / 10.0; }

// Report is passed to spread as 0, so a person's base weight and height stay put, and each report
// adds 0.1 kg. Agent 1, report 0, person 0: 55 + 1.3 = 56.3 kg, height 1.58 + 0.07 = 1.65 m, index
// 56.3 / 2.7225, rounded to 20.7.
std::vector<ObservedValue> scaleValues(uint32_t agent, uint32_t report, uint32_t person) {
  const double weight = tenths(55.0 + spread(agent, 0, person, 13, 0, 29, 450) / 10.0 + report * 0.1);
  const double height = 1.58 + spread(agent, 0, person, 7, 0, 3, 30) / 100.0;
  return {{{weight}}, {{tenths(weight / (height * height))}}};
}

// Systolic spans 108 to 147 and diastolic 66 to 87, so the two cannot cross. The mean is a third
// of the way up: 115 over 71 gives 85.67, rounded to 86.
std::vector<ObservedValue> bloodPressureValues(uint32_t agent, uint32_t report, uint32_t person) {
  const double systolic = 108 + spread(agent, report, person, 7, 3, 5, 40);
  const double diastolic = 66 + spread(agent, report, person, 5, 2, 3, 22);
  const double mean = std::round(diastolic + (systolic - diastolic) / 3.0);
  const double pulse = 58 + spread(agent, report, person, 3, 1, 7, 35);
  // The three pressures form one compound value and must stay in the order of the pressure
  // object's physioIds.
  return {{{systolic, diastolic, mean}}, {{pulse}}};
}

std::vector<ObservedValue> glucoseValues(uint32_t agent, uint32_t report, uint32_t person) {
  struct Meal {
    uint16_t code;
    const char* symbol;
  };
  static constexpr Meal kMeals[] = {
      {29260, "MDC_CTXT_GLU_MEAL_PREPRANDIAL"},
      {29264, "MDC_CTXT_GLU_MEAL_POSTPRANDIAL"},
      {29268, "MDC_CTXT_GLU_MEAL_FASTING"},
      {29272, "MDC_CTXT_GLU_MEAL_CASUAL"},
  };
  const double glucose = 78 + spread(agent, report, person, 11, 7, 13, 95);
  // Neighbouring reports step through the four meals in turn; agent 1, report 0, person 0 lands on
  // index 1, postprandial, with a glucose of 78 + 11 = 89.
  const Meal& meal = kMeals[spread(agent, report, person, 1, 1, 1, 4)];
  ObservedValue context;
  context.enumCode = meal.code;
  context.enumSymbol = meal.symbol;
  // The meal is a second observation, matching the profile's second object. It has a code and no
  // numbers.
  return {{{glucose}}, context};
}

// Saturation stays within 94 to 99 and pulse within 56 to 95, so both remain plausible however
// many reports are sent.
std::vector<ObservedValue> pulseOximeterValues(uint32_t agent, uint32_t report, uint32_t person) {
  const double saturation = 94 + spread(agent, report, person, 1, 1, 1, 6);
  const double pulse = 56 + spread(agent, report, person, 3, 5, 7, 40);
  return {{{saturation}}, {{pulse}}};
}

std::vector<ObservedValue> thermometerValues(uint32_t agent, uint32_t report, uint32_t person) {
  // Ranges from 36.1 to 37.8; agent 1, report 0, person 0 gives 36.4.
  return {{{tenths(36.1 + spread(agent, report, person, 3, 1, 5, 18) / 10.0)}}};
}

// Each MDC_CODE_AND_SYMBOL argument at the call sites supplies two parameters, a code and its
// symbol. The physio lists are left empty; a compound metric has to fill them in afterwards.
MetricObject numeric(uint16_t handle, uint16_t typeCode, const char* typeSymbol, uint16_t unitCode,
                     const char* unitSymbol, ValueEncoding encoding, int precision) {
  return {handle,    MDC_MOC_VMO_METRIC_NU, MDC_PART_SCADA, typeCode, typeSymbol, unitCode,
          unitSymbol, encoding,             precision,      {},       {}};
}

std::vector<Profile> makeProfiles() {
  // The number of physioIds sets the compound's element count and its length in the value map, so
  // it must equal the count of numbers bloodPressureValues returns for this object.
  MetricObject pressure =
      numeric(1, MDC_CODE_AND_SYMBOL(MDC_PRESS_BLD_NONINV), MDC_CODE_AND_SYMBOL(MDC_DIM_MMHG),
              ValueEncoding::CompoundBasic, 0);
  pressure.physioIds = {MDC_PRESS_BLD_NONINV_SYS, MDC_PRESS_BLD_NONINV_DIA,
                        MDC_PRESS_BLD_NONINV_MEAN};
  pressure.physioSymbols = {"MDC_PRESS_BLD_NONINV_SYS", "MDC_PRESS_BLD_NONINV_DIA",
                            "MDC_PRESS_BLD_NONINV_MEAN"};
  // Built directly rather than with numeric(), because it is of the enumeration class, sits in
  // another partition and has no unit.
  const MetricObject mealContext{2,  MDC_MOC_VMO_METRIC_ENUM, MDC_PART_PHD_DM, 29256,
                                 "MDC_CTXT_GLU_MEAL", 0, "", ValueEncoding::EnumOid, 0, {}, {}};
  // The initializers follow the member order of Profile. Within a profile, objects must be in the
  // order in which its values function returns observations, and the first object decides whether
  // the profile can be stored. Handles need to be unique within a profile but not consecutive, as
  // the pulse oximeter's 1 and 10 show; they must also stay clear of SCANNER_HANDLE and
  // PM_STORE_HANDLE.
  return {
      {"scale", "weighing scale", 1, MDC_CODE_AND_SYMBOL(MDC_DEV_SPEC_PROFILE_SCALE), 0x4000,
       0x5C1A01, "Larkmere Instruments", "LW-210", "LW210-", "2.4.1", "1.0", false,
       {numeric(1, MDC_CODE_AND_SYMBOL(MDC_MASS_BODY_ACTUAL), MDC_CODE_AND_SYMBOL(MDC_DIM_KILO_G),
                ValueEncoding::SimpleFloat, 1),
        numeric(2, MDC_CODE_AND_SYMBOL(MDC_RATIO_MASS_BODY_LEN_SQ),
                MDC_CODE_AND_SYMBOL(MDC_DIM_KG_PER_M_SQ), ValueEncoding::BasicSfloat, 1)},
       scaleValues},
      {"bp", "blood-pressure monitor", 2, MDC_CODE_AND_SYMBOL(MDC_DEV_SPEC_PROFILE_BP), 0x4001,
       0x5C1A02, "Vellin Medical", "VB-55 Cuff", "VB55-", "3.0.2", "2.1", true,
       {pressure, numeric(2, MDC_CODE_AND_SYMBOL(MDC_PULS_RATE_NON_INV),
                          MDC_CODE_AND_SYMBOL(MDC_DIM_BEAT_PER_MIN), ValueEncoding::BasicSfloat, 0)},
       bloodPressureValues},
      // The manager names 4112 MDC_DEV_SPEC_PROFILE_GLUCOSE (4113 is MDC_DEV_SPEC_PROFILE_PR_HR).
      {"glucose", "glucose meter", 3, MDC_CODE_AND_SYMBOL(MDC_DEV_SPEC_PROFILE_GLUCOSE), 0x4002,
       0x5C1A03, "Oradyne Labs", "OG-3", "OG3-", "1.7.0", "1.2", true,
       {numeric(1, MDC_CODE_AND_SYMBOL(MDC_CONC_GLU_CAPILLARY_WHOLEBLOOD),
                MDC_CODE_AND_SYMBOL(MDC_DIM_MILLI_G_PER_DL), ValueEncoding::BasicSfloat, 0),
        mealContext},
       glucoseValues},
      {"spo2", "pulse oximeter", 4, MDC_CODE_AND_SYMBOL(MDC_DEV_SPEC_PROFILE_PULS_OXIM), 0x4003,
       0x5C1A04, "Brisa Sensors", "BX-12", "BX12-", "4.2.0", "3.0", true,
       {numeric(1, MDC_CODE_AND_SYMBOL(MDC_PULS_OXIM_SAT_O2), MDC_CODE_AND_SYMBOL(MDC_DIM_PERCENT),
                ValueEncoding::BasicSfloat, 0),
        numeric(10, MDC_CODE_AND_SYMBOL(MDC_PULS_OXIM_PULS_RATE),
                MDC_CODE_AND_SYMBOL(MDC_DIM_BEAT_PER_MIN), ValueEncoding::BasicSfloat, 0)},
       pulseOximeterValues},
      {"thermometer", "thermometer", 5, MDC_CODE_AND_SYMBOL(MDC_DEV_SPEC_PROFILE_TEMP), 0x4004,
       0x5C1A05, "Tessaro Health", "TQ-7", "TQ7-", "1.1.3", "1.0", false,
       {numeric(1, MDC_CODE_AND_SYMBOL(MDC_TEMP_BODY), MDC_CODE_AND_SYMBOL(MDC_DIM_DEGC),
                ValueEncoding::SimpleFloat, 1)},
       thermometerValues},
  };
}

// The attribute value map of an object: its observed value, then its time stamp.
void writeAttrValMap(MderWriter& w, const MetricObject& object) {
  // Must match the order and sizes that observationAttributes produces: fixed-format reports carry
  // values without ids or lengths, and the manager cuts them up by this map. The 8 is the size of
  // an encoded absolute time.
  w.list(2, [&] {
    w.u16(valueAttributeId(object));
    w.u16(valueLength(object));
    w.u16(MDC_ATTR_TIME_STAMP_ABS);
    w.u16(8);
  });
}

std::vector<uint8_t> attrValMapBytes(const MetricObject& object) {
  MderWriter w;
  writeAttrValMap(w, object);
  return w.take();
}

// Builds the static description of one metric. Type and value map are given for each metric, while
// the structure and the unit depend on its encoding and class.
ConfigObject metricConfigObject(const MetricObject& object) {
  ConfigObject config{object.objClass, object.handle, {}};
  MderWriter type;
  type.u16(object.partition);
  type.u16(object.typeCode);
  config.attributes.push_back({MDC_ATTR_ID_TYPE, type.take()});
  config.attributes.push_back({MDC_ATTR_METRIC_SPEC_SMALL, u16Bytes(METRIC_SPEC_AGENT_INITIATED)});
  if (object.encoding == ValueEncoding::CompoundBasic) {
    MderWriter structure;
    structure.u8(MS_STRUCT_COMPOUND_FIX);
    // The same count appears here, in the id list below and, through valueLength, in the value
    // map. For blood pressure it is 3.
    structure.u8(static_cast<uint32_t>(object.physioIds.size()));
    config.attributes.push_back({MDC_ATTR_METRIC_STRUCT_SMALL, structure.take()});
    MderWriter ids;
    ids.list(static_cast<uint32_t>(object.physioIds.size()), [&] {
      for (uint16_t id : object.physioIds) ids.u16(id);
    });
    config.attributes.push_back({MDC_ATTR_ID_PHYSIO_LIST, ids.take()});
  }
  // Enumerations have unitCode 0, which is no unit to report, so the attribute is left out.
  if (object.objClass == MDC_MOC_VMO_METRIC_NU) {
    config.attributes.push_back({MDC_ATTR_UNIT_CODE, u16Bytes(object.unitCode)});
  }
  config.attributes.push_back({MDC_ATTR_ATTRIBUTE_VAL_MAP, attrValMapBytes(object)});
  return config;
}

// Describes a scanner that covers each metric of the profile. The two kinds differ in object class
// and in the reporting interval, which an episodic scanner does not have.
ConfigObject scannerConfigObject(const Profile& profile, ScannerKind kind, bool confirmed,
                                 uint32_t reportingIntervalMs) {
  const bool periodic = kind == ScannerKind::Periodic;
  ConfigObject config{static_cast<uint16_t>(periodic ? MDC_MOC_SCAN_CFG_PERI : MDC_MOC_SCAN_CFG_EPI),
                      SCANNER_HANDLE, {}};
  // The scanner starts enabled, so that reports flow without a manager's SET.
  config.attributes.push_back({MDC_ATTR_OP_STAT, u16Bytes(OP_STATE_ENABLED)});
  config.attributes.push_back({MDC_ATTR_CONFIRM_MODE, u16Bytes(confirmed ? 1 : 0)});
  if (periodic) {
    MderWriter interval;  // RelativeTime counts 1/8 ms
    // An interval of 1000 ms is written as 8000. The product fits in 32 bits up to 536870911 ms.
    interval.u32(reportingIntervalMs * 8);
    config.attributes.push_back({MDC_ATTR_SCAN_REP_PD, interval.take()});
  }
  // Serves both lists below. They walk profile.objects in the same order, so handles and value
  // maps line up.
  const auto count = static_cast<uint32_t>(profile.objects.size());
  MderWriter handles;
  handles.list(count, [&] {
    for (const MetricObject& object : profile.objects) handles.u16(object.handle);
  });
  config.attributes.push_back({MDC_ATTR_SCAN_HANDLE_LIST, handles.take()});
  MderWriter map;
  map.list(count, [&] {
    for (const MetricObject& object : profile.objects) {
      map.u16(object.handle);
      // The same map as in the metric's own configuration object, here preceded by its handle, so
      // a scanner report is laid out like one sent by the MDS.
      writeAttrValMap(map, object);
    }
  });
  config.attributes.push_back({MDC_ATTR_SCAN_HANDLE_ATTR_VAL_MAP, map.take()});
  return config;
}

}  // namespace

const std::vector<Profile>& allProfiles() {
  // Built on the first call and kept until the program ends, so pointers from findProfile and
  // those held in SimOptions stay valid.
  static const std::vector<Profile> profiles = makeProfiles();
  return profiles;
}

// Compares the text exactly, including case, and returns null for an unknown name.
const Profile* findProfile(std::string_view name) {
  for (const Profile& profile : allProfiles()) {
    if (name == profile.name) return &profile;
  }
  return nullptr;
}

// Derives everything from the profile and the agent number, so an agent has the same identity in
// each run. Two agents of one profile differ as long as their numbers do.
AgentIdentity identityFor(const Profile& profile, uint32_t agentNumber) {
  AgentIdentity identity{agentNumber, {}, 0, {}};
  // Both shifts widen to 64 bits first. For the scale's agent 1 the device id is 0x0100000001, and
  // with OUI 0x5C1A01 in the top three bytes the system id is 5C 1A 01 01 00 00 00 01.
  identity.deviceId = (uint64_t{profile.number} << 32) | agentNumber;
  const uint64_t systemId = (uint64_t{profile.oui} << 40) | identity.deviceId;
  for (int i = 0; i < 8; ++i) {
    // Most significant byte first: the shift goes from 56 down to 0, and the cast keeps the low
    // eight bits.
    identity.systemId[static_cast<size_t>(i)] = static_cast<uint8_t>(systemId >> (56 - 8 * i));
  }
  char serial[32];
  // Pads to six digits, as in LW210-000001. Longer numbers are written in full, and the largest
  // 32-bit one still fits the buffer with these prefixes.
  std::snprintf(serial, sizeof serial, "%s%06u", profile.serialPrefix, agentNumber);
  identity.serialNumber = serial;
  return identity;
}

std::vector<ConfigObject> configObjects(const Profile& profile, ScannerKind scanner,
                                        bool confirmed, uint32_t reportingIntervalMs) {
  std::vector<ConfigObject> objects;
  // Metrics come first and in profile order; the scanner, when there is one, is last and refers to
  // them by handle.
  for (const MetricObject& object : profile.objects) objects.push_back(metricConfigObject(object));
  if (scanner != ScannerKind::None) {
    objects.push_back(scannerConfigObject(profile, scanner, confirmed, reportingIntervalMs));
  }
  return objects;
}

// Encodes what the device says about itself. Only the last attribute depends on `now`; the rest is
// fixed by the profile and identity.
std::vector<Attribute> mdsAttributes(const Profile& profile, const AgentIdentity& identity,
                                     const WallTime& now) {
  std::vector<Attribute> attributes;
  MderWriter types;
  types.list(1, [&] {
    types.u16(profile.devSpec);
    types.u16(1);  // version of the profile
  });
  attributes.push_back({MDC_ATTR_SYS_TYPE_SPEC_LIST, types.take()});

  MderWriter model;
  // Two strings in a row, manufacturer then model, make up one attribute value.
  model.octets(textBytes(profile.manufacturer));
  model.octets(textBytes(profile.model));
  attributes.push_back({MDC_ATTR_ID_MODEL, model.take()});

  MderWriter systemId;
  systemId.octets(identity.systemId);
  attributes.push_back({MDC_ATTR_SYS_ID, systemId.take()});

  // Names the configuration that configObjects describes, so it has to change when a profile's
  // objects do, or a manager may go on using a configuration it has remembered.
  attributes.push_back({MDC_ATTR_DEV_CONFIG_ID, u16Bytes(profile.configId)});

  MderWriter production;
  const std::pair<uint16_t, std::string> entries[] = {
      {PROD_SPEC_SERIAL_NUMBER, identity.serialNumber},
      {PROD_SPEC_HW_REVISION, profile.hardware},
      {PROD_SPEC_FW_REVISION, profile.firmware},
  };
  // The count is written out by hand and must equal the number of entries above.
  production.list(3, [&] {
    for (const auto& [specType, text] : entries) {
      production.u16(specType);
      production.u16(0);  // component-id
      production.octets(textBytes(text));
    }
  });
  attributes.push_back({MDC_ATTR_ID_PROD_SPECN, production.take()});

  MderWriter certification;
  // Two entries, each made of an authority, a structure type and a body with its own length, so
  // that a reader can step over a body it does not know.
  certification.list(2, [&] {
    certification.u8(AUTH_BODY_CONTINUA);
    certification.u8(CONTINUA_VERSION_STRUCT);
    // The returned position is handed to endLength, which can then fill in the length once the
    // body has been written.
    const size_t body = certification.beginLength();
    certification.u8(1);  // major IG version
    certification.u8(5);  // minor IG version
    // Keeps the low 12 bits of the specialization code: 4111 (0x100F) becomes 15.
    certification.list(1, [&] { certification.u16(profile.devSpec & 0x0FFFu); });
    certification.endLength(body);
    certification.u8(AUTH_BODY_CONTINUA);
    certification.u8(CONTINUA_REG_STRUCT);
    const size_t regulation = certification.beginLength();
    // Bits are numbered from the most significant end, which makes bit 0 the mask 0x8000.
    certification.u16(profile.regulated ? 0x0000 : 0x8000);  // bit 0: unregulated device
    certification.endLength(regulation);
  });
  attributes.push_back({MDC_ATTR_REG_CERT_DATA_LIST, certification.take()});

  MderWriter timeInfo;
  timeInfo.u16(0xC000);  // a real-time clock that can be set
  timeInfo.u16(MDC_TIME_SYNC_NONE);
  timeInfo.u32(0xFFFFFFFF);  // accuracy unknown
  timeInfo.u16(1);           // absolute time resolution: 1/100 s
  timeInfo.u16(0);
  timeInfo.u32(0);
  attributes.push_back({MDC_ATTR_MDS_TIME_INFO, timeInfo.take()});

  const std::array<uint8_t, 8> clock = absoluteTimeBytes(now);
  attributes.push_back({MDC_ATTR_TIME_ABS, {clock.begin(), clock.end()}});
  return attributes;
}

// Goes with valueLength and observationAttributes: a new encoding needs a case in all three, or
// the maps no longer describe the reports. The 0 after the switch is reached only by a value
// outside the enumeration.
uint16_t valueAttributeId(const MetricObject& object) {
  switch (object.encoding) {
    case ValueEncoding::BasicSfloat: return MDC_ATTR_NU_VAL_OBS_BASIC;
    case ValueEncoding::SimpleFloat: return MDC_ATTR_NU_VAL_OBS_SIMP;
    case ValueEncoding::CompoundBasic: return MDC_ATTR_NU_CMPD_VAL_OBS_BASIC;
    case ValueEncoding::EnumOid: return MDC_ATTR_ENUM_OBS_VAL_SIMP_OID;
  }
  return 0;
}

uint16_t valueLength(const MetricObject& object) {
  switch (object.encoding) {
    case ValueEncoding::BasicSfloat: return 2;
    case ValueEncoding::SimpleFloat: return 4;
    // A list starts with a 2-byte count and a 2-byte length, then has 2 bytes per SFLOAT: three
    // pressures take 10.
    case ValueEncoding::CompoundBasic: return static_cast<uint16_t>(4 + 2 * object.physioIds.size());
    case ValueEncoding::EnumOid: return 2;
  }
  return 0;
}

// A 4-bit exponent of ten above a 12-bit two's complement mantissa. 20.7 with precision 1 has
// mantissa 207 (0x0CF) and exponent -1 (0xF), giving 0xF0CF. The scaled value must fit in 12 bits,
// as the mask drops anything higher.
uint16_t sfloatWord(double value, int precision) {
  // Rounding rather than truncating matters: a product that falls just below 207 in binary would
  // otherwise be sent as 206.
  const auto mantissa = static_cast<int32_t>(std::llround(value * std::pow(10.0, precision)));
  const auto exponent = static_cast<uint32_t>(-precision) & 0x0F;
  return static_cast<uint16_t>(exponent << 12 | (static_cast<uint32_t>(mantissa) & 0x0FFF));
}

// Same scheme with an 8-bit exponent and a 24-bit mantissa: 66.3 with precision 1 gives
// 0xFF000297.
uint32_t floatWord(double value, int precision) {
  const auto mantissa = static_cast<int32_t>(std::llround(value * std::pow(10.0, precision)));
  const auto exponent = static_cast<uint32_t>(-precision) & 0xFF;
  return exponent << 24 | (static_cast<uint32_t>(mantissa) & 0x00FFFFFF);
}

// Expects a value that suits the object's encoding. A single-number metric with an empty `numbers`
// makes at(0) throw.
std::vector<Attribute> observationAttributes(const MetricObject& object, const ObservedValue& value,
                                             const WallTime& stamp) {
  MderWriter w;
  switch (object.encoding) {
    case ValueEncoding::BasicSfloat:
      w.u16(sfloatWord(value.numbers.at(0), object.precision));
      break;
    case ValueEncoding::SimpleFloat:
      w.u32(floatWord(value.numbers.at(0), object.precision));
      break;
    case ValueEncoding::CompoundBasic:
      // The count comes from the value, while the value map counts physioIds, so the two must be
      // equal for a fixed-format report to be readable.
      w.list(static_cast<uint32_t>(value.numbers.size()), [&] {
        for (double number : value.numbers) w.u16(sfloatWord(number, object.precision));
      });
      break;
    case ValueEncoding::EnumOid:
      w.u16(value.enumCode);
      break;
  }
  const std::array<uint8_t, 8> time = absoluteTimeBytes(stamp);
  return {{valueAttributeId(object), w.take()},
          {MDC_ATTR_TIME_STAMP_ABS, {time.begin(), time.end()}}};
}

}  // namespace agent_sim
