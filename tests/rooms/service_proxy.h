// A real HTTP proxy in front of the local web service, for the faults a web
// service shows now and then: an answer that never comes (the call still
// reaches the service), a server error, or an answer that differs from what
// the service said. Everything else is forwarded as it is. It keeps a record
// of every call as it arrived and of the status it answered.
#pragma once

#include <httplib.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/value.h"
#include "http/loopback_http_server.h"

namespace fernhop::rooms_test {

struct ProxiedCall {
  std::string method;
  std::string target;  // path and query
  std::string path;
  Dict body;
  int answered_status = 0;  // 0 while held or never answered
};

class ServiceProxy {
 public:
  enum class Fault {
    forward,
    // Forwarded, but the answer is held back until the proxy goes away.
    hold_answer,
    // Not forwarded: answered with the given status.
    fail_with_status,
    // Forwarded, and the service's answer changed before it is passed on.
    rewrite_answer,
  };
  struct Rule {
    Fault fault = Fault::forward;
    int status = 503;
    std::function<void(Value& answer)> rewrite = {};
  };

  explicit ServiceProxy(std::string service_base_url)
      : service_(std::move(service_base_url)),
        server_([this](httplib::Server& s, testing::LoopbackHttpServer&) {
          s.Get(".*", [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
          s.Post(".*", [this](const httplib::Request& q, httplib::Response& r) { handle(q, r); });
        }) {}

  bool ok() const { return server_.ok(); }
  std::string url() const { return server_.url(); }

  // Applies to every later call whose path (without the query) is `path`.
  void set_rule(const std::string& path, Rule rule) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_[path] = std::move(rule);
  }
  void clear_rule(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    rules_.erase(path);
  }

  std::vector<ProxiedCall> calls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<ProxiedCall> calls_to(const std::string& path) const {
    std::vector<ProxiedCall> out;
    for (const ProxiedCall& call : calls())
      if (call.path == path) out.push_back(call);
    return out;
  }
  // Calls whose answer is held right now (after the service took them).
  int held() const { return server_.waiting_at_gate(); }

 private:
  void handle(const httplib::Request& request, httplib::Response& response) {
    std::size_t index = 0;
    Rule rule;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ProxiedCall call{request.method, request.target, request.path, {}, 0};
      const JsonParseResult parsed = parse_json(request.body);
      if (parsed.ok) call.body = parsed.value.as_dict();
      index = calls_.size();
      calls_.push_back(std::move(call));
      if (auto it = rules_.find(request.path); it != rules_.end()) rule = it->second;
    }
    if (rule.fault == Fault::fail_with_status) {
      response.status = rule.status;
      response.set_content(R"({"ok":false})", "application/json");
      note_status(index, rule.status);
      return;
    }
    httplib::Client client(service_);
    client.set_read_timeout(10, 0);
    httplib::Headers headers;
    for (const char* name : {"Authorization", "Accept", "Content-Type"})
      if (request.has_header(name)) headers.emplace(name, request.get_header_value(name));
    httplib::Result result =
        request.method == "GET"
            ? client.Get(request.target, headers)
            : client.Post(request.target, headers, request.body, "application/json");
    if (!result) {
      response.status = 502;
      note_status(index, 502);
      return;
    }
    std::string body = result->body;
    if (rule.fault == Fault::rewrite_answer && rule.rewrite) {
      JsonParseResult parsed = parse_json(body);
      if (parsed.ok) {
        rule.rewrite(parsed.value);
        body = to_json(parsed.value);
      }
    }
    if (rule.fault == Fault::hold_answer) {
      server_.wait_at_gate(std::chrono::seconds(60));
      return;  // the client has long given up; whatever goes out is moot
    }
    response.status = result->status;
    response.set_content(body, "application/json");
    note_status(index, result->status);
  }

  void note_status(std::size_t index, int status) {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_[index].answered_status = status;
  }

  std::string service_;
  mutable std::mutex mutex_;
  std::map<std::string, Rule> rules_;
  std::vector<ProxiedCall> calls_;
  // Last: its thread calls handle() and must stop before the rest goes.
  testing::LoopbackHttpServer server_;
};

}  // namespace fernhop::rooms_test
