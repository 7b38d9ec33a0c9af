// A small real web service for the race server's calls, on loopback: it
// checks every signature with the real verifier and answers admissions by
// the ticket's name, so each test asks for the answer it needs:
//   "good-N"       200, ok, claims for account N (allocation "alloc-N")
//   "forbidden"    403 {"ok":false,"error":"ticket_already_used"}
//   "bad-gateway"  502, no body
//   "huge"         200, a chunked body over 262144 bytes
//   "not-ok"       200 {"ok":false}
//   "long-error"   403 with an error text of 400 characters
//   "slow-N"       like "good-N", but only once the gate opens
// Registry calls answer with `heartbeat_status` (200 means ok true).
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/value.h"
#include "http/loopback_http_server.h"
#include "http/request_signing.h"

namespace fernhop::testing {

inline const std::string TEST_SECRET = "test-secret-0123456789-0123456789-0123456789-abcdef";
inline const std::string TEST_SERVER_ID = "race-test-1";

class TestWebService {
 public:
  TestWebService()
      : http_([this](httplib::Server& s, LoopbackHttpServer& self) { _routes(s, self); }) {}

  LoopbackHttpServer& http() { return http_; }
  std::string base_url() const { return http_.url(); }

  std::atomic<int> heartbeat_status{200};
  std::atomic<int> drain_status{200};
  std::atomic<int> result_status{200};
  // When 0 or more: heartbeats answer 200 this many times, then 500.
  std::atomic<int> heartbeat_successes_left{-1};

  // Requests whose signature failed, by reason.
  std::vector<std::string> signature_failures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return signature_failures_;
  }
  std::vector<RecordedRequest> requests_to(const std::string& path) const {
    std::vector<RecordedRequest> out;
    for (auto& r : http_.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  static Dict claims_for(int account) {
    return Dict{{"ok", true},
                {"game_key", "fernhop"},
                {"protocol_version", "fernhop-v3"},
                {"lobby_id", "lobby-1"},
                {"account_id", account},
                {"allocation_id", "alloc-" + std::to_string(account)},
                {"display_name", "Runner " + std::to_string(account)},
                {"permissions", Array{"rabbit:play"}},
                {"context", Dict{{"room_code", "ABCD"}}}};
  }

 private:
  void _check_signature(const httplib::Request& request) {
    SignedRequestParts parts{request.get_header_value("X-VELTO-Realtime-Server"),
                             request.get_header_value("X-VELTO-Realtime-Timestamp"),
                             request.get_header_value("X-VELTO-Realtime-Nonce"),
                             request.get_header_value("X-VELTO-Realtime-Signature")};
    std::lock_guard<std::mutex> lock(mutex_);
    // The test clocks start at the manual clock's default epoch or run real
    // time; judge against the timestamp itself so both pass the window.
    std::int64_t now = std::atoll(parts.timestamp.c_str());
    SignatureCheck check = verifier_.verify(TEST_SECRET, parts, request.body, now);
    if (check != SignatureCheck::accepted)
      signature_failures_.push_back(std::string(signature_check_name(check)) + " " + request.path);
  }

  void _routes(httplib::Server& s, LoopbackHttpServer& self) {
    s.Post("/api/games/realtime/server/admission/consume",
           [this, &self](const httplib::Request& request, httplib::Response& response) {
             _check_signature(request);
             JsonParseResult body = parse_json(request.body);
             std::string ticket = body.value.as_dict().get_string("ticket");
             auto ok_for = [&](const std::string& number) {
               response.set_content(to_json(Value(claims_for(std::stoi(number)))),
                                    "application/json");
             };
             if (ticket.rfind("good-", 0) == 0) return ok_for(ticket.substr(5));
             if (ticket.rfind("slow-", 0) == 0) {
               self.wait_at_gate(std::chrono::seconds(15));
               return ok_for(ticket.substr(5));
             }
             if (ticket == "forbidden") {
               response.status = 403;
               response.set_content("{\"ok\":false,\"error\":\"ticket_already_used\"}",
                                    "application/json");
             } else if (ticket == "long-error") {
               response.status = 403;
               response.set_content("{\"ok\":false,\"error\":\"" + std::string(400, 'e') + "\"}",
                                    "application/json");
             } else if (ticket == "bad-gateway") {
               response.status = 502;
             } else if (ticket == "huge") {
               response.set_chunked_content_provider(
                   "application/json", [](std::size_t, httplib::DataSink& sink) {
                     std::string piece(8192, ' ');
                     for (int i = 0; i < 40; ++i)
                       if (!sink.write(piece.data(), piece.size())) return false;
                     sink.done();
                     return true;
                   });
             } else {
               response.set_content("{\"ok\":false}", "application/json");
             }
           });
    auto registry = [this](std::atomic<int>& status) {
      return [this, &status](const httplib::Request& request, httplib::Response& response) {
        _check_signature(request);
        response.status = status.load();
        if (&status == &heartbeat_status && request.path.find("heartbeat") != std::string::npos &&
            heartbeat_successes_left.load() >= 0)
          response.status =
              heartbeat_successes_left.load() > 0 && heartbeat_successes_left-- > 0 ? 200 : 500;
        if (response.status == 200)
          response.set_content("{\"ok\":true,\"accepted\":true}", "application/json");
        else
          response.set_content("{\"ok\":false,\"error\":\"registry_unavailable\"}",
                               "application/json");
      };
    };
    s.Post("/api/games/realtime/server/heartbeat", registry(heartbeat_status));
    s.Post("/api/games/realtime/server/drain", registry(drain_status));
    s.Post("/api/games/realtime/server/session/disconnected", registry(heartbeat_status));
    s.Post("/api/games/fernhop/server/result",
           [this](const httplib::Request& request, httplib::Response& response) {
             _check_signature(request);
             response.status = result_status.load();
             if (response.status == 200)
               response.set_content("{\"ok\":true,\"result_id\":\"r1\"}", "application/json");
           });
  }

  mutable std::mutex mutex_;
  SignedRequestVerifier verifier_;
  std::vector<std::string> signature_failures_;
  LoopbackHttpServer http_;
};

}  // namespace fernhop::testing
