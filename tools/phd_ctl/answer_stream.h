// Answers on the command connection have no framing: one document follows another. The stream
// collects what arrives and hands out each document once it is complete.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

class AnswerStream {
 public:
  void append(const char* bytes, size_t size) { pending_.append(bytes, size); }

  // The next complete document, if one has arrived: either everything before the next XML
  // declaration, or all that has arrived once it parses as a whole document.
  std::optional<std::string> next();

  // Bytes received that do not (yet) form a document, white space aside.
  bool hasPartial() const;

 private:
  std::string pending_;
};

// The text is a well-formed XML document.
bool isCompleteDocument(const std::string& text);
