// Reads the published test-vector files under testdata/ (used by the cipher
// tests only): each case is a group of "name hexbytes" lines, cases are
// separated by blank lines, and lines starting with '#' are comments.
#ifndef ORVANE_APPDB_TEST_VECTORS_H_
#define ORVANE_APPDB_TEST_VECTORS_H_

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace orvane::appdb::testing {

using Bytes = std::vector<uint8_t>;
using VectorCase = std::map<std::string, Bytes>;

inline Bytes FromHex(const std::string& hex) {
  Bytes out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    out.push_back(
        static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return out;
}

inline std::vector<VectorCase> LoadVectors(const std::string& file) {
  std::ifstream in(std::string(ORVANE_TEST_SRCDIR) + "/testdata/" + file);
  std::vector<VectorCase> cases;
  VectorCase current;
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#') continue;
    if (line.empty()) {
      if (!current.empty()) cases.push_back(std::move(current));
      current.clear();
      continue;
    }
    std::istringstream fields(line);
    std::string name, hex;
    fields >> name >> hex;
    current[name] = FromHex(hex);
  }
  if (!current.empty()) cases.push_back(std::move(current));
  return cases;
}

}  // namespace orvane::appdb::testing

#endif  // ORVANE_APPDB_TEST_VECTORS_H_
