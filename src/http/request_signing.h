// Signed requests between a race server and the web service.
//
// The server signs every call with its shared secret:
//   message   = server id LF timestamp LF nonce LF body   (UTF-8 bytes)
//   signature = base64url(HMAC-SHA256(secret, message))    (43 characters)
// where the timestamp is Unix seconds as decimal text and the nonce is 24
// random bytes as base64url (32 characters). The body is signed exactly as it
// is sent, byte for byte, so callers serialise it once and send that text.
//
// The verifying side (used by the web service) recomputes the signature,
// compares it in constant time, accepts a timestamp only inside a window
// around its own clock and refuses a nonce it has already seen. Nonces are
// remembered only for signatures that checked out (an outsider cannot fill the
// memory) and only for as long as their timestamp could still pass the window;
// the memory is capped, and a full memory refuses rather than forgets (a
// forgotten nonce could be replayed).
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "http/http_client.h"

namespace fernhop {

inline constexpr std::string_view SIGNED_TIMESTAMP_HEADER = "X-VELTO-Realtime-Timestamp";
inline constexpr std::string_view SIGNED_NONCE_HEADER = "X-VELTO-Realtime-Nonce";
inline constexpr std::string_view SIGNED_SERVER_HEADER = "X-VELTO-Realtime-Server";
inline constexpr std::string_view SIGNED_SIGNATURE_HEADER = "X-VELTO-Realtime-Signature";
inline constexpr std::size_t SIGNING_NONCE_BYTES = 24;
// Secrets shorter than this are refused for signing by both server ends.
inline constexpr std::size_t MIN_SERVER_SECRET_LENGTH = 48;

// The exact bytes that are signed.
std::string signing_message(std::string_view server_id, std::string_view timestamp,
                            std::string_view nonce, std::string_view body);
// base64url HMAC-SHA256 of the message for these parts.
std::string request_signature(std::string_view secret, std::string_view server_id,
                              std::string_view timestamp, std::string_view nonce,
                              std::string_view body);

struct SignedRequestHeaders {
  std::string timestamp;
  std::string nonce;
  std::string signature;
  // Accept, Content-Type, then timestamp, nonce, server id and signature, in
  // that order.
  std::vector<HttpHeader> headers;
};

// Headers for `body` signed at `unix_seconds` with a fresh nonce. The nonce
// is empty (and so are the headers) only if the random source fails; callers
// must then not send.
SignedRequestHeaders sign_request(std::string_view server_id, std::string_view secret,
                                  std::string_view body, std::int64_t unix_seconds);
// The same with a given nonce: for checks that need fixed bytes.
SignedRequestHeaders sign_request_with_nonce(std::string_view server_id, std::string_view secret,
                                             std::string_view body, std::int64_t unix_seconds,
                                             std::string_view nonce);

// What a receiver read off a request.
struct SignedRequestParts {
  std::string server_id;
  std::string timestamp;
  std::string nonce;
  std::string signature;
};

enum class SignatureCheck {
  accepted,
  missing_parts,      // a header is absent or empty
  malformed,          // timestamp not decimal, nonce or signature not base64url of the right size
  stale_timestamp,    // outside the window, in either direction
  bad_signature,      // does not match the body and secret
  replayed_nonce,     // this nonce was already used by this server id
  nonce_memory_full,  // too many live nonces to tell a replay apart; try later
};

std::string_view signature_check_name(SignatureCheck check);

class SignedRequestVerifier {
 public:
  static constexpr std::int64_t DEFAULT_WINDOW_SECONDS = 300;
  static constexpr std::size_t DEFAULT_MAX_NONCES = 100000;

  explicit SignedRequestVerifier(std::int64_t window_seconds = DEFAULT_WINDOW_SECONDS,
                                 std::size_t max_nonces = DEFAULT_MAX_NONCES);

  // Checks one request against the secret at `now_unix_seconds`. An accepted
  // request's nonce is remembered, so the same request a second time is a
  // replay.
  SignatureCheck verify(std::string_view secret, const SignedRequestParts& parts,
                        std::string_view body, std::int64_t now_unix_seconds);

  std::size_t remembered_nonces() const { return live_.size(); }
  std::int64_t window_seconds() const { return window_seconds_; }

 private:
  void _forget_expired(std::int64_t now_unix_seconds);

  struct Remembered {
    std::int64_t expires_unix;
    std::string key;
  };
  std::int64_t window_seconds_;
  std::size_t max_nonces_;
  std::unordered_set<std::string> live_;
  // In order of acceptance; expiry is timestamp + window, so this is nearly
  // sorted and the front is trimmed as time passes.
  std::deque<Remembered> by_expiry_;
};

}  // namespace fernhop
