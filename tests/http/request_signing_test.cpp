// Request signing checked against the openssl command line over the same
// bytes, and the verifier's refusals: replays, stale or future timestamps,
// changed bodies, wrong secrets, malformed parts and a full nonce memory.
#include "http/request_signing.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <set>

#include "core/crypto.h"
#include "core/text.h"

namespace fernhop {
namespace {

// Signer and verifier both use this key. The wrong-secret case alters a copy, so the constant
// stays valid for the acceptance checks that follow it.
const std::string SECRET = "a-very-long-shared-secret-for-tests-0123456789-abcdef";

// HMAC-SHA256 of the file's bytes by the openssl tool, as base64url.
std::string openssl_signature(const std::string& key, const std::string& message) {
  // mkdtemp overwrites the six X characters in place, so the path must be held in a writable
  // string, and dir names the real directory afterwards. If it fails, the returned text is 14
  // characters long and can't equal a 43-character signature, so the comparison fails instead of
  // passing by accident.
  std::string dir = (std::filesystem::temp_directory_path() / "fernhop-sign-XXXXXX").string();
  if (!::mkdtemp(dir.data())) return "mkdtemp failed";
  std::string file = dir + "/message";
  {
    // The inner scope closes the stream, which flushes it, before openssl opens the file. Without
    // it a short message could still sit in the buffer. Binary mode and an explicit size keep
    // newlines and non-ASCII bytes as they are.
    std::ofstream out(file, std::ios::binary);
    out.write(message.data(), static_cast<std::streamsize>(message.size()));
  }
  // The key goes over as hex digits, so no byte of it can be taken by the shell as syntax. -binary
  // makes the first openssl emit the raw 32-byte digest, not hex text, and -A keeps the Base64 on
  // one line.
  std::string command = "openssl dgst -sha256 -mac HMAC -macopt hexkey:" + to_hex(key) +
                        " -binary " + file + " | openssl base64 -A";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
    ::pclose(pipe);
  }
  std::filesystem::remove_all(dir);
  output = trim(output);
  // Standard Base64 to base64url, by hand rather than through the code under test.
  for (char& c : output) {
    // The two alphabets differ only in these two characters and the padding. A 32-byte digest
    // gives 44 characters ending in one "=", and 43 remain once that is stripped.
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  while (!output.empty() && output.back() == '=') output.pop_back();
  return output;
}

TEST(RequestSigning, SignatureMatchesTheOpensslToolOverTheSameBytes) {
  // Fixing the nonce makes the signature reproducible, so the expected message can be put together
  // by hand below.
  const std::string nonce = "AAECAwQFBgcICQoLDA0ODxAREhMUFRYX";  // bytes 0..23
  // The bodies cover an empty one, one of 70000 bytes, and one with a two-byte UTF-8 letter, a
  // backslash followed by n, and a real newline at the end. Any trimming or re-encoding before
  // signing would change the digest.
  struct Case {
    std::string server_id;
    std::string body;
  } cases[] = {
      {"race-eu-1", "{\"server_id\":\"race-eu-1\",\"offline\":false}"},
      {"race-eu-1", ""},
      {"srv:2.b", "{\"text\":\"caf\xc3\xa9 \\n line\"}\n"},
      {"x", std::string(70000, 'z')},
  };
  for (const auto& c : cases) {
    SignedRequestHeaders signed_headers =
        sign_request_with_nonce(c.server_id, SECRET, c.body, 1767225600, nonce);
    // Server id, timestamp and nonce each end in a newline and the body comes last, so newlines
    // inside the body need no escaping. An empty body leaves a message that ends with the newline
    // after the nonce.
    std::string message = c.server_id + "\n1767225600\n" + nonce + "\n" + c.body;
    EXPECT_EQ(signing_message(c.server_id, "1767225600", nonce, c.body), message);
    EXPECT_EQ(signed_headers.signature, openssl_signature(SECRET, message)) << c.server_id;
    EXPECT_EQ(signed_headers.signature.size(), 43u);
  }
}

TEST(RequestSigning, HeadersComeInTheirOrderWithAFreshNonceEachTime) {
  const std::string body = "{\"ok\":true}";
  // Both calls get identical arguments, so the differences checked at the end can come only from
  // the nonce.
  SignedRequestHeaders first = sign_request("race-1", SECRET, body, 1767225600);
  SignedRequestHeaders second = sign_request("race-1", SECRET, body, 1767225600);
  ASSERT_EQ(first.headers.size(), 6u);
  std::vector<std::string> names;
  for (const auto& [name, value] : first.headers) names.push_back(name);
  // Comparing whole vectors pins the order and spelling of the names as well as their presence;
  // the index checks below rely on that order.
  EXPECT_EQ(names, (std::vector<std::string>{"Accept", "Content-Type", "X-VELTO-Realtime-Timestamp",
                                             "X-VELTO-Realtime-Nonce", "X-VELTO-Realtime-Server",
                                             "X-VELTO-Realtime-Signature"}));
  EXPECT_EQ(first.headers[0].second, "application/json");
  EXPECT_EQ(first.headers[1].second, "application/json");
  EXPECT_EQ(first.headers[2].second, "1767225600");
  EXPECT_EQ(first.headers[3].second, first.nonce);
  EXPECT_EQ(first.headers[4].second, "race-1");
  EXPECT_EQ(first.headers[5].second, first.signature);
  std::string decoded;
  // 24 bytes are 192 bits, which make exactly 32 characters of 6 bits, so the nonce has no
  // padding.
  EXPECT_EQ(first.nonce.size(), 32u);
  EXPECT_TRUE(base64url_decode(first.nonce, decoded));
  EXPECT_EQ(decoded.size(), 24u);
  EXPECT_NE(first.nonce, second.nonce);
  EXPECT_NE(first.signature, second.signature);
  for (const auto& [name, value] : first.headers) EXPECT_EQ(value.find(SECRET), std::string::npos);
}

// The server id is a separate argument, so a caller can pair a signature with whichever id it
// wants to claim.
SignedRequestParts parts_of(const SignedRequestHeaders& h, const std::string& server_id) {
  return {server_id, h.timestamp, h.nonce, h.signature};
}

TEST(SignedRequestVerifier, AcceptsOnceAndRefusesWhatWasChanged) {
  const std::int64_t now = 1767225600;
  const std::string body = "{\"server_id\":\"race-1\"}";
  SignedRequestVerifier verifier(300);
  SignedRequestHeaders good = sign_request("race-1", SECRET, body, now);
  SignedRequestParts parts = parts_of(good, "race-1");

  // Accepting the request uses up its nonce. The same parts one second later are still inside the
  // 300-second window and correctly signed, so only the nonce memory can refuse them.
  EXPECT_EQ(verifier.verify(SECRET, parts, body, now + 10), SignatureCheck::accepted);
  EXPECT_EQ(verifier.verify(SECRET, parts, body, now + 11), SignatureCheck::replayed_nonce);

  struct Case {
    const char* what;
    // Arguments are the parts, the body, the secret and the verifier's clock. Each case changes
    // just one of them, which ties the expected result to a single cause.
    std::function<void(SignedRequestParts&, std::string&, std::string&, std::int64_t&)> change;
    SignatureCheck expected;
  } cases[] = {
      {"changed body", [](auto&, auto& b, auto&, auto&) { b += " "; },
       SignatureCheck::bad_signature},
      {"other server id", [](auto& p, auto&, auto&, auto&) { p.server_id = "race-2"; },
       SignatureCheck::bad_signature},
      {"wrong secret", [](auto&, auto&, auto& s, auto&) { s.back() ^= 1; },
       SignatureCheck::bad_signature},
      {"stale timestamp", [](auto&, auto&, auto&, auto& t) { t += 301; },
       SignatureCheck::stale_timestamp},
      {"future timestamp", [](auto&, auto&, auto&, auto& t) { t -= 301; },
       SignatureCheck::stale_timestamp},
      {"edited timestamp", [](auto& p, auto&, auto&, auto&) { p.timestamp = "1767225601"; },
       SignatureCheck::bad_signature},
      {"timestamp not decimal", [](auto& p, auto&, auto&, auto&) { p.timestamp = "+1767225600"; },
       SignatureCheck::malformed},
      {"short nonce", [](auto& p, auto&, auto&, auto&) { p.nonce.pop_back(); },
       SignatureCheck::malformed},
      {"padded signature", [](auto& p, auto&, auto&, auto&) { p.signature += "="; },
       SignatureCheck::malformed},
      {"no signature", [](auto& p, auto&, auto&, auto&) { p.signature.clear(); },
       SignatureCheck::missing_parts},
      {"no secret here", [](auto&, auto&, auto& s, auto&) { s.clear(); },
       SignatureCheck::missing_parts},
  };
  for (auto& c : cases) {
    // The verifier is shared by all cases and remembers accepted nonces, so each case signs anew;
    // a reused request would come back as a replay.
    SignedRequestHeaders fresh = sign_request("race-1", SECRET, body, now);
    SignedRequestParts p = parts_of(fresh, "race-1");
    std::string b = body, s = SECRET;
    std::int64_t t = now;
    c.change(p, b, s, t);
    // Moving the clock by 301 seconds either way is one past the window. The edited timestamp is
    // only one second off, well inside it, so the signature has to catch that change.
    EXPECT_EQ(verifier.verify(s, p, b, t), c.expected) << c.what;
    // A refused request does not use up its nonce: the untouched one passes.
    EXPECT_EQ(verifier.verify(SECRET, parts_of(fresh, "race-1"), body, now),
              SignatureCheck::accepted)
        << c.what;
  }
  // The window's edges pass.
  for (std::int64_t offset : {-300, 300}) {
    // A timestamp exactly 300 seconds old or 300 seconds ahead still counts as inside, so the
    // limit is inclusive on both sides.
    SignedRequestHeaders edge = sign_request("race-1", SECRET, body, now);
    EXPECT_EQ(verifier.verify(SECRET, parts_of(edge, "race-1"), body, now + offset),
              SignatureCheck::accepted);
  }
}

TEST(SignedRequestVerifier, NonceMemoryIsBoundedAndNeverForgetsALiveNonce) {
  const std::int64_t now = 1767225600;
  // A 60-second window and room for three nonces, small enough to fill and to expire within the
  // test.
  SignedRequestVerifier verifier(60, 3);
  std::vector<SignedRequestParts> used;
  for (int i = 0; i < 3; ++i) {
    SignedRequestHeaders h = sign_request("race-1", SECRET, "{}", now);
    used.push_back(parts_of(h, "race-1"));
    EXPECT_EQ(verifier.verify(SECRET, used.back(), "{}", now), SignatureCheck::accepted);
  }
  // Full: a new nonce is turned away rather than pushing out a live one.
  SignedRequestHeaders extra = sign_request("race-1", SECRET, "{}", now);
  EXPECT_EQ(verifier.verify(SECRET, parts_of(extra, "race-1"), "{}", now + 1),
            SignatureCheck::nonce_memory_full);
  // A known nonce is still reported as a replay while the memory is full, so the full state
  // doesn't hide the more exact answer.
  EXPECT_EQ(verifier.verify(SECRET, used[0], "{}", now + 1), SignatureCheck::replayed_nonce);
  EXPECT_EQ(verifier.remembered_nonces(), 3u);

  // Once the old nonces' timestamps are outside the window they are dropped
  // (a replay of them would be stale anyway) and room comes back.
  EXPECT_EQ(verifier.verify(SECRET, used[0], "{}", now + 61), SignatureCheck::stale_timestamp);
  SignedRequestHeaders later = sign_request("race-1", SECRET, "{}", now + 61);
  // At 61 seconds the three old nonces are one second past the window. They make room for this
  // one, which is why the count falls from 3 to 1.
  EXPECT_EQ(verifier.verify(SECRET, parts_of(later, "race-1"), "{}", now + 61),
            SignatureCheck::accepted);
  EXPECT_EQ(verifier.remembered_nonces(), 1u);

  // The same nonce from another server id is another request.
  SignedRequestHeaders a = sign_request_with_nonce("race-a", SECRET, "{}", now + 61, later.nonce);
  EXPECT_EQ(verifier.verify(SECRET, parts_of(a, "race-a"), "{}", now + 61),
            SignatureCheck::accepted);
}

}  // namespace
}  // namespace fernhop
