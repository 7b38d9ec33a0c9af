// The race server's link to the web service for admissions: it sends a
// connecting client's credentials to be verified (the web service consumes
// the one-time ticket and answers with the claims) and reports the end of an
// admitted session. Every request is signed with the server's shared secret
// (http/request_signing.h).
//
// Every admission that cannot be verified ends in exactly one
// `admission_rejected` for that peer, with a reason of at most 160
// characters; refusals found before any request (not configured, credentials
// incomplete, the request could not start) are raised before `verify`
// returns. Failed disconnect notices are not reported.
//
// Each verification carries the caller's tag, handed back with its answer.
// Peer ids name connections only for as long as they last; the tag lets the
// caller honour an answer only for the very request it is still waiting on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/event.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "http/http_client.h"

namespace fernhop {

class VeltoServerAdmissionClient {
 public:
  static constexpr std::string_view CONSUME_PATH = "/api/games/realtime/server/admission/consume";
  static constexpr std::string_view DISCONNECTED_PATH =
      "/api/games/realtime/server/session/disconnected";
  static constexpr std::size_t MAX_RESPONSE_BYTES = 262144;
  static constexpr double DEFAULT_TIMEOUT_SECONDS = 10.0;

  // The loop (and the clock it reads for signing) must outlive the client.
  explicit VeltoServerAdmissionClient(MainLoop& loop);
  VeltoServerAdmissionClient(const VeltoServerAdmissionClient&) = delete;
  VeltoServerAdmissionClient& operator=(const VeltoServerAdmissionClient&) = delete;

  // Options: "api_base_url" (else "registry_api_base_url"), "server_id",
  // "server_auth_secret", "request_timeout_seconds"; a missing one keeps its
  // value.
  void configure(const Dict& options);
  bool ready_for_admission() const;

  // Verifies an admission request for `peer_id`; `tag` comes back with the
  // answer. See the top of the file for the events.
  Error verify(std::int64_t peer_id, const Dict& payload, std::uint64_t tag = 0);
  // Tells the web service that the session of this allocation ended.
  Error notify_disconnected(std::string_view allocation_id);

  // Admissions and notices still waiting for their answers.
  std::size_t requests_in_flight() const { return http_.in_flight_count(); }

  const std::string& api_base_url() const { return api_base_url_; }
  const std::string& server_id() const { return server_id_; }
  double request_timeout_seconds() const { return request_timeout_seconds_; }

  // (peer_id, claims, tag): the whole answer object as claims.
  Event<std::int64_t, const Dict&, std::uint64_t> admission_accepted;
  // (peer_id, reason, tag)
  Event<std::int64_t, const std::string&, std::uint64_t> admission_rejected;
  // (allocation_id)
  Event<const std::string&> disconnect_recorded;

 private:
  enum class Kind { admission, disconnect };
  Error _post(std::string_view path, const Dict& body, Kind kind, std::int64_t peer_id,
              std::uint64_t tag, std::string allocation_id);
  void _answered(Kind kind, std::int64_t peer_id, std::uint64_t tag,
                 const std::string& allocation_id, const HttpResponse& response);
  void _reject(std::int64_t peer_id, std::string_view reason, std::uint64_t tag);

  MainLoop& loop_;
  HttpClient http_;
  std::string api_base_url_;
  std::string server_id_;
  std::string server_auth_secret_;
  double request_timeout_seconds_ = DEFAULT_TIMEOUT_SECONDS;
};

}  // namespace fernhop
