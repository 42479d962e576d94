// The ls_result text: built from the registry, built again once the registry changed, and never
// the list of a database no longer open.
#include <gtest/gtest.h>

#include "src/command/agent_list.h"
#include "src/persistence/agent_registry.h"
#include "support/database_fixture.h"

namespace {

using AgentListTest = DatabaseTest;

// With no agents the root element closes itself, instead of being an opening and a closing tag.
constexpr char kEmptyList[] = "<?xml version=\"1.0\"?>\n<ls_result/>\n";

TEST_F(AgentListTest, TextsFromAgentsAreEscaped) {
  AgentSlot slot;
  describeScale(slot, "O'Brien & Sons <Ltd>");
  // The quote must survive storage as plain data. XML text needs no escape for it, so the model
  // comes back unchanged.
  slot.mds.modelNumber = "x'); DROP TABLE Agent_Info; --";
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  const std::optional<std::string> ls = GetLsString();
  ASSERT_TRUE(ls.has_value());
  EXPECT_EQ(*ls,
            "<?xml version=\"1.0\"?>\n<ls_result><Agent><AgentIndex>1</AgentIndex><DeviceSpecialization>"
            "MDC_DEV_SPEC_PROFILE_SCALE</DeviceSpecialization><Manufacturer>O'Brien &amp; Sons &lt;Ltd&gt;"
            "</Manufacturer><Model>x'); DROP TABLE Agent_Info; --</Model><IsActive>1</IsActive></Agent></ls_result>\n");
}

TEST_F(AgentListTest, LsTextOfAnEmptyRegistryAndAfterRemoval) {
  ASSERT_EQ(UpdateLsString(), 0);
  EXPECT_EQ(GetLsString().value_or(""), kEmptyList);
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  // No UpdateLsString call follows: GetLsString has to notice the removal and rebuild the text by
  // itself.
  RemoveAgent(1);
  EXPECT_EQ(GetLsString().value_or(""), kEmptyList);
}

TEST_F(AgentListTest, EveryChangeOfTheRegistryShowsInTheNextText) {
  AgentSlot slot;
  describeScale(slot);
  const std::string row =
      "<Agent><AgentIndex>1</AgentIndex><DeviceSpecialization>MDC_DEV_SPEC_PROFILE_SCALE</DeviceSpecialization>"
      "<Manufacturer>TheCompany</Manufacturer><Model>TheScaleABC</Model><IsActive>";
  // Varies just the IsActive value, so each comparison below also proves that the index and the
  // other fields stayed the same.
  const auto listOf = [&](const char* active) {
    return "<?xml version=\"1.0\"?>\n<ls_result>" + row + active + "</IsActive></Agent></ls_result>\n";
  };
  EXPECT_EQ(GetLsString().value_or(""), kEmptyList);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  EXPECT_EQ(GetLsString().value_or(""), listOf("1"));
  // Disassociation keeps the row and only turns its flag to 0.
  ASSERT_EQ(UpdateAgentDisassociated(1), 0);
  EXPECT_EQ(GetLsString().value_or(""), listOf("0"));
  // Registering the same scale again revives row 1 instead of adding a second agent.
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  EXPECT_EQ(GetLsString().value_or(""), listOf("1"));

  // A database of its own: its list, not the last one's.
  ASSERT_EQ(InitDatabaseAt(directory_ + "/other.db"), 0);
  EXPECT_EQ(GetLsString().value_or(""), kEmptyList);
}

// A registry that cannot be read: nothing to answer for this database, not the last one's list.
TEST_F(AgentListTest, AListThatCannotBeBuiltIsNotAnswered) {
  AgentSlot slot;
  describeScale(slot);
  ASSERT_EQ(RegisterAgent(slot, 0), 0);
  // Makes sure a good text has been built first; without it, a stale answer could not show up
  // below.
  ASSERT_TRUE(GetLsString().has_value());

  const std::string foreign = directory_ + "/foreign.db";
  ASSERT_EQ(InitDatabaseAt(foreign), 0);
  // The table is replaced after the database is opened. It still exists but lacks the columns the
  // list needs, so reading it fails.
  ASSERT_EQ(executeStatement("DROP TABLE Agent_Info"), SQLITE_OK);
  ASSERT_EQ(executeStatement("CREATE TABLE Agent_Info (serialNum INTEGER)"), SQLITE_OK);
  // Capturing has to start before the call, because both messages are printed while it runs.
  testing::internal::CaptureStderr();
  EXPECT_FALSE(GetLsString().has_value());
  const std::string printed = testing::internal::GetCapturedStderr();
  // rfind with position 0 matches only at the very start, and the error detail after the prefix is
  // left open.
  EXPECT_EQ(printed.rfind("\nFailed to read Agent Info table to fill in LS command result with error ", 0), 0u)
      << printed;
  EXPECT_NE(printed.find("\nUpdating LS string failed\n"), std::string::npos) << printed;
}

}  // namespace
