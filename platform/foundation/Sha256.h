#pragma once
// SHA-256 of bytes (OpenSSL's libcrypto), for identifiers derived from machine data and
// for checking file contents.
//
// Thread: any; no state.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace foundation {

std::array<std::uint8_t, 32> sha256(std::string_view data);
std::string sha256Hex(std::string_view data);

} // namespace foundation
