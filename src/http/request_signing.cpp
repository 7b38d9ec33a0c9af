/*
 * Signs outgoing requests and checks incoming ones, both by way of request_signature so that the
 * two ends compute over the same bytes. Signing turns the clock and a nonce into text, computes
 * the MAC and fills the header list. Checking goes from form to clock window to MAC, and only then
 * to the nonce memory. That memory is a set for lookup and a queue for expiry, which must gain and
 * lose entries together.
 */
#include "http/request_signing.h"

#include "core/crypto.h"
#include "core/text.h"

namespace fernhop {

namespace {

// A base64url decode that yields exactly `bytes` bytes.
bool _is_base64url_of(std::string_view text, std::size_t bytes) {
  std::string decoded;
  // Re-encoding admits only the spelling the encoder produces. A 32-byte signature takes 43
  // characters, or 258 bits, so two bits are spare and a lenient decoder could take four different
  // last characters for the same bytes.
  return base64url_decode(text, decoded) && decoded.size() == bytes &&
         base64url_encode(decoded) == text;
}

bool _is_decimal_seconds(std::string_view text, std::int64_t& out) {
  // Eighteen digits stay below the int64 limit of about 9.2e18, so parsing cannot overflow; 19
  // digits could.
  if (text.empty() || text.size() > 18) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return parse_int64(text, out);
}

}  // namespace

std::string signing_message(std::string_view server_id, std::string_view timestamp,
                            std::string_view nonce, std::string_view body) {
  std::string message;
  message.reserve(server_id.size() + timestamp.size() + nonce.size() + body.size() + 3);
  // The line feeds keep fields apart: without them server "a1" at "23" and server "a" at "123"
  // would sign the same bytes.
  message.append(server_id);
  message.push_back('\n');
  message.append(timestamp);
  message.push_back('\n');
  message.append(nonce);
  message.push_back('\n');
  message.append(body);
  return message;
}

std::string request_signature(std::string_view secret, std::string_view server_id,
                              std::string_view timestamp, std::string_view nonce,
                              std::string_view body) {
  std::string mac = hmac_sha256(secret, signing_message(server_id, timestamp, nonce, body));
  if (mac.empty()) return {};
  return base64url_encode(mac);
}

SignedRequestHeaders sign_request_with_nonce(std::string_view server_id, std::string_view secret,
                                             std::string_view body, std::int64_t unix_seconds,
                                             std::string_view nonce) {
  SignedRequestHeaders out;
  if (nonce.empty()) return out;
  out.timestamp = std::to_string(unix_seconds);
  out.nonce = std::string(nonce);
  out.signature = request_signature(secret, server_id, out.timestamp, out.nonce, body);
  // Returns a new empty struct because out already holds a timestamp and nonce, and callers take
  // an empty nonce as the sign of failure.
  if (out.signature.empty()) return SignedRequestHeaders{};
  out.headers = {
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
      {std::string(SIGNED_TIMESTAMP_HEADER), out.timestamp},
      {std::string(SIGNED_NONCE_HEADER), out.nonce},
      {std::string(SIGNED_SERVER_HEADER), std::string(server_id)},
      {std::string(SIGNED_SIGNATURE_HEADER), out.signature},
  };
  return out;
}

SignedRequestHeaders sign_request(std::string_view server_id, std::string_view secret,
                                  std::string_view body, std::int64_t unix_seconds) {
  return sign_request_with_nonce(server_id, secret, body, unix_seconds,
                                 random_token(SIGNING_NONCE_BYTES));
}

std::string_view signature_check_name(SignatureCheck check) {
  switch (check) {
    case SignatureCheck::accepted: return "accepted";
    case SignatureCheck::missing_parts: return "signature_missing";
    case SignatureCheck::malformed: return "signature_malformed";
    case SignatureCheck::stale_timestamp: return "signature_timestamp_out_of_window";
    case SignatureCheck::bad_signature: return "signature_invalid";
    case SignatureCheck::replayed_nonce: return "signature_nonce_replayed";
    case SignatureCheck::nonce_memory_full: return "signature_nonce_memory_full";
  }
  return "signature_invalid";
}

// With a negative window every timestamp would be stale, and with a cap of 0 every nonce would be
// refused, so both are raised to at least 1.
SignedRequestVerifier::SignedRequestVerifier(std::int64_t window_seconds, std::size_t max_nonces)
    : window_seconds_(window_seconds < 1 ? 1 : window_seconds),
      max_nonces_(max_nonces < 1 ? 1 : max_nonces) {}

void SignedRequestVerifier::_forget_expired(std::int64_t now_unix_seconds) {
  // The comparison is strict because verify still accepts an age equal to the window: timestamp
  // 1000 with window 300 passes at 1300, so its entry goes only from 1301 on.
  while (!by_expiry_.empty() && by_expiry_.front().expires_unix < now_unix_seconds) {
    live_.erase(by_expiry_.front().key);
    by_expiry_.pop_front();
  }
}

SignatureCheck SignedRequestVerifier::verify(std::string_view secret,
                                             const SignedRequestParts& parts, std::string_view body,
                                             std::int64_t now_unix_seconds) {
  if (secret.empty() || parts.server_id.empty() || parts.timestamp.empty() || parts.nonce.empty() ||
      parts.signature.empty())
    return SignatureCheck::missing_parts;
  std::int64_t timestamp = 0;
  if (!_is_decimal_seconds(parts.timestamp, timestamp) ||
      !_is_base64url_of(parts.nonce, SIGNING_NONCE_BYTES) ||
      !_is_base64url_of(parts.signature, SHA256_BYTES))
    return SignatureCheck::malformed;
  std::int64_t age = now_unix_seconds - timestamp;
  if (age > window_seconds_ || age < -window_seconds_) return SignatureCheck::stale_timestamp;

  // The MAC covers the timestamp text as received, not the parsed number, so "0100" and "100" have
  // different signatures.
  std::string expected =
      request_signature(secret, parts.server_id, parts.timestamp, parts.nonce, body);
  if (expected.empty() || !constant_time_equals(expected, parts.signature))
    return SignatureCheck::bad_signature;

  // Trimming comes before the cap test so that expired entries do not take up room.
  _forget_expired(now_unix_seconds);
  std::string key = parts.server_id;
  key.push_back('\n');
  key.append(parts.nonce);
  if (live_.count(key) != 0) return SignatureCheck::replayed_nonce;
  if (live_.size() >= max_nonces_) return SignatureCheck::nonce_memory_full;
  // The set copies the key first, since the queue then moves it away.
  live_.insert(key);
  // The nonce must be remembered for as long as its timestamp can pass.
  by_expiry_.push_back({timestamp + window_seconds_, std::move(key)});
  return SignatureCheck::accepted;
}

}  // namespace fernhop
