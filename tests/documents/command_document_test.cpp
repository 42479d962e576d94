// Taking command lines out of command documents, including documents that try to make the
// parser expand or load entities.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "src/documents/documents.h"

namespace {

using namespace std::string_literals;

// Feeds byte strings to ParseCommandDocument and compares the return code, the command line and
// the exact console text. parse() gathers these in a Parsed, and the tests go from accepted
// documents through refused ones to documents that declare entities. Accepted input gives 0 and an
// echo on standard output; refused input gives -3, an empty command and a message on standard
// error. The entity tests accept either code where only the absence of the entity's text matters.
struct Parsed {
  int32_t code;
  std::string command;
  std::string out;
  std::string err;
};

Parsed parse(const std::string& bytes) {
  Parsed parsed{};
  // Preset so that a call which leaves the command untouched shows up: refused and empty documents
  // must both clear it.
  parsed.command = "left over";
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  parsed.code = ParseCommandDocument(reinterpret_cast<const uint8_t*>(bytes.data()),
                                     static_cast<int32_t>(bytes.size()), parsed.command);
  parsed.out = testing::internal::GetCapturedStdout();
  parsed.err = testing::internal::GetCapturedStderr();
  return parsed;
}

// Compared as a whole, so one extra line from the XML library fails the test. A wrong root or an
// overlong line has its own text instead.
const std::string kUnparsed = "\nerror: could not parse command string \n\nempty document\n";

TEST(ParseCommandDocument, TakesTheCommandLine) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string command;
  };
  // The case with a zero byte uses the s suffix, which keeps the bytes after the zero; a plain
  // literal would be cut there and test nothing.
  const Case cases[] = {
      {"bare element", "<command>ls</command>", "ls"},
      {"declaration", "<?xml version=\"1.0\"?>\n<command>ls</command>\n", "ls"},
      {"declaration with encoding", "<?xml version=\"1.0\" encoding=\"UTF-8\"?><command>getservices 2</command>",
       "getservices 2"},
      {"blanks as character references", "<command>cat&#32;-h&#x20;3 10</command>", "cat -h 3 10"},
      {"predefined entities", "<command>a &amp; b &lt;c&gt; &quot;&apos;</command>", "a & b <c> \"'"},
      {"blanks kept for the word splitter", "<command>  ls  </command>", "  ls  "},
      {"line end inside the element is part of the line", "<command>ls\n</command>", "ls\n"},
      {"CDATA is text", "<command><![CDATA[rm 3]]></command>", "rm 3"},
      {"only the root's own text", "<command>at -l<x>rm 1</x></command>", "at -l"},
      {"ends at a zero byte", "<command>ls</command>\0trailing junk"s, "ls"},
      {"Latin-1 declared", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><command>\xB0</command>", "\xC2\xB0"},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.bytes);
    EXPECT_EQ(parsed.code, 0) << c.what;
    EXPECT_EQ(parsed.command, c.command) << c.what;
    // The echo adds its own line end, so the command "ls\n" prints two.
    EXPECT_EQ(parsed.out, "command: " + c.command + "\n") << c.what;
    EXPECT_EQ(parsed.err, "") << c.what;
  }
}

TEST(ParseCommandDocument, AcceptsAnEmptyCommandAsAnEmptyLine) {
  for (const char* bytes : {"<command/>", "<command></command>", "<?xml version=\"1.0\"?>\n<command/>\n"}) {
    const Parsed parsed = parse(bytes);
    EXPECT_EQ(parsed.code, 0) << bytes;
    EXPECT_EQ(parsed.command, "") << bytes;
    // An element without text is still accepted with code 0; only the echo and the notice on
    // standard error tell it from a command with text.
    EXPECT_EQ(parsed.out, "command: (null)\n") << bytes;
    EXPECT_EQ(parsed.err, "\nNULL Command string\n") << bytes;
  }
}

// Everything that is not a command document is -3 with only our messages: libxml2 prints
// nothing of its own.
TEST(ParseCommandDocument, RefusesWhatIsNotACommandDocument) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string err;
  };
  // A zero byte ends the input here as well, but before the root is closed, so what is left is no
  // complete document. After a closed root it does no harm, as the accepted cases show.
  const Case cases[] = {
      {"wrong root", "<ls_result>ls</ls_result>", "\nDocument contains wrong root node\n"},
      {"names are case-sensitive", "<Command>ls</Command>", "\nDocument contains wrong root node\n"},
      {"text after the root", "<command>ls</command>ls", kUnparsed},
      {"second root", "<command>ls</command><command>rm 1</command>", kUnparsed},
      {"zero byte inside the element", "<command>l\0s</command>"s, kUnparsed},
      {"zero byte first", "\0<command>ls</command>"s, kUnparsed},
      {"no bytes", "", kUnparsed},
      {"plain text", "ls", kUnparsed},
      {"unclosed", "<command>ls", kUnparsed},
      {"undefined entity", "<command>&nothing;</command>", kUnparsed},
      {"invalid UTF-8", "<command>\xFF\xFE</command>", kUnparsed},
      {"binary", "\xE7\x00\x00\x2C\x00\x2A\x50\x79"s, kUnparsed},
  };
  for (const Case& c : cases) {
    const Parsed parsed = parse(c.bytes);
    EXPECT_EQ(parsed.code, -3) << c.what;
    EXPECT_EQ(parsed.command, "") << c.what;
    EXPECT_EQ(parsed.err, c.err) << c.what;
    EXPECT_EQ(parsed.out, "") << c.what;
  }
  std::string command = "left over";
  testing::internal::CaptureStderr();
  // A null pointer is refused even with a positive length, so the length alone must not lead to a
  // read.
  EXPECT_EQ(ParseCommandDocument(nullptr, 10, command), -3);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), kUnparsed);
  EXPECT_EQ(command, "");
}

TEST(ParseCommandDocument, RefusesALineLongerThanTheWordBuffer) {
  // Latin-1 bytes double in UTF-8, so a document within the size limit can carry too long a line.
  const std::string line(COMMAND_TEXT_MAX / 2 + 1, '\xE9');
  const Parsed parsed = parse("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><command>" + line + "</command>");
  EXPECT_EQ(parsed.code, -3);
  EXPECT_EQ(parsed.command, "");
  // Only the first message appears, without "empty document", because the XML itself parsed and
  // the length check refused it.
  EXPECT_EQ(parsed.err, "\nerror: could not parse command string \n");
}

// A file the documents below try to read; its text must never reach the command line.
class EntitySafetyTest : public testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/documents_entity_XXXXXX";
    // mkdtemp writes the chosen name into its argument, so the pattern must be a writable array
    // and is copied only afterwards.
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    directory = pattern;
    // The unnamed stream closes at the end of the statement, so the text is on disk before a
    // parser could open the file.
    std::ofstream(directory + "/secret.txt") << "rm 1";
    std::ofstream(directory + "/entities.dtd") << "<!ENTITY x \"rm 1\">";
  }
  void TearDown() override {
    // rmdir removes only an empty directory, so both files go first.
    std::remove((directory + "/secret.txt").c_str());
    std::remove((directory + "/entities.dtd").c_str());
    ::rmdir(directory.c_str());
  }
  std::string directory;
};

TEST_F(EntitySafetyTest, DeclaredEntitiesAreNeitherExpandedNorLoaded) {
  // The directory starts with a slash, which gives the three slashes of a local file URL.
  const std::string url = "file://" + directory;
  // In order: an internal entity, two external files, an external DTD, a DTD pulled in by a
  // parameter entity, and a network address on this machine.
  const std::string documents[] = {
      "<!DOCTYPE command [<!ENTITY x \"rm 1\">]><command>&x;</command>",
      "<!DOCTYPE command [<!ENTITY x SYSTEM \"" + url + "/secret.txt\">]><command>&x;</command>",
      "<!DOCTYPE command [<!ENTITY x SYSTEM \"file:///etc/passwd\">]><command>&x;</command>",
      "<!DOCTYPE command SYSTEM \"" + url + "/entities.dtd\"><command>&x;</command>",
      "<!DOCTYPE command [<!ENTITY % p SYSTEM \"" + url + "/entities.dtd\"> %p;]><command>&x;</command>",
      "<!DOCTYPE command [<!ENTITY x SYSTEM \"http://127.0.0.1:1/x\">]><command>&x;</command>",
  };
  for (const std::string& document : documents) {
    const Parsed parsed = parse(document);
    EXPECT_EQ(parsed.command.find("rm"), std::string::npos) << document;
    // Looks for the account name expected in /etc/passwd, while "rm" marks the text of the two
    // prepared files and of the internal entity.
    EXPECT_EQ(parsed.command.find("root"), std::string::npos) << document;
    EXPECT_EQ(parsed.out.find("rm 1"), std::string::npos) << document;
    EXPECT_EQ(parsed.out.find("root:"), std::string::npos) << document;
    // Dropping the reference and refusing the document are both acceptable; the checks above
    // decide whether any entity text got through.
    EXPECT_TRUE(parsed.code == 0 || parsed.code == -3) << document;
    // Only our own messages reach the console.
    EXPECT_TRUE(parsed.err == "" || parsed.err == "\nNULL Command string\n" || parsed.err == kUnparsed)
        << document << ": " << parsed.err;
  }
}

TEST(EntitySafety, TextAroundAnUnexpandedEntityStays) {
  const Parsed parsed = parse("<!DOCTYPE command [<!ENTITY x \" 1\">]><command>rm&x; 2</command>");
  EXPECT_EQ(parsed.code, 0);
  // The reference vanishes and its neighbours join: "rm" and " 2" give "rm 2", where expansion
  // would give "rm 1 2".
  EXPECT_EQ(parsed.command, "rm 2");
}

TEST(EntitySafety, NestedEntitiesDoNotMultiply) {
  std::string dtd = "<!ENTITY a0 \"lollollollollollollollollollol\">";
  // Each level refers ten times to the one below, so a full expansion of a9 would hold 10^9 copies
  // of a0.
  for (int level = 1; level < 10; ++level) {
    std::string value;
    for (int copy = 0; copy < 10; ++copy) value += "&a" + std::to_string(level - 1) + ";";
    dtd += "<!ENTITY a" + std::to_string(level) + " \"" + value + "\">";
  }
  const Parsed parsed = parse("<!DOCTYPE command [" + dtd + "]><command>&a9;</command>");
  EXPECT_TRUE(parsed.code == 0 || parsed.code == -3);
  EXPECT_EQ(parsed.command, "");
}

}  // namespace
