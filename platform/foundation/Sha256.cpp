#include "platform/foundation/Sha256.h"

#include <openssl/evp.h>

#include <cstdio>

namespace foundation {

std::array<std::uint8_t, 32> sha256(std::string_view data) {
    std::array<std::uint8_t, 32> digest{};
    unsigned int length = 0;
    // OpenSSL's one-shot digest; it cannot fail for SHA-256 short of running out of memory,
    // when the digest stays all zeros.
    EVP_Digest(data.data(), data.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

std::string sha256Hex(std::string_view data) {
    auto digest = sha256(data);
    std::string hex;
    hex.reserve(64);
    char buf[3];
    for (auto b : digest) {
        std::snprintf(buf, sizeof buf, "%02x", b);
        hex += buf;
    }
    return hex;
}

} // namespace foundation
