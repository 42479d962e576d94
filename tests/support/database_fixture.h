// A real database file in a fresh temporary directory, and agents to register in it.
#pragma once

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "src/model/agent_slot.h"
#include "src/persistence/database.h"
#include "src/persistence/sqlite_connection.h"
#include "support/query_text.h"

class DatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/phd-db-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory_ = pattern;
    path_ = directory_ + "/" + DATABASE_FILE;
    ASSERT_EQ(InitDatabaseAt(path_), 0);
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  // An associated agent with the identity of a weighing scale.
  static void describeScale(AgentSlot& slot, const char* manufacturer = "TheCompany") {
    slot.mds.deviceSpecialization = 4111;  // MDC_DEV_SPEC_PROFILE_SCALE
    slot.mds.oui = 0x887766;
    slot.mds.deviceId = 0x5544332211ULL;
    slot.mds.manufacturer = manufacturer;
    slot.mds.modelNumber = "TheScaleABC";
    slot.mds.serialNumber = "DE124567";
    slot.associated = 1;
    slot.registered = 0;
    slot.serialNum = -1;
  }

  std::string directory_;
  std::string path_;
};
