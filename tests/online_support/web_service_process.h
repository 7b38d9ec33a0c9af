// The local web service as a real child process for one test: a fresh data
// directory, a free loopback port, its ready line awaited, and the process
// stopped by its own pid when the test ends (also when the test fails).
//
// Everything the test prints about the service (its output lines) is kept so
// a test can check that no secret reached a log line.
#pragma once

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/files.h"
#include "shell/scratch_dir.h"

namespace fernhop {

// A port nothing listens on right now (the kernel's pick, released at once).
inline int free_loopback_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return 0;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  int port = 0;
  socklen_t length = sizeof(address);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(fd);
  return port;
}

class WebServiceProcess {
 public:
  WebServiceProcess() = default;
  WebServiceProcess(const WebServiceProcess&) = delete;
  WebServiceProcess& operator=(const WebServiceProcess&) = delete;
  ~WebServiceProcess() { stop(); }

  // Starts the service; false (with `error()`) when it did not come up.
  bool start(const std::vector<std::string>& extra_args = {}) {
    data_dir_ = make_scratch_dir("fernhop-service");
    if (data_dir_.empty()) return fail("no scratch directory");
    output_path_ = path_join(data_dir_, "service-output.log");
    port_ = free_loopback_port();
    if (port_ == 0) return fail("no free port");
#ifndef FERNHOP_SERVICE_BINARY
    return fail("the local web service is not part of this build");
#else
    std::vector<std::string> args = {
        FERNHOP_SERVICE_BINARY, "--data-dir", data_dir_ + "/db", "--port",
        std::to_string(port_),  "--bind",     "127.0.0.1"};
    args.insert(args.end(), extra_args.begin(), extra_args.end());
    pid_ = ::fork();
    if (pid_ < 0) return fail("fork failed");
    if (pid_ == 0) {
      const int out = ::open(output_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(argv[0], argv.data());
      ::_exit(127);
    }
    // Bounded wait for the ready line: 15 s at most.
    for (int i = 0; i < 1500; ++i) {
      if (output().find(READY_MARK) != std::string::npos) return true;
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return fail("the service exited before it was ready: " + output());
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return fail("no ready line within 15 s: " + output());
#endif
  }

  void stop() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      bool gone = false;
      for (int i = 0; i < 300 && !gone; ++i) {
        int status = 0;
        if (::waitpid(pid_, &status, WNOHANG) == pid_)
          gone = true;
        else
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      if (!gone) {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
      }
      pid_ = -1;
    }
    if (!data_dir_.empty()) {
      remove_scratch_dir(data_dir_);
      data_dir_.clear();
    }
  }

  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int port() const { return port_; }
  const std::string& data_dir() const { return data_dir_; }
  const std::string& error() const { return error_; }
  std::string output() const {
    std::string text;
    read_file(output_path_, text);
    return text;
  }

  static constexpr const char* READY_MARK = "ready";

 private:
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }
  std::string data_dir_;
  std::string output_path_;
  std::string error_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace fernhop
