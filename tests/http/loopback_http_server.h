// A real HTTP server on 127.0.0.1 and a free port, running on its own thread
// for the length of a test, with a record of what it was sent. Slow routes
// wait on a gate that the server opens when it shuts down, so a test never
// hangs on a handler it left waiting.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/main_loop.h"

namespace fernhop::testing {

struct RecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;  // as the server parsed them
  std::string body;

  std::string header(const std::string& name) const {
    for (const auto& [key, value] : headers)
      if (strcasecmp(key.c_str(), name.c_str()) == 0) return value;
    return {};
  }
};

class LoopbackHttpServer {
 public:
  using Routes = std::function<void(httplib::Server& server, LoopbackHttpServer& self)>;

  explicit LoopbackHttpServer(const Routes& routes) {
    server_.set_logger([this](const httplib::Request& request, const httplib::Response&) {
      std::lock_guard<std::mutex> lock(mutex_);
      RecordedRequest record{request.method, request.path, {}, request.body};
      for (const auto& [key, value] : request.headers) record.headers.emplace(key, value);
      requests_.push_back(std::move(record));
    });
    routes(server_, *this);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ > 0) {
      thread_ = std::thread([this] { server_.listen_after_bind(); });
      // stop() is a no-op until the accept loop runs, so wait for it (bounded).
      for (int i = 0; i < 5000 && !server_.is_running(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  ~LoopbackHttpServer() {
    open_gate();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  LoopbackHttpServer(const LoopbackHttpServer&) = delete;
  LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

  int port() const { return port_; }
  bool ok() const { return port_ > 0; }
  std::string url(const std::string& path = "") const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

  // For slow routes: waits until the gate opens or `max` passes.
  void wait_at_gate(std::chrono::milliseconds max) {
    std::unique_lock<std::mutex> lock(mutex_);
    ++waiting_at_gate_;
    gate_cv_.wait_for(lock, max, [this] { return gate_open_; });
  }
  void open_gate() {
    std::lock_guard<std::mutex> lock(mutex_);
    gate_open_ = true;
    gate_cv_.notify_all();
  }
  int waiting_at_gate() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return waiting_at_gate_;
  }

  // Requests whose answers have been written, in the order they finished.
  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mutex_;
  std::condition_variable gate_cv_;
  bool gate_open_ = false;
  int waiting_at_gate_ = 0;
  std::vector<RecordedRequest> requests_;
};

// Runs frames of a loop on the real clock until `done` holds or `max_ms`
// passes; true when `done` held.
template <typename Predicate>
bool run_loop_until(MainLoop& loop, Predicate done, int max_ms = 5000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_ms);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    loop.run_frame();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
  return true;
}

// Runs frames for a stretch of real time (to show that something does not
// happen).
inline void run_loop_for(MainLoop& loop, int ms) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < deadline) {
    loop.run_frame();
    std::this_thread::sleep_for(std::chrono::microseconds(500));
  }
}

}  // namespace fernhop::testing
