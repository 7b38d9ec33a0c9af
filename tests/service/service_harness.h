// A real fernhop-service process on a temporary data directory, reached over
// loopback HTTP with the project's own client, plus the admin commands and a
// race server's request signing. Shared by the service tests and benchmarks.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/main_loop.h"
#include "core/text.h"
#include "core/value.h"
#include "http/http_client.h"
#include "http/request_signing.h"

// Runs the service program as a child process and talks to it as a client, a race server or an
// administrator. ServiceProcess starts the program, reads its address from the log and moves its
// clock through a file; its admin commands run the same program on the same data directory.
// ServiceClient turns the callback-based HTTP client into blocking calls that return a Reply.
// TempDir owns the directory holding the data, logs and clock file, so it must outlive the
// process. POSIX leaves it to the program to declare environ, which both spawn calls pass on.
extern char** environ;

namespace fernhop::service_test {

#ifndef FERNHOP_SERVICE_BINARY
#error "FERNHOP_SERVICE_BINARY must name the fernhop-service program"
#endif

// A file that cannot be opened gives an empty string, not an error; start() relies on this while
// the log may not exist yet.
inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

class TempDir {
 public:
  TempDir() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "fernhop-service-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so it needs the string's own writable buffer.
    char* made = mkdtemp(pattern.data());
    // An empty path marks failure and keeps the destructor from removing anything.
    path_ = made ? made : "";
  }
  ~TempDir() {
    std::error_code ec;
    // The error_code overload reports failure without throwing, which matters inside a destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  // A copy would remove the same directory a second time, while the other object may still be
  // using it.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs a program to its end; its standard output (and error) as text.
struct CommandResult {
  // Stays -1 when the program could not be spawned or was ended by a signal.
  int exit_code = -1;
  std::string output;
};

// Input and output go through files, so a long output cannot fill a pipe and block the child while
// this function waits. The file names are fixed, so two commands must not share a scratch
// directory at the same time.
inline CommandResult run_command(const std::vector<std::string>& args, const std::string& input,
                                 const std::string& scratch_dir) {
  CommandResult result;
  const std::string in_path = scratch_dir + "/command-input.txt";
  const std::string out_path = scratch_dir + "/command-output.txt";
  {
    // The inner block closes the stream, which flushes the input to disk before the child opens
    // it.
    std::ofstream in(in_path, std::ios::binary);
    in << input;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, in_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  // Has to come after the open on descriptor 1, so that errors land in the same file as the
  // output.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  std::vector<char*> argv;
  // The pointers refer to the strings in args, which must stay unchanged until the spawn returns.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  // posix_spawn takes argv[0] as a path and does not search PATH.
  if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  posix_spawn_file_actions_destroy(&actions);
  result.output = read_file(out_path);
  return result;
}

struct Reply {
  int status = 0;
  Value json;
  std::string body;
  std::vector<HttpHeader> headers;

  // Needs both a 2xx status and a true ok in the JSON, so a 200 whose body is not JSON does not
  // count as success.
  bool ok() const { return status >= 200 && status <= 299 && json["ok"].as_bool(); }
  std::string error() const { return json["error"].as_string(); }
};

// Synchronous calls over the project's main-loop HTTP client: the loop is
// run until the answer arrives (bounded by the request's own time-out).
class ServiceClient {
 public:
  explicit ServiceClient(std::string base_url) : base_url_(std::move(base_url)), http_(loop_) {}

  Reply send(const std::string& method, const std::string& path, const std::string& body,
             std::vector<HttpHeader> headers) {
    HttpRequest request;
    request.method = method;
    request.url = base_url_ + path;
    request.headers = std::move(headers);
    request.body = body;
    request.timeout_ms = 15000;
    request.max_response_bytes = 4 * 1024 * 1024;
    Reply reply;
    bool done = false;
    // A return of 0 is treated as a request that never began: no callback is awaited and the reply
    // keeps status 0.
    if (http_.send(std::move(request), [&](const HttpResponse& response) {
          reply.status = response.status;
          reply.body = response.body;
          JsonParseResult parsed = parse_json(response.body);
          // A body that does not parse leaves json at its default; the raw text stays in body for
          // failure messages.
          if (parsed.ok) reply.json = std::move(parsed.value);
          done = true;
        }) == 0)
      return reply;
    // The request's own 15 s time-out ends it; the count only guards against
    // a loop that stopped turning.
    for (int frames = 0; !done && frames < 2000000; ++frames) {
      loop_.run_frame();
      if (!done) std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return reply;
  }

  Reply post(const std::string& path, const Value& body, const std::string& token = {}) {
    return send("POST", path, to_json(body), json_headers(token));
  }
  Reply get(const std::string& path, const std::string& token = {}) {
    return send("GET", path, "", json_headers(token));
  }
  // A race server's call: the body text is signed exactly as sent.
  Reply post_signed(const std::string& path, const std::string& body, const std::string& server_id,
                    const std::string& secret, std::int64_t unix_seconds) {
    SignedRequestHeaders signed_headers = sign_request(server_id, secret, body, unix_seconds);
    return send("POST", path, body, signed_headers.headers);
  }

  static std::vector<HttpHeader> json_headers(const std::string& token) {
    std::vector<HttpHeader> headers = {{"Accept", "application/json"},
                                       {"Content-Type", "application/json"}};
    // An empty token means an anonymous call with no Authorization header at all.
    if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
    return headers;
  }

  MainLoop& loop() { return loop_; }
  HttpClient& http() { return http_; }
  const std::string& base_url() const { return base_url_; }

 private:
  std::string base_url_;
  // Declared before http_, which is constructed from it and must be destroyed first.
  MainLoop loop_;
  HttpClient http_;
};

struct ServiceSettings {
  bool rate_limits = false;
  bool injected_clock = true;
  // Appended after the built-in arguments on every start, restarts included.
  std::vector<std::string> extra_args;
};

// One service process. Stopped (by its own pid) when the object goes, also
// when a test fails half-way.
class ServiceProcess {
 public:
  explicit ServiceProcess(std::string data_dir, ServiceSettings settings = {})
      : data_dir_(std::move(data_dir)), settings_(std::move(settings)) {
    clock_file_ = data_dir_ + "/clock.txt";
    // Written before any start, so the file already exists when the service or an admin command is
    // given its path.
    if (settings_.injected_clock) set_clock(1800000000);
  }
  ~ServiceProcess() { stop(); }
  ServiceProcess(const ServiceProcess&) = delete;
  ServiceProcess& operator=(const ServiceProcess&) = delete;

  // Starts the program and waits (bounded) for its ready line.
  bool start() {
    // Ending any earlier process first lets start() double as a restart on the same data.
    stop();
    // Each start gets its own log, service-1.log and then service-2.log, so a ready line from an
    // earlier run cannot be mistaken for this one.
    log_path_ = data_dir_ + "/service-" + std::to_string(++starts_) + ".log";
    // Port 0 lets the system choose a free port; the real address is read from the ready line
    // below.
    std::vector<std::string> args = {
        FERNHOP_SERVICE_BINARY,  "--data", data_dir_ + "/data", "--listen", "127.0.0.1:0",
        "--password-iterations", "10000"};
    if (!settings_.rate_limits) args.push_back("--no-rate-limits");
    if (settings_.injected_clock) {
      args.push_back("--clock-file");
      args.push_back(clock_file_);
    }
    for (const auto& a : settings_.extra_args) args.push_back(a);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    const int rc = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      // After a failed spawn the value of pid_ is unspecified; 0 keeps stop() from signalling some
      // other process.
      pid_ = 0;
      return false;
    }
    // 400 rounds of 25 ms allow about 10 seconds for the ready line.
    for (int i = 0; i < 400; ++i) {
      const std::string log = read_file(log_path_);
      const std::size_t at = log.find("| ready | listen=");
      if (at != std::string::npos) {
        const std::size_t start = at + std::string("| ready | listen=").size();
        // The address runs from just after the marker to the next space.
        const std::size_t end = log.find(' ', start);
        base_url_ = log.substr(start, end - start);
        return true;
      }
      int status = 0;
      // Notices a process that ended before it was ready. This call also reaps it, so pid_ must be
      // cleared: the system may give the number to another process.
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return false;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    // On time-out the process is still running and pid_ is kept, so the next stop(), or the
    // destructor, ends it.
    return false;
  }

  void stop() { end_with(SIGTERM); }
  // The process dies at once, between whatever it was doing.
  void kill_hard() { end_with(SIGKILL); }

  void set_clock(std::int64_t unix_seconds) {
    now_ = unix_seconds;
    const std::string tmp = clock_file_ + ".tmp";
    {
      std::ofstream out(tmp);
      out << unix_seconds << "\n";
    }
    // The new time is written to a second file and moved into place; within one directory the
    // rename is atomic, so a reader sees the old time or the new one, not a half-written file.
    std::filesystem::rename(tmp, clock_file_);
  }
  void advance_clock(std::int64_t seconds) { set_clock(now_ + seconds); }
  std::int64_t now() const { return now_; }

  // Uses the same data directory, password iterations and clock file as the service, so its
  // changes and times fit the running process. Returns only once the command has ended.
  CommandResult admin(const std::vector<std::string>& command, const std::string& input = {}) {
    std::vector<std::string> args = {
        FERNHOP_SERVICE_BINARY,  "admin", "--data", data_dir_ + "/data",
        "--password-iterations", "10000"};
    if (settings_.injected_clock) {
      args.push_back("--clock-file");
      args.push_back(clock_file_);
    }
    for (const auto& c : command) args.push_back(c);
    return run_command(args, input, data_dir_);
  }

  std::string log() const { return read_file(log_path_); }
  const std::string& base_url() const { return base_url_; }
  const std::string& data_dir() const { return data_dir_; }
  pid_t pid() const { return pid_; }

 private:
  void end_with(int signal_number) {
    // Makes repeated stops harmless, and matters because kill() with pid 0 would signal the test's
    // whole process group.
    if (pid_ <= 0) return;
    kill(pid_, signal_number);
    int status = 0;
    // 200 polls of 10 ms give the process about 2 seconds to exit before it is killed.
    for (int i = 0; i < 200; ++i) {
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = 0;
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    kill(pid_, SIGKILL);
    // Can wait without a limit because SIGKILL cannot be caught or ignored; the wait also keeps
    // the child from staying a zombie.
    waitpid(pid_, &status, 0);
    pid_ = 0;
  }

  std::string data_dir_;
  ServiceSettings settings_;
  std::string clock_file_;
  std::string log_path_;
  std::string base_url_;
  // 0 means there is no process to signal or wait for.
  pid_t pid_ = 0;
  int starts_ = 0;
  std::int64_t now_ = 0;
};

}  // namespace fernhop::service_test
