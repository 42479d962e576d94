/*
 * Cuts a run of XML documents that arrive without framing back into single ones. Bytes gather in
 * pending_, and next cuts before the following declaration or, without one, tries to parse all
 * that is there. Callers repeat next until it returns empty, since one read can bring several
 * documents.
 */
#include "tools/phd_ctl/answer_stream.h"

#include <libxml/parser.h>

namespace {

constexpr char kDeclaration[] = "<?xml";

size_t firstNonSpace(const std::string& text) {
  const size_t found = text.find_first_not_of(" \t\r\n");
  return found == std::string::npos ? text.size() : found;
}

}  // namespace

bool isCompleteDocument(const std::string& text) {
  xmlDoc* document = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                   XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  const bool complete = document != nullptr && xmlDocGetRootElement(document) != nullptr;
  xmlFreeDoc(document);
  return complete;
}

std::optional<std::string> AnswerStream::next() {
  pending_.erase(0, firstNonSpace(pending_));
  if (pending_.empty()) return std::nullopt;
  // A declaration only starts a document: inside one, "<?xml" would be escaped text.
  const size_t following = pending_.find(kDeclaration, 1);
  std::string document;
  if (following != std::string::npos) {
    document = pending_.substr(0, following);
    pending_.erase(0, following);
  } else {
    // A failed parse is taken to mean that the rest is still to come, so pending_ is kept for the
    // next append.
    if (!isCompleteDocument(pending_)) return std::nullopt;
    document = std::move(pending_);
    // A moved-from string has no specified content, so it is emptied before more bytes are
    // appended.
    pending_.clear();
  }
  return document;
}

bool AnswerStream::hasPartial() const { return firstNonSpace(pending_) < pending_.size(); }
