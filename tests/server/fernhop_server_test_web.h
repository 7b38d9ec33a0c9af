// A small real HTTP server on loopback that answers the race server's calls
// the way the web service does: ticket -> claims, heartbeats, session ends and
// match results (which it can refuse for a while). Requests must carry a
// valid signature for the shared secret. It runs on its own thread; every
// read of its records goes through the mutex.
#pragma once

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "core/value.h"
#include "http/request_signing.h"

namespace fernhop {

class RaceWebService {
 public:
  explicit RaceWebService(std::string secret) : secret_(std::move(secret)) {
    auto handle = [this](const std::string& what) {
      return [this, what](const httplib::Request& req, httplib::Response& res) {
        _handle(what, req, res);
      };
    };
    const std::string base = "/SandBox/api/games";
    server_.Post(base + "/realtime/server/admission/consume", handle("admission"));
    server_.Post(base + "/realtime/server/heartbeat", handle("heartbeat"));
    server_.Post(base + "/realtime/server/session/disconnected", handle("disconnected"));
    server_.Post(base + "/realtime/server/drain", handle("drain"));
    server_.Post(base + "/fernhop/server/result", handle("result"));
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bounded wait for the listening thread (1 s at most).
    for (int i = 0; i < 1000 && !server_.is_running(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~RaceWebService() {
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }

  int port() const { return port_; }
  std::string api_base_url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/SandBox";
  }

  void add_ticket(const std::string& ticket, Dict claims) {
    std::lock_guard<std::mutex> lock(mutex_);
    tickets_[ticket] = std::move(claims);
  }
  void refuse_results(bool refuse) { refuse_results_ = refuse; }

  std::vector<Dict> results() const { return _records("result"); }
  std::vector<Dict> disconnects() const { return _records("disconnected"); }
  std::vector<Dict> drains() const { return _records("drain"); }
  int refused_results() const { return refused_results_count_; }
  int unsigned_requests() const { return unsigned_; }

 private:
  void _handle(const std::string& what, const httplib::Request& req, httplib::Response& res) {
    SignedRequestParts parts{req.get_header_value(std::string(SIGNED_SERVER_HEADER)),
                             req.get_header_value(std::string(SIGNED_TIMESTAMP_HEADER)),
                             req.get_header_value(std::string(SIGNED_NONCE_HEADER)),
                             req.get_header_value(std::string(SIGNED_SIGNATURE_HEADER))};
    std::lock_guard<std::mutex> lock(mutex_);
    // The race server signs with its own (possibly injected) clock: its
    // timestamp is taken as now, so only the signature and nonce are judged.
    std::int64_t stamp = 0;
    parse_int64(parts.timestamp, stamp);
    if (verifier_.verify(secret_, parts, req.body, stamp) != SignatureCheck::accepted) {
      ++unsigned_;
      res.status = 401;
      res.set_content(R"({"ok":false,"error":"bad_signature"})", "application/json");
      return;
    }
    const Dict body = parse_json(req.body).value.as_dict();
    if (what == "admission") {
      auto it = tickets_.find(body.get_string("ticket"));
      if (it == tickets_.end()) {
        res.status = 403;
        res.set_content(R"({"ok":false,"error":"ticket_not_found"})", "application/json");
        return;
      }
      Dict claims = it->second;
      tickets_.erase(it);  // one use only
      claims.set("ok", true);
      res.set_content(to_json(claims), "application/json");
      return;
    }
    if (what == "result" && refuse_results_) {
      ++refused_results_count_;
      res.status = 503;
      res.set_content(R"({"ok":false,"error":"maintenance"})", "application/json");
      return;
    }
    records_.push_back({what, body});
    Dict answer{{"ok", true}};
    if (what == "result") {
      answer.set("lobby_id", body.get_string("lobby_id"));
      answer.set("match_id", body.get_string("match_id"));
    }
    res.set_content(to_json(answer), "application/json");
  }

  std::vector<Dict> _records(const std::string& what) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Dict> out;
    for (const auto& [kind, body] : records_)
      if (kind == what) out.push_back(body);
    return out;
  }

  std::string secret_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  mutable std::mutex mutex_;
  SignedRequestVerifier verifier_;
  std::map<std::string, Dict> tickets_;
  std::vector<std::pair<std::string, Dict>> records_;
  std::atomic<bool> refuse_results_{false};
  std::atomic<int> refused_results_count_{0};
  std::atomic<int> unsigned_{0};
};

}  // namespace fernhop
