// fernhop-netem: a seeded UDP proxy with loss, delay, jitter, duplication,
// reordering and blackouts, for trying the race link on a bad network.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "core/main_loop.h"
#include "fernhop_netem.h"
#include "tool_args.h"

namespace {

volatile std::sig_atomic_t g_stop_signal = 0;
void on_stop_signal(int signal) { g_stop_signal = signal; }

// A shape flag given for both directions or for one; -1 means not given.
struct ShapeFlags {
  double loss = -1, delay = -1, jitter = -1, duplicate = -1, reorder = -1;
  void apply_to(fernhop::netem::LinkShape& shape) const {
    if (loss >= 0) shape.loss_percent = loss;
    if (delay >= 0) shape.delay_ms = delay;
    if (jitter >= 0) shape.jitter_ms = jitter;
    if (duplicate >= 0) shape.duplicate_percent = duplicate;
    if (reorder >= 0) shape.reorder_percent = reorder;
  }
};

void add_shape_flags(fernhop::tools::ToolArgs& args, const std::string& prefix,
                     const std::string& which, ShapeFlags& flags) {
  args.real("--" + prefix + "loss", "PERCENT", &flags.loss, 0, 100,
            "packets lost " + which + " (0..100)");
  args.real("--" + prefix + "delay", "MS", &flags.delay, 0, 60000, "delay " + which);
  args.real("--" + prefix + "jitter", "MS", &flags.jitter, 0, 60000,
            "each packet's delay varies by up to this much " + which + " (order kept)");
  args.real("--" + prefix + "duplicate", "PERCENT", &flags.duplicate, 0, 100,
            "packets sent twice " + which);
  args.real("--" + prefix + "reorder", "PERCENT", &flags.reorder, 0, 100,
            "packets held back so later ones pass them " + which);
}

// Handles one line read from standard input.
void run_command(const std::string& line, fernhop::netem::FernhopNetem& proxy,
                 fernhop::MainLoop& loop) {
  std::string word, rest;
  const std::size_t space = line.find(' ');
  word = line.substr(0, space);
  if (space != std::string::npos) rest = line.substr(space + 1);
  if (word == "blackout") {
    char* end = nullptr;
    const long ms = std::strtol(rest.c_str(), &end, 10);
    if (rest.empty() || *end != '\0' || ms <= 0 || ms > 3600000) {
      std::fprintf(stderr, "fernhop-netem: blackout wants milliseconds from 1 to 3600000\n");
      return;
    }
    proxy.blackout(ms);
    std::printf("fernhop-netem blackout ms=%ld\n", ms);
  } else if (word == "counters") {
    std::printf("%s", proxy.counters_text().c_str());
  } else if (word == "quit") {
    loop.request_quit(0);
  } else if (!word.empty()) {
    std::fprintf(stderr, "fernhop-netem: unknown command '%s' (blackout MS, counters, quit)\n",
                 word.c_str());
  }
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  using namespace fernhop;
  std::string listen = "127.0.0.1:0";
  std::string target;
  std::int64_t seed = 1;
  ShapeFlags both, up, down;
  tools::ToolArgs args(
      "fernhop-netem", "--target HOST:PORT [--listen HOST:PORT] [--seed N] [shape flags]",
      "A UDP proxy that forwards datagrams between clients and a target through a seeded\n"
      "bad link. Each shape flag sets both directions; --up-* (client to target) and\n"
      "--down-* (target to client) set one and win over the flag for both.\n"
      "Prints 'fernhop-netem ready udp=PORT target=HOST:PORT' once listening (port 0\n"
      "picks a free one). Commands on standard input, one a line: 'blackout MS' drops\n"
      "everything both ways for MS milliseconds, 'counters' prints the counters, 'quit'\n"
      "ends. SIGINT, SIGTERM or 'quit' print the counters and exit 0 (the end of standard\n"
      "input only ends the commands).");
  args.text("--listen", "HOST:PORT", &listen, "where clients send (default 127.0.0.1:0)");
  args.text("--target", "HOST:PORT", &target, "where datagrams go on to (required)");
  args.integer("--seed", "N", &seed, 0, INT64_MAX, "seed of every decision (default 1)");
  add_shape_flags(args, "", "both ways", both);
  add_shape_flags(args, "up-", "client to target", up);
  add_shape_flags(args, "down-", "target to client", down);
  if (auto exit = args.parse(argc, argv)) return *exit;

  netem::NetemSettings settings;
  if (target.empty()) return args.fail("--target HOST:PORT is required");
  if (!netem::parse_host_port(listen, settings.listen_host, settings.listen_port))
    return args.fail("--listen wants HOST:PORT with an IPv4 host, not '" + listen + "'");
  if (!netem::parse_host_port(target, settings.target_host, settings.target_port) ||
      settings.target_port == 0)
    return args.fail("--target wants HOST:PORT with an IPv4 host and a port, not '" + target + "'");
  settings.seed = static_cast<std::uint64_t>(seed);
  both.apply_to(settings.up);
  both.apply_to(settings.down);
  up.apply_to(settings.up);
  down.apply_to(settings.down);

  MainLoop loop;
  // Delays are kept to the millisecond: the loop never idles longer.
  loop.set_max_idle_us(1000);
  netem::FernhopNetem proxy(loop, settings);
  if (!proxy.start()) {
    std::fprintf(stderr, "fernhop-netem: %s\n", proxy.error().c_str());
    return 1;
  }
  std::signal(SIGINT, on_stop_signal);
  std::signal(SIGTERM, on_stop_signal);
  std::printf("fernhop-netem ready udp=%d target=%s:%d\n", proxy.port(),
              settings.target_host.c_str(), settings.target_port);
  std::fflush(stdout);

  // Standard input is read without blocking, a line at a time.
  const int flags = ::fcntl(STDIN_FILENO, F_GETFL, 0);
  const bool stdin_usable = flags >= 0 && ::fcntl(STDIN_FILENO, F_SETFL, flags | O_NONBLOCK) == 0;
  std::string pending;
  bool stdin_open = stdin_usable;
  loop.add_poll_hook([&] {
    if (g_stop_signal) loop.request_quit(0);
    if (!stdin_open) return;
    char buffer[512];
    for (int i = 0; i < 16; ++i) {
      const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof(buffer));
      if (n == 0) {  // no more commands; run on until a signal
        stdin_open = false;
        return;
      }
      if (n < 0) return;
      pending.append(buffer, static_cast<std::size_t>(n));
      for (std::size_t at; (at = pending.find('\n')) != std::string::npos;) {
        std::string line = pending.substr(0, at);
        pending.erase(0, at + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        run_command(line, proxy, loop);
      }
      if (pending.size() > 4096) pending.clear();  // no line is that long
    }
  });
  const int code = loop.run();
  std::printf("%s", proxy.counters_text().c_str());
  std::fflush(stdout);
  return code;
}
