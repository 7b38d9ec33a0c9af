// Hashes, message authentication and secure randomness (OpenSSL 3 EVP).
//
// Digests and MACs are returned as raw bytes in a std::string; use to_hex or
// base64url_encode (core/text.h) for their text forms. On the (practically
// impossible) failure of the crypto library they return an empty string, which
// never equals a real digest.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace fernhop {

inline constexpr std::size_t SHA256_BYTES = 32;

std::string sha256(std::string_view data);
std::string sha256_hex(std::string_view data);

// HMAC-SHA256 of `message` keyed with `key` (any length).
std::string hmac_sha256(std::string_view key, std::string_view message);
std::string hmac_sha256_hex(std::string_view key, std::string_view message);

// Fills `out` with `count` bytes from the system's cryptographic random
// source. False (and `out` empty) when the source fails.
bool secure_random_bytes(std::size_t count, std::string& out);
std::string secure_random_bytes(std::size_t count);  // empty on failure

// base64url text (no padding) of `byte_count` secure random bytes, e.g. 24
// bytes give 32 characters. Empty on failure.
std::string random_token(std::size_t byte_count);

// Compares in time that depends only on the lengths, never on where the texts
// first differ: for signatures, tokens and secrets.
bool constant_time_equals(std::string_view a, std::string_view b);

}  // namespace fernhop
