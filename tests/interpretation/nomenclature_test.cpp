// Nomenclature tables: the symbols of the codes the manager acts on and stores, held against
// numbers kept here; the size and order of each table; and the lookups' edge cases (first and
// last rows, missing codes, the dimensionless units, codes shared between tables, texts kept
// as they have always been printed).
#include "src/interpretation/nomenclature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

namespace {

struct Row {
  uint32_t code;
  const char* text;
};

// Codes the decoders, services and senders test for or send, and the device specializations
// that name the Agent_Info rows and measurement tables: the symbol each one logs and stores.
constexpr Row kCodesActedOn[] = {
    // Object classes of scanners and PM-stores.
    {16, "MDC_MOC_SCAN"},
    {17, "MDC_MOC_SCAN_CFG"},
    {18, "MDC_MOC_SCAN_CFG_EPI"},
    {19, "MDC_MOC_SCAN_CFG_PERI"},
    {61, "MDC_MOC_VMO_PMSTORE"},
    // Attributes of configurations, MDS GET results, scan reports, services and segments.
    {2344, "MDC_ATTR_ID_MODEL"},
    {2347, "MDC_ATTR_ID_PHYSIO"},
    {2349, "MDC_ATTR_ID_PROD_SPECN"},
    {2351, "MDC_ATTR_ID_TYPE"},
    {2369, "MDC_ATTR_METRIC_STORE_CAPAC_CNT"},
    {2371, "MDC_ATTR_METRIC_STORE_SAMPLE_ALG"},
    {2372, "MDC_ATTR_METRIC_STORE_USAGE_CNT"},
    {2379, "MDC_ATTR_NU_CMPD_VAL_OBS"},
    {2384, "MDC_ATTR_NU_VAL_OBS"},
    {2385, "MDC_ATTR_NUM_SEG"},
    {2387, "MDC_ATTR_OP_STAT"},
    {2427, "MDC_ATTR_SEG_USAGE_CNT"},
    {2436, "MDC_ATTR_SYS_ID"},
    {2439, "MDC_ATTR_TIME_ABS"},
    {2442, "MDC_ATTR_TIME_END_SEG"},
    {2445, "MDC_ATTR_TIME_PD_SAMP"},
    {2448, "MDC_ATTR_TIME_STAMP_ABS"},
    {2450, "MDC_ATTR_TIME_START_SEG"},
    {2454, "MDC_ATTR_UNIT_CODE"},
    {2628, "MDC_ATTR_DEV_CONFIG_ID"},
    {2633, "MDC_ATTR_ENUM_OBS_VAL_SIMP_OID"},
    {2635, "MDC_ATTR_REG_CERT_DATA_LIST"},
    {2636, "MDC_ATTR_NU_VAL_OBS_BASIC"},
    {2637, "MDC_ATTR_PM_STORE_CAPAB"},
    {2638, "MDC_ATTR_PM_SEG_MAP"},
    {2639, "MDC_ATTR_PM_SEG_PERSON_ID"},
    {2643, "MDC_ATTR_SCAN_HANDLE_ATTR_VAL_MAP"},
    {2645, "MDC_ATTR_ATTRIBUTE_VAL_MAP"},
    {2646, "MDC_ATTR_NU_VAL_OBS_SIMP"},
    {2647, "MDC_ATTR_PM_STORE_LABEL_STRING"},
    {2648, "MDC_ATTR_PM_SEG_LABEL_STRING"},
    {2649, "MDC_ATTR_TIME_PD_MSMT_ACTIVE"},
    {2650, "MDC_ATTR_SYS_TYPE_SPEC_LIST"},
    {2657, "MDC_ATTR_SUPPLEMENTAL_TYPES"},
    {2659, "MDC_ATTR_CLEAR_TIMEOUT"},
    {2660, "MDC_ATTR_TRANSFER_TIMEOUT"},
    {2661, "MDC_ATTR_ENUM_OBS_VAL_SIMP_BIT_STR"},
    {2662, "MDC_ATTR_ENUM_OBS_VAL_BASIC_BIT_STR"},
    {2676, "MDC_ATTR_NU_CMPD_VAL_OBS_SIMP"},
    {2677, "MDC_ATTR_NU_CMPD_VAL_OBS_BASIC"},
    {2678, "MDC_ATTR_ID_PHYSIO_LIST"},
    // Action types the senders use and action results are told apart by.
    {3084, "MDC_ACT_SEG_CLR"},
    {3085, "MDC_ACT_SEG_GET_INFO"},
    {3095, "MDC_ACT_SET_TIME"},
    {3100, "MDC_ACT_SEG_TRIG_XFER"},
    // Event types: the configuration, segment data and every scan report form.
    {3356, "MDC_NOTI_CONFIG"},
    {3357, "MDC_NOTI_SCAN_REPORT_FIXED"},
    {3358, "MDC_NOTI_SCAN_REPORT_VAR"},
    {3359, "MDC_NOTI_SCAN_REPORT_MP_FIXED"},
    {3360, "MDC_NOTI_SCAN_REPORT_MP_VAR"},
    {3361, "MDC_NOTI_SEGMENT_DATA"},
    {3362, "MDC_NOTI_UNBUF_SCAN_REPORT_VAR"},
    {3363, "MDC_NOTI_UNBUF_SCAN_REPORT_FIXED"},
    {3364, "MDC_NOTI_UNBUF_SCAN_REPORT_GROUPED"},
    {3365, "MDC_NOTI_UNBUF_SCAN_REPORT_MP_VAR"},
    {3366, "MDC_NOTI_UNBUF_SCAN_REPORT_MP_FIXED"},
    {3367, "MDC_NOTI_UNBUF_SCAN_REPORT_MP_GROUPED"},
    {3368, "MDC_NOTI_BUF_SCAN_REPORT_VAR"},
    {3369, "MDC_NOTI_BUF_SCAN_REPORT_FIXED"},
    {3370, "MDC_NOTI_BUF_SCAN_REPORT_GROUPED"},
    {3371, "MDC_NOTI_BUF_SCAN_REPORT_MP_VAR"},
    {3372, "MDC_NOTI_BUF_SCAN_REPORT_MP_FIXED"},
    {3373, "MDC_NOTI_BUF_SCAN_REPORT_MP_GROUPED"},
    // Device specializations.
    {4100, "MDC_DEV_SPEC_PROFILE_PULS_OXIM"},
    {4103, "MDC_DEV_SPEC_PROFILE_BP"},
    {4104, "MDC_DEV_SPEC_PROFILE_TEMP"},
    {4111, "MDC_DEV_SPEC_PROFILE_SCALE"},
    {4112, "MDC_DEV_SPEC_PROFILE_GLUCOSE"},
    {4113, "MDC_DEV_SPEC_PROFILE_PR_HR"},
    {4137, "MDC_DEV_SPEC_PROFILE_HF_CARDIO"},
    {4138, "MDC_DEV_SPEC_PROFILE_HF_STRENGTH"},
    {4167, "MDC_DEV_SPEC_PROFILE_AI_ACTIVITY_HUB"},
    {4168, "MDC_DEV_SPEC_PROFILE_AI_MED_MINDER"},
};

TEST(NomenclatureSymbols, CodesTheManagerActsOnAndStores) {
  for (const Row& row : kCodesActedOn) {
    SCOPED_TRACE("code " + std::to_string(row.code));
    EXPECT_STREQ(getMdcSymbol(row.code), row.text);
  }
}

TEST(NomenclatureTables, RowCountsAndOrder) {
  EXPECT_EQ(descriptionTable().size(), 257u);
  EXPECT_EQ(symbolTable().size(), 266u);
  EXPECT_EQ(unitTable().size(), 38u);
  for (auto table : {descriptionTable(), symbolTable(), unitTable()}) {
    for (size_t i = 1; i < table.size(); ++i) {
      EXPECT_LT(table[i - 1].code, table[i].code) << "at row " << i;
    }
  }
}

struct LookupCase {
  uint32_t code;
  const char* description;
  const char* symbol;
  const char* unit;
};

// The three tables are independent: a code may have a row in one and none in another.
constexpr LookupCase kLookupCases[] = {
    {0, "", "", ""},                                  // unit 0: empty, not "String Not Found"
    {512, "", "MDC_DIM_DIMLESS", ""},                 // dimensionless unit: empty text
    {57676, "Body Fat", "MDC_BODY_FAT", "String Not Found"},
    {57673, "", "", "String Not Found"},              // between rows of every table
    {4, "AI Type Sensor CO", "MDC_MOC_VMO_METRIC", "String Not Found"},  // a row in two tables
    {3968, "AI Type Location Stairs", "", "J"},
    {3, "AI Type Sensor Smoke", "", "String Not Found"},
    {0x10000003, "", "MDC_INT_ATTR_NOMENCLATURE_VERSION", "String Not Found"},
    {0x10000007, "", "", "String Not Found"},         // just past the last symbol key
    {0x00010003, "", "", "String Not Found"},         // the high half is not ignored
    {2, "AI Type Sensor Pers", "MDC_PART_SCADA", "String Not Found"},
    {129, "", "MDC_PART_PHD_HF", "String Not Found"},
    {19508, "Pulse Oximeter O2 Sat. SPECAPP", "MDC_MODALITY_FAST", "String Not Found"},
    {19517, "", "MDC_MODALITY_FAST", "String Not Found"},
    {1302, "H&F Movement ", "", "String Not Found"},  // trailing blank kept
    {6816, "", "", "rpm"},                            // last unit row
    {61680, "", "MDC_ATTR_NU_VAL_OBS_STRING", "String Not Found"},
    {0xFFFFFFFF, "", "", "String Not Found"},
    {1, "AI Type Sensor Fall", "", "String Not Found"},  // first description row
    {57680, "Ration Mass Body Len SQ", "MDC_RATIO_MASS_BODY_LEN_SQ", "String Not Found"},  // last description row
    {0x10000006, "", "MDC_INT_ATTR_DATA_REQ_MODE_CAPAB", "String Not Found"},  // last symbol row
    {544, "", "MDC_DIM_PERCENT", "%"},                // first unit row with a text
    {1731, "", "MDC_DIM_KILO_G", "kg"},
    {2720, "", "MDC_DIM_BEAT_PER_MIN", "bpm"},
    {3872, "", "MDC_DIM_MMHG", "mmHg"},
    {112, "H&F Inclide", "", "String Not Found"},      // texts kept as they have always been printed
    {121, "H&F Cak. Ingested Carb", "", "String Not Found"},
};

TEST(NomenclatureLookups, TablesAnswerIndependently) {
  for (const LookupCase& c : kLookupCases) {
    SCOPED_TRACE("code " + std::to_string(c.code));
    EXPECT_STREQ(getTypeDescription(c.code), c.description);
    EXPECT_STREQ(getMdcSymbol(c.code), c.symbol);
    EXPECT_STREQ(getUnitText(c.code), c.unit);
  }
}

TEST(NomenclatureLookups, DegreeSignIsUtf8) {
  const char* kelvin = getUnitText(4384);
  ASSERT_EQ(std::strlen(kelvin), 3u);
  EXPECT_EQ(static_cast<unsigned char>(kelvin[0]), 0xC2);
  EXPECT_EQ(static_cast<unsigned char>(kelvin[1]), 0xB0);
  EXPECT_EQ(static_cast<unsigned char>(kelvin[2]), 0x4B);
  EXPECT_EQ(std::string(getUnitText(6048)), "\xC2\xB0" "C");
  EXPECT_EQ(std::string(getUnitText(4416)), "\xC2\xB0" "F");
}

}  // namespace
