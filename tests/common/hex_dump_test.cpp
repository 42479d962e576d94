// A log entry: its header and hex dump written as one piece, the dump as dumpHex writes it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "src/common/hex_dump.h"

namespace {

TEST(HexDumpEntry, TheHeaderComesDirectlyBeforeTheDumpAsDumpHexWritesIt) {
  const std::vector<uint8_t> bytes = {0xE7, 0x00, 0x0A, 0xFF};
  testing::internal::CaptureStdout();
  dumpHex("title:", bytes.data(), bytes.size());
  const std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_EQ(dump, "\ntitle:\ne7\t00\t0a\tff\t\n\n");

  testing::internal::CaptureStdout();
  dumpHexEntry("\nReceived APDU from Agent ID 3\n", "title:", bytes.data(), bytes.size());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "\nReceived APDU from Agent ID 3\n" + dump);
}

}  // namespace
