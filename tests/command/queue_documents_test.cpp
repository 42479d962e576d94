// The command queue table: entries, their state, the documents that run them, the list.
#include <gtest/gtest.h>

#include "support/database_fixture.h"
#include "src/command/queue_documents.h"
#include "src/persistence/command_queue.h"

namespace {

using CommandQueueTest = DatabaseTest;

TEST_F(CommandQueueTest, EntriesFromInsertToDone) {
  // The return value is the entry's index, counted from 1, and is what the other queue functions
  // take. Errors are negative, such as -11 for a null command line.
  EXPECT_EQ(InsertQueueEntry(1000, "getmds 3"), 1);
  EXPECT_EQ(InsertQueueEntry(2000, "ls"), 2);
  EXPECT_EQ(InsertQueueEntry(2000, nullptr), -11);
  EXPECT_EQ(GetQueueEntryActive(1), 1);
  EXPECT_EQ(MarkQueueEntryDone(1), 0);
  EXPECT_EQ(GetQueueEntryActive(1), 0);
  testing::internal::CaptureStderr();
  // A missing entry reads as inactive, the same value as one that is done; the message on standard
  // error tells the two apart.
  EXPECT_EQ(GetQueueEntryActive(7), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "\nNo match exists. cols = 0\n");

  std::string list;
  // A done entry stays in the list with IsActive 0 until it is deleted or the queue is cleared.
  ASSERT_EQ(ListQueue(list), 0);
  EXPECT_EQ(list,
            "<?xml version=\"1.0\"?>\n<command_queue_list_result>"
            "<Command_List_Entry><Command_Index>1</Command_Index><IsActive>0</IsActive>"
            "<Time_of_Execution>1000</Time_of_Execution><Queued_Command>getmds 3</Queued_Command></Command_List_Entry>"
            "<Command_List_Entry><Command_Index>2</Command_Index><IsActive>1</IsActive>"
            "<Time_of_Execution>2000</Time_of_Execution><Queued_Command>ls</Queued_Command></Command_List_Entry>"
            "</command_queue_list_result>\n");

  EXPECT_EQ(DeleteQueueEntry(2), 0);
  EXPECT_EQ(DeleteQueueEntry(99), 0) << "removing a missing entry succeeds";
  EXPECT_EQ(GetQueueEntryActive(2), 0);
  EXPECT_EQ(ClearQueue(), 0);
  ASSERT_EQ(ListQueue(list), 0);
  EXPECT_EQ(list, "<?xml version=\"1.0\"?>\n<command_queue_list_result/>\n");
}

TEST_F(CommandQueueTest, QueuedLineIsRunAsAnEscapedCommandDocument) {
  // The characters &, < and > are markup in XML, so the line has to come out escaped or the
  // document would not parse when the command is run.
  const int64_t index = InsertQueueEntry(1, "rm 3 & <4>");
  std::string document;
  ASSERT_EQ(GetQueuedCommandDocument(index, document), 0);
  EXPECT_EQ(document, "<?xml version=\"1.0\"?>\n<command>rm 3 &amp; &lt;4&gt;</command>\n");
  // No entry has this index, so there is no document to build and the result is -9.
  EXPECT_EQ(GetQueuedCommandDocument(index + 1, document), -9);
}

TEST_F(CommandQueueTest, RestartEmptiesTheQueue) {
  InsertQueueEntry(1, "ls");
  // Initialising again on the same file stands for a restart of the manager. The entry inserted
  // before it must be gone, and its index is given out anew.
  ASSERT_EQ(InitDatabaseAt(path_), 0);
  std::string list;
  ASSERT_EQ(ListQueue(list), 0);
  EXPECT_EQ(list, "<?xml version=\"1.0\"?>\n<command_queue_list_result/>\n");
  EXPECT_EQ(InsertQueueEntry(1, "ls"), 1) << "indexes start again from 1";
}

}  // namespace
