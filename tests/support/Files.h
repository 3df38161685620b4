#pragma once
// Small file helpers for tests.

#include <fstream>
#include <sstream>
#include <string>

namespace testing_support {

inline std::string readWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

} // namespace testing_support
