// fernhop-service: the local web service.
//
//   fernhop-service --data DIR [--listen HOST:PORT] [options]   serve
//   fernhop-service admin --data DIR COMMAND ...                 administer
//
// Serving prints one ready line when it accepts requests, then one plain
// line per request; SIGINT or SIGTERM stops it.
#include <fcntl.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "service/service.h"

namespace {

using namespace fernhop;
using namespace fernhop::service;

constexpr const char* USAGE =
    "usage:\n"
    "  fernhop-service --data DIR [--listen HOST:PORT] [--public-url URL]\n"
    "                  [--clock-file PATH] [--password-iterations N]\n"
    "                  [--sync full|normal] [--no-rate-limits]\n"
    "  fernhop-service admin --data DIR [--environment live|sandbox] COMMAND\n"
    "    add-server SERVER_ID [--game GAME_KEY]   register a race server; writes its secret file\n"
    "    list-servers\n"
    "    create-account USERNAME DISPLAY_NAME     the password is read from standard input\n"
    "    list-devices [USERNAME]\n"
    "    revoke-device TOKEN_ID\n"
    "    approve-pair PAIR_CODE USERNAME           approve a device without the web page\n";

// Holds the settings of both modes. environment and game are used by the admin commands only, host
// and port by the server only; an option for the other mode is accepted and has no effect.
struct Arguments {
  ServiceOptions options;
  std::string host = "127.0.0.1";
  int port = 8470;
  std::string environment = "live";
  std::string game = "fernhop";
  std::vector<std::string> positional;
  bool public_url_given = false;
};

// Reads options and plain words in any order, starting at index first, which lets main skip the
// word "admin". On false, error holds a message for the user.
bool parse_arguments(int argc, char** argv, int first, Arguments& args, std::string& error) {
  for (int i = first; i < argc; ++i) {
    const std::string a = argv[i];
    // Takes the next argument as the option's value and moves i past it, so the loop does not read
    // it again. The value is taken as it stands, even if it begins with dashes.
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--data") {
      if (!value(args.options.data_dir)) return false;
    } else if (a == "--listen") {
      if (!value(v)) return false;
      const std::size_t colon = v.rfind(':');
      std::int64_t port = -1;
      if (colon == std::string::npos || !parse_int64(v.substr(colon + 1), port) || port < 0 ||
          port > 65535) {
        error = "--listen takes HOST:PORT (port 0 picks a free one)";
        return false;
      }
      args.host = v.substr(0, colon);
      args.port = static_cast<int>(port);
    } else if (a == "--public-url") {
      if (!value(args.options.public_url)) return false;
      args.public_url_given = true;
    } else if (a == "--clock-file") {
      if (!value(args.options.clock_file)) return false;
    } else if (a == "--password-iterations") {
      if (!value(v)) return false;
      // Text that is not a number becomes 0, which the minimum below then refuses.
      args.options.password_iterations = static_cast<int>(to_int64_or(v, 0));
      if (args.options.password_iterations < 10000) {
        error = "--password-iterations must be at least 10000";
        return false;
      }
    } else if (a == "--sync") {
      if (!value(v)) return false;
      if (v != "full" && v != "normal") {
        error = "--sync takes full or normal";
        return false;
      }
      args.options.sync = v == "full" ? SyncMode::full : SyncMode::normal;
    } else if (a == "--no-rate-limits") {
      args.options.rate_limits = false;
    } else if (a == "--environment") {
      if (!value(args.environment)) return false;
    } else if (a == "--game") {
      if (!value(args.game)) return false;
    } else if (a == "--help" || a == "-h") {
      std::cout << USAGE;
      // Help leaves the program at once, so it works without --data.
      std::exit(0);
    } else if (starts_with(a, "--")) {
      error = "unknown option " + a;
      return false;
    } else {
      args.positional.push_back(a);
    }
  }
  // Checked after the loop because --data may stand anywhere on the command line.
  if (args.options.data_dir.empty()) {
    error = "--data DIR is required";
    return false;
  }
  return true;
}

// Writes the secret and a line end to a file that only its owner can read, replacing what was
// there.
bool write_secret_file(const std::string& path, const std::string& secret, std::string& error) {
  // O_NOFOLLOW makes the open fail if the path is a symbolic link, so the secret is not written to
  // wherever the link points.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    error = "cannot write " + path;
    return false;
  }
  // The mode given to open applies only when the file is created; this call also narrows the mode
  // of a file that already existed.
  fchmod(fd, 0600);
  const std::string text = secret + "\n";
  // Success means that the whole text was taken by one write and that fsync reported it stored. A
  // short write counts as a failure.
  const bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) &&
                  ::fsync(fd) == 0;
  ::close(fd);
  if (!ok) error = "cannot write " + path;
  return ok;
}

// Runs one admin command directly on the data directory and returns the exit status: 0 for
// success, 1 when the work failed, 2 for wrong usage.
int run_admin(Arguments& args) {
  if (args.positional.empty()) {
    std::cerr << USAGE;
    return 2;
  }
  std::string error;
  auto service = FernhopService::open(args.options, error);
  if (!service) {
    std::cerr << "fernhop-service: " << error << "\n";
    return 1;
  }
  const std::string command = args.positional[0];
  const auto& p = args.positional;
  // The sizes tested here and below include the command word itself, so add-server with one server
  // id has size 2.
  if (command == "add-server" && p.size() == 2) {
    FernhopService::ServerRegistration reg;
    if (service->register_server(args.environment, p[1], args.game, reg, error) != Error::ok) {
      std::cerr << "fernhop-service: " << error << "\n";
      return 1;
    }
    const std::string dir = args.options.data_dir + "/secrets";
    // A directory that already exists is no error, so adding further servers works the same way as
    // the first. The mode is set each time on the next line.
    std::filesystem::create_directories(dir);
    chmod(dir.c_str(), 0700);
    // Environment and server id together form the name, for example live-race1.secret, so the same
    // id in both environments gets two files.
    const std::string path = dir + "/" + args.environment + "-" + reg.server_id + ".secret";
    if (!write_secret_file(path, reg.secret, error)) {
      std::cerr << "fernhop-service: " << error << "\n";
      return 1;
    }
    // The output names the file that holds the secret and does not print the secret itself, which
    // keeps it out of terminal history and captured output.
    std::cout << "server " << reg.server_id << " registered for " << args.game << " ("
              << args.environment << ")\n"
              << "secret file: " << std::filesystem::absolute(path).string() << "\n"
              << "start the race server with GAME_SERVER_ID=" << reg.server_id
              << " GAME_REALTIME_SERVER_AUTH_SECRET_FILE=<that file>\n";
    return 0;
  }
  if (command == "list-servers" && p.size() == 1) {
    std::cout << to_json_pretty(service->list_servers(args.environment)) << "\n";
    return 0;
  }
  if (command == "create-account" && p.size() == 3) {
    std::string password;
    // Reading from standard input keeps the password out of the argument list, which other local
    // users can often see. A trailing carriage return, left by input with Windows line ends, is
    // dropped so that it does not become part of the password.
    std::getline(std::cin, password);
    if (!password.empty() && password.back() == '\r') password.pop_back();
    std::int64_t id = 0;
    if (service->create_account(args.environment, p[1], p[2], password, id, error) != Error::ok) {
      std::cerr << "fernhop-service: " << error << "\n";
      return 1;
    }
    std::cout << "account " << id << " created: " << p[1] << "\n";
    return 0;
  }
  // The user name is optional; when it is absent an empty string is passed on.
  if (command == "list-devices" && p.size() <= 2) {
    std::cout << to_json_pretty(service->list_devices(args.environment, p.size() == 2 ? p[1] : ""))
              << "\n";
    return 0;
  }
  if (command == "revoke-device" && p.size() == 2) {
    // An id that is not a number is passed on as 0.
    if (service->revoke_device(args.environment, to_int64_or(p[1], 0), error) != Error::ok) {
      std::cerr << "fernhop-service: " << error << "\n";
      return 1;
    }
    std::cout << "device " << p[1] << " revoked\n";
    return 0;
  }
  if (command == "approve-pair" && p.size() == 3) {
    if (service->approve_pairing(args.environment, p[1], p[2], error) != Error::ok) {
      std::cerr << "fernhop-service: " << error << "\n";
      return 1;
    }
    std::cout << "pairing " << p[1] << " approved for " << p[2] << "\n";
    return 0;
  }
  // An unknown command and a known one with the wrong number of words both end up here.
  std::cerr << USAGE;
  return 2;
}

// Copies an httplib request into the service's own type, so the service does not depend on the
// HTTP library's request class.
ServiceRequest to_service_request(const httplib::Request& req) {
  ServiceRequest out;
  out.method = req.method;
  out.path = req.path;
  // httplib also puts the fields of a form post into params. Copying them for GET only keeps body
  // fields from appearing as query values; a POST handler works from the body.
  if (req.method == "GET")
    for (const auto& [key, value] : req.params) out.query.emplace_back(key, value);
  // Header names do not depend on case in HTTP. Storing them in lower case lets the service look
  // them up by one spelling.
  for (const auto& [name, value] : req.headers)
    out.headers.emplace_back(to_lower_ascii(name), value);
  out.body = req.body;
  out.remote_address = req.remote_addr;
  return out;
}

// Mostly idle: a worker waits on its connection far more than it works.
constexpr std::size_t WORKER_THREADS = 64;

// Binds the port, opens the service, installs the handlers and the signal thread, then serves
// until stopped. The order matters: the public address needs the real port, and the signal mask
// must be set before other threads start.
int run_server(Arguments& args) {
  const auto started = std::chrono::steady_clock::now();
  httplib::Server server;
  // The limit sits 69,632 bytes above the largest save body. httplib refuses anything larger with
  // a 413 before the handler runs, and the error handler below supplies its text.
  server.set_payload_max_length(MAX_SAVE_BODY_BYTES + 65536 + 4096);
  server.set_read_timeout(10, 0);
  server.set_write_timeout(10, 0);
  // Answers are small and written in pieces: without this, Nagle's rule and
  // delayed acknowledgements add tens of milliseconds to each one.
  server.set_tcp_nodelay(true);
  server.set_keep_alive_max_count(1000);
  // Each open connection holds a worker until it has been idle for the
  // keep-alive time (5 s), so a pool the size of the core count is held up
  // by a few dozen players or bots keeping their connections; new requests,
  // the race servers' admission checks among them, would wait seconds.
  server.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
  // Bound before the service opens, so a port picked by the system (port 0)
  // is known for the approval links.
  int port = args.port;
  if (port == 0) {
    port = server.bind_to_any_port(args.host.c_str());
  } else if (!server.bind_to_port(args.host.c_str(), port)) {
    port = -1;
  }
  // Both ways of binding report failure as a value below 1, so one test covers them.
  if (port <= 0) {
    log_error("FERNHOP_SERVICE",
              {"start_failed", "cannot listen on " + args.host + ":" + std::to_string(args.port)});
    return 1;
  }
  if (!args.public_url_given)
    args.options.public_url = "http://" + args.host + ":" + std::to_string(port);
  std::string error;
  auto service = FernhopService::open(args.options, error);
  if (!service) {
    log_error("FERNHOP_SERVICE", {"start_failed", error});
    return 1;
  }
  // The service is captured by reference and used by many workers. It lives in this function,
  // which does not return while the server is listening.
  auto handler = [&service](const httplib::Request& req, httplib::Response& res) {
    const ServiceResponse out = service->handle(to_service_request(req));
    res.status = out.status;
    // emplace adds to httplib's multimap, so a header that occurs more than once, such as
    // Set-Cookie, keeps all its values.
    for (const auto& [name, value] : out.headers) res.headers.emplace(name, value);
    res.set_content(out.body, out.content_type.c_str());
  };
  server.Get(".*", handler);
  server.Post(".*", handler);
  server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
    // httplib calls this for error answers from the service too. Those already have a body, which
    // must be kept; only errors raised by the library itself get the text below.
    if (!res.body.empty()) return;
    const char* text = res.status == 413   ? "The request is too large."
                       : res.status == 404 ? "This service call does not exist."
                                           : "The request could not be handled.";
    // The JSON is put together by hand, which works because the three texts are fixed and contain
    // nothing that needs escaping.
    res.set_content(std::string("{\"ok\":false,\"error\":\"") + text + "\"}", "application/json");
  });

  // Signals are taken by one thread that stops the server; the HTTP workers
  // never see them.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  // New threads inherit the mask of the thread that starts them, so this must run before the
  // stopper and the worker pool exist. A blocked signal that arrives early stays pending until
  // sigwait takes it.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  std::thread stopper([&] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    // Stopping the server makes listen_after_bind return, so the end of run_server is reached in
    // the normal way and the service is closed by its destructor.
    server.stop();
  });
  // Detached because the thread may still be waiting for a signal if listening ends for another
  // reason; a join would then hang.
  stopper.detach();

  const auto ready_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                            std::chrono::steady_clock::now() - started)
                            .count();
  // The port is already bound and listening at this point, so a client that connects on seeing
  // this line waits in the system's queue until the loop below accepts it.
  log_info("FERNHOP_SERVICE",
           {"ready", "listen=http://" + args.host + ":" + std::to_string(port),
            "public=" + service->options().public_url,
            "data=" + std::filesystem::absolute(args.options.data_dir).string(),
            "clock=" + std::string(args.options.clock_file.empty() ? "system" : "file"),
            "startup_ms=" + std::to_string(ready_ms)});
  server.listen_after_bind();
  log_info("FERNHOP_SERVICE", {"stopped"});
  return 0;
}

}  // namespace

// A command line that cannot be used ends with status 2, in both modes.
int main(int argc, char** argv) {
  Arguments args;
  std::string error;
  const bool admin = argc > 1 && std::string(argv[1]) == "admin";
  if (!parse_arguments(argc, argv, admin ? 2 : 1, args, error)) {
    std::cerr << "fernhop-service: " << error << "\n" << USAGE;
    return 2;
  }
  if (admin) return run_admin(args);
  // The word "serve" is accepted but not needed; any other plain word is treated as wrong usage,
  // so a mistyped command does not start a server.
  if (!args.positional.empty() && !(args.positional.size() == 1 && args.positional[0] == "serve")) {
    std::cerr << USAGE;
    return 2;
  }
  return run_server(args);
}
