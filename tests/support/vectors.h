// The example APDUs of tests/vectors/examples.txt, by name: bytes that nobody on the team wrote.
#pragma once

#include <fstream>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "support/hex.h"

// Each entry is a "# name: description" line followed by one line of hex.
inline const std::map<std::string, std::vector<uint8_t>>& exampleVectors() {
  static const std::map<std::string, std::vector<uint8_t>> vectors = [] {
    std::map<std::string, std::vector<uint8_t>> loaded;
    std::ifstream file(PHD_VECTORS_FILE);
    std::string line;
    std::string name;
    while (std::getline(file, line)) {
      if (line.rfind("# ", 0) == 0) {
        const size_t colon = line.find(':');
        name = colon == std::string::npos ? "" : line.substr(2, colon - 2);
      } else if (!line.empty() && line[0] != '#' && !name.empty()) {
        loaded[name] = fromHex(line);
        name.clear();
      }
    }
    return loaded;
  }();
  return vectors;
}

inline const std::vector<uint8_t>& exampleVector(const std::string& name) {
  const auto& vectors = exampleVectors();
  const auto found = vectors.find(name);
  if (found == vectors.end()) throw std::runtime_error("no example vector " + name);
  return found->second;
}
