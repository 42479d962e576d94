// Splitting the command connection's byte stream into documents: however the bytes are cut into
// receives, the same documents come out, each whole and in order.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "src/documents/document_stream.h"

namespace {

// The documents of `bytes` delivered in pieces of `piece` bytes (0: all at once), and what is
// left waiting. With `takeSettled`, the settled bytes of an incomplete document are taken out
// after each piece (and put before the rest of it again), and `held` gets the most bytes of an
// incomplete document the stream held.
std::vector<std::string> split(const std::string& bytes, size_t piece, size_t* waiting = nullptr,
                               bool takeSettled = false, size_t* held = nullptr) {
  DocumentStream stream;
  std::vector<std::string> documents;
  std::string taken;
  const size_t step = piece == 0 ? bytes.size() : piece;
  for (size_t at = 0; at < bytes.size(); at += step) {
    const std::string part = bytes.substr(at, step);
    stream.append(reinterpret_cast<const uint8_t*>(part.data()), part.size());
    for (auto document = stream.next(); document; document = stream.next()) {
      documents.push_back(taken + *document);
      taken.clear();
    }
    if (takeSettled) {
      const std::string_view settled = stream.settledPartial();
      taken += settled;
      stream.dropPartial(settled.size());
      if (held != nullptr) *held = std::max(*held, stream.pendingBytes());
    }
  }
  if (waiting != nullptr) *waiting = stream.pendingBytes() + taken.size();
  return documents;
}

struct SplitCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> documents;
  size_t waiting;  // bytes of an incomplete document at the end
};

TEST(DocumentStream, TheSameDocumentsComeOutHoweverTheBytesAreCut) {
  const std::string ls = "<?xml version=\"1.0\"?>\n<command>ls</command>";
  const std::string cat = "<command>cat -h 1 0</command>";
  const std::vector<SplitCase> cases = {
      {"one document", ls, {ls}, 0},
      {"two in a row, with a line end between", ls + "\n" + cat, {ls, cat}, 0},
      {"an empty root element", "<command/>" + cat, {"<command/>", cat}, 0},
      {"a zero byte after each", cat + std::string(1, '\0') + cat + std::string(1, '\0'), {cat, cat}, 0},
      {"a zero byte inside ends the document there",
       std::string("<command>ls") + '\0' + cat,
       {std::string("<command>ls") + '\0', cat},
       0},
      {"markup that looks like tags inside comments, CDATA, quotes and a DOCTYPE",
       "<!DOCTYPE command [<!ENTITY e \"x>\">]><!-- </command> --><command a='>' b=\"/>\"><![CDATA[</command>]]>ls"
       "</command>",
       {"<!DOCTYPE command [<!ENTITY e \"x>\">]><!-- </command> --><command a='>' b=\"/>\"><![CDATA[</command>]]>ls"
        "</command>"},
       0},
      {"nested elements close the root only at its own end tag", "<command><a><b/></a>ls</command>" + cat,
       {"<command><a><b/></a>ls</command>", cat}, 0},
      {"another root is a document too (the dispatcher refuses it)", "<wrong>ls</wrong>" + cat,
       {"<wrong>ls</wrong>", cat}, 0},
      {"a stray end tag ends a broken document", "</command>" + cat, {"</command>", cat}, 0},
      {"an unfinished document waits", cat + "<command>ls", {cat}, 11},
      {"an XML declaration ends an unfinished document before it", "<command>ls" + ls,
       {"<command>ls", ls}, 0},
      {"a byte order mark before the document", "\xEF\xBB\xBF" + cat, {"\xEF\xBB\xBF" + cat}, 0},
  };
  for (const SplitCase& c : cases) {
    for (size_t piece : std::initializer_list<size_t>{0, 1, 2, 3, 7}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(piece));
      size_t waiting = 0;
      EXPECT_EQ(split(c.bytes, piece, &waiting), c.documents);
      EXPECT_EQ(waiting, c.waiting);
      // The same when a reader takes the settled bytes of each document as they arrive.
      EXPECT_EQ(split(c.bytes, piece, &waiting, true), c.documents);
      EXPECT_EQ(waiting, c.waiting);
    }
  }
}

// A long document read as it settles: the stream holds no more of it than an unfinished piece
// of markup and what arrived last, however long the document is.
TEST(DocumentStream, ALongDocumentTakenAsItSettlesIsNotHeldWhole) {
  std::string document = "<?xml version=\"1.0\"?>\n<cat_result><AgentIndex>1</AgentIndex>";
  while (document.size() < 100000) document += "<Measurement_Report a=\"x > y\"><!-- > --><v>1</v></Measurement_Report>";
  document += "</cat_result>";
  for (size_t piece : std::initializer_list<size_t>{1, 5, 64, 4096}) {
    SCOPED_TRACE(piece);
    size_t held = 0;
    EXPECT_EQ(split(document + "\n" + document, piece, nullptr, true, &held),
              (std::vector<std::string>{document, document}));
    EXPECT_LE(held, piece + 40);
  }
}

TEST(DocumentStream, TextThatCannotBeginADocumentIsHandedOnAsItArrived) {
  // As before, a receive of something that is not XML is one (refused) document.
  EXPECT_EQ(split("ls", 0), std::vector<std::string>{"ls"});
  EXPECT_EQ(split(std::string("junk") + '\0' + "<command>ls</command>", 0),
            (std::vector<std::string>{std::string("junk") + '\0', "<command>ls</command>"}));
}

}  // namespace
