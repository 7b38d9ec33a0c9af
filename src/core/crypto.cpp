/*
 * Wraps OpenSSL's digest, MAC, random and comparison calls so that callers deal in strings, with
 * empty text standing for a failed digest, MAC or token. The hex and token functions encode what
 * the raw-byte functions return. Calls share no state except the HMAC algorithm, which is fetched
 * on first use and then kept.
 */
#include "core/crypto.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <climits>

#include "core/text.h"

namespace fernhop {

std::string sha256(std::string_view data) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr) != 1) return {};
  return std::string(reinterpret_cast<const char*>(digest), length);
}

std::string sha256_hex(std::string_view data) { return to_hex(sha256(data)); }

std::string hmac_sha256(std::string_view key, std::string_view message) {
  // Fetched once: the lookup costs more than hashing a request body.
  static EVP_MAC* mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!mac) return {};
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(mac);
  std::string result;
  if (ctx) {
    // A writable array, since the parameter constructor takes a non-const pointer; it must outlive
    // the init call that reads it.
    char digest_name[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest_name, 0),
        OSSL_PARAM_construct_end(),
    };
    // An empty key is legal for HMAC; hand OpenSSL a valid pointer for it.
    static const unsigned char EMPTY_KEY[1] = {0};
    const auto* key_bytes =
        key.empty() ? EMPTY_KEY : reinterpret_cast<const unsigned char*>(key.data());
    unsigned char out[EVP_MAX_MD_SIZE];
    std::size_t length = 0;
    // The result is filled only when all three steps succeed; otherwise it stays empty, and the
    // context is freed either way.
    if (EVP_MAC_init(ctx, key_bytes, key.size(), params) == 1 &&
        EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()),
                       message.size()) == 1 &&
        EVP_MAC_final(ctx, out, &length, sizeof(out)) == 1) {
      result.assign(reinterpret_cast<const char*>(out), length);
    }
    EVP_MAC_CTX_free(ctx);
  }
  return result;
}

std::string hmac_sha256_hex(std::string_view key, std::string_view message) {
  std::string mac = hmac_sha256(key, message);
  return mac.empty() ? std::string() : to_hex(mac);
}

bool secure_random_bytes(std::size_t count, std::string& out) {
  out.clear();
  if (count == 0) return true;
  // RAND_bytes takes its length as an int, so a larger count would not survive the cast.
  if (count > static_cast<std::size_t>(INT_MAX)) return false;
  // Filled aside and moved out only on success, so a failure leaves no partial bytes in the
  // output.
  std::string bytes(count, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(bytes.data()), static_cast<int>(count)) != 1)
    return false;
  out = std::move(bytes);
  return true;
}

// Empty means failure or a count of zero; the bool overload tells them apart.
std::string secure_random_bytes(std::size_t count) {
  std::string out;
  secure_random_bytes(count, out);
  return out;
}

// Zero bytes give empty text, just as a failure does.
std::string random_token(std::size_t byte_count) {
  std::string bytes;
  if (byte_count == 0 || !secure_random_bytes(byte_count, bytes)) return {};
  return base64url_encode(bytes);
}

bool constant_time_equals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  if (a.empty()) return true;
  return CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace fernhop
