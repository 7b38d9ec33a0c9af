// A program under test as a child process, its output (stdout and stderr)
// in a file, stopped by its own pid (killed if still running at the end).
// Every wait is bounded.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

extern char** environ;

namespace fernhop {

class ChildProcess {
 public:
  // `environment`: "NAME=value" lines, the child's whole environment.
  ChildProcess(const std::string& binary, const std::vector<std::string>& args,
               const std::vector<std::string>& environment, std::string log_path)
      : _log_path(std::move(log_path)) {
    std::vector<std::string> env_lines = environment;
    std::vector<char*> envp;
    for (std::string& line : env_lines) envp.push_back(line.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {binary};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, _log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (posix_spawn(&_pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) _pid = 0;
    posix_spawn_file_actions_destroy(&actions);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;
  ~ChildProcess() {
    if (_pid > 0) {
      kill(_pid, SIGKILL);
      waitpid(_pid, nullptr, 0);
    }
  }

  std::string output() const {
    std::ifstream in(_log_path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
  }
  // True once `text` is in the output; false after `max_ms` or when the
  // process ended without writing it.
  bool wait_for_output(std::string_view text, int max_ms = 10000) {
    for (int waited = 0; waited < max_ms; waited += 20) {
      if (output().find(text) != std::string::npos) return true;
      if (exited()) return output().find(text) != std::string::npos;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
  }
  bool exited() {
    if (_pid <= 0) return true;
    int status = 0;
    if (waitpid(_pid, &status, WNOHANG) == _pid) {
      _exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      _pid = 0;
      return true;
    }
    return false;
  }
  // The exit code, or -1 when it did not end within `max_ms`.
  int wait_exit(int max_ms = 10000) {
    for (int waited = 0; waited < max_ms; waited += 10) {
      if (exited()) return _exit_code;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return -1;
  }
  void signal(int number) {
    if (_pid > 0) kill(_pid, number);
  }
  // Asks the program to end as it would be at shutdown (SIGTERM) and gives
  // it `grace_ms`; one still running then is killed when the object goes.
  void stop(int grace_ms = 3000) {
    signal(SIGTERM);
    wait_exit(grace_ms);
  }

  // `extra` lines, then this process's own environment without a display:
  // a program started so takes its server role whatever the machine has.
  static std::vector<std::string> environment_without_display(std::vector<std::string> extra) {
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string_view entry(*e);
      if (entry.rfind("DISPLAY=", 0) == 0 || entry.rfind("WAYLAND_DISPLAY=", 0) == 0) continue;
      extra.emplace_back(entry);
    }
    return extra;
  }

 private:
  std::string _log_path;
  pid_t _pid = 0;
  int _exit_code = -1;
};

}  // namespace fernhop
