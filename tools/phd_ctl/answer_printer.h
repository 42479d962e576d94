// Result documents written for people: tables of agents and measurements, lists of services
// and segments, messages as lines.
#pragma once

#include <string>

struct PrintedAnswer {
  std::string out;     // for standard output
  std::string err;     // for standard error
  bool error = false;  // the manager refused or failed the command
};

// The readable form of one result document; a document this program does not know (or that
// does not parse) is passed on as it came.
PrintedAnswer formatAnswer(const std::string& document);
