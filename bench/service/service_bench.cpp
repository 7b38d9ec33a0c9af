// Throughput of a real fernhop-service process over loopback HTTP, with
// eight requests in flight through the project's HTTP client:
//   allocations plus admissions, signed server heartbeats, and lobby lists
//   with 1000 open rooms.
// The data directory is seeded in process (accounts, linked devices, rooms)
// through the same calls, then the program serves it.
#include <benchmark/benchmark.h>

#include <functional>
#include <memory>

#include "service/service.h"
#include "service_harness.h"

namespace fernhop::service_test {
namespace {

// Seeds a data folder through the service's own calls, starts the service program on it and
// measures how fast it answers. A benchmark builds a BenchService, then hands run_lanes a step
// that sends one or two requests and reports through a callback. The end of one step starts the
// next in the same lane, so at most eight are under way, driven by the client's loop. Lanes index
// the seeded tokens and rooms directly, so a benchmark using them needs at least eight accounts.
constexpr int IN_FLIGHT = 8;
constexpr int ROOMS = 1000;

// Builds a call for the in-process service, which handles it without a socket. An empty token
// leaves the authorization header out, as in the pairing calls, made before a token exists.
service::ServiceRequest json_request(const std::string& path, const Value& body,
                                     const std::string& token = {}) {
  service::ServiceRequest r;
  r.method = "POST";
  r.path = path;
  r.body = to_json(body);
  r.remote_address = "127.0.0.1";
  if (!token.empty()) r.headers.emplace_back("authorization", "Bearer " + token);
  return r;
}

// tokens and lobby_ids run in parallel: entry i of both belongs to the account named bench plus i.
struct Seeded {
  std::vector<std::string> tokens;
  std::vector<std::string> lobby_ids;
  std::string server_id = "bench-server";
  std::string secret;
};

// Accounts with a linked device and a room each, and one race server.
Seeded seed(const std::string& data_dir, int accounts) {
  Seeded out;
  service::ServiceOptions options;
  options.data_dir = data_dir;
  options.password_iterations = 10000;
  // Applies to seeding alone; the process under test gets its own sync flag.
  options.sync = service::SyncMode::normal;
  options.rate_limits = false;
  std::string error;
  auto svc = service::FernhopService::open(options, error);
  if (!svc) return out;
  service::FernhopService::ServerRegistration reg;
  svc->register_server("live", out.server_id, "fernhop", reg, error);
  out.secret = reg.secret;
  for (int i = 0; i < accounts; ++i) {
    const std::string name = "bench" + std::to_string(i);
    std::int64_t id = 0;
    svc->create_account("live", name, "Bench " + std::to_string(i), "correct-horse-battery", id,
                        error);
    // Pairing depends on this order: start yields a code and its secret, the approval ties the
    // code to the account, and the status call, made afterwards with both values, returns the
    // access token.
    const auto start =
        svc->handle(json_request("/api/games/account/pair/start",
                                 Dict{{"game_key", "fernhop"}, {"device_id", "device_" + name}}));
    const Value started = parse_json(start.body).value;
    svc->approve_pairing("live", started["pair_code"].as_string(), name, error);
    const auto linked = svc->handle(json_request(
        "/api/games/account/pair/status",
        Dict{{"pair_code", started["pair_code"]}, {"pair_secret", started["pair_secret"]}}));
    const std::string token = parse_json(linked.body).value["access_token"].as_string();
    const auto lobby = svc->handle(
        json_request("/api/games/fernhop-native/lobbies/create",
                     Dict{{"protocol_version", "fernhop-v3"}, {"max_players", 8}}, token));
    out.tokens.push_back(token);
    out.lobby_ids.push_back(parse_json(lobby.body).value["lobby"]["lobby_id"].as_string());
  }
  return out;
}

// Keeps IN_FLIGHT lanes busy until `total` steps finished; a lane's step
// gets its index and a callback to call when it is done.
void run_lanes(ServiceClient& client, int total,
               const std::function<void(int lane, std::function<void(bool)> done)>& step,
               int& failures) {
  // started caps how many steps begin and finished decides when to return. With a total of 64,
  // eight start at once and the other 56 follow as lanes free up. A step must call done exactly
  // once: without a call its lane stalls, and a second call counts it twice.
  int started = 0;
  int finished = 0;
  std::function<void(int)> next = [&](int lane) {
    if (started >= total) return;
    ++started;
    // lane is copied because the callback can run after this call of next has ended.
    step(lane, [&, lane](bool ok) {
      ++finished;
      // A failed step counts as finished too and its lane goes on, so failures do not shorten the
      // batch.
      if (!ok) ++failures;
      next(lane);
    });
  };
  for (int lane = 0; lane < IN_FLIGHT; ++lane) next(lane);
  for (long frames = 0; finished < total && frames < 50000000; ++frames) client.loop().run_frame();
}

// Member order matters: destruction runs backwards, so the client goes first, then the process,
// then the folder it works in. client stays null when the process did not start, which is what the
// benchmarks check.
struct BenchService {
  TempDir dir;
  Seeded seeded;
  std::unique_ptr<ServiceProcess> process;
  std::unique_ptr<ServiceClient> client;

  // sync_normal: commits reach the operating system but are not flushed to
  // the disk one by one (still safe when the process is killed).
  BenchService(int accounts, bool sync_normal) {
    // Seeding has to finish before the process starts, so that it opens a complete folder.
    seeded = seed(dir.path() + "/data", accounts);
    std::vector<std::string> extra;
    if (sync_normal) extra = {"--sync", "normal"};
    process = std::make_unique<ServiceProcess>(dir.path(), ServiceSettings{false, false, extra});
    if (process->start()) client = std::make_unique<ServiceClient>(process->base_url());
  }
  std::int64_t now() const { return static_cast<std::int64_t>(std::time(nullptr)); }

  void send(HttpRequest request, std::function<void(const HttpResponse&)> done) {
    // Set here so that the built requests and the hand-made list request share one limit of 15
    // seconds.
    request.timeout_ms = 15000;
    client->http().send(std::move(request), std::move(done));
  }
  HttpRequest post(const std::string& path, const Value& body, const std::string& token) {
    HttpRequest r;
    r.method = "POST";
    r.url = process->base_url() + path;
    r.headers = ServiceClient::json_headers(token);
    r.body = to_json(body);
    return r;
  }
  HttpRequest signed_post(const std::string& path, const Value& body) {
    HttpRequest r;
    r.method = "POST";
    r.url = process->base_url() + path;
    r.body = to_json(body);
    // Signing comes last because it covers the body text; a later change to r.body would no longer
    // match the signature.
    r.headers = sign_request(seeded.server_id, seeded.secret, r.body, now()).headers;
    return r;
  }
  // Returns the outcome directly, unlike send, which reports through a callback.
  bool heartbeat() {
    const Reply r =
        client->post_signed("/api/games/realtime/server/heartbeat", to_json(heartbeat_body()),
                            seeded.server_id, seeded.secret, now());
    return r.ok();
  }
  // Region, game key and protocol version equal those requested in BM_AllocationPlusAdmission, so
  // this server fits its allocations.
  Value heartbeat_body() {
    return Dict{{"server_id", seeded.server_id},
                {"game_key", "fernhop"},
                {"region_id", "us-east"},
                {"endpoint", "enet://127.0.0.1:9080"},
                {"protocol_version", "fernhop-v3"},
                {"status", "online"},
                {"capacity", 1000},
                {"current_sessions", 0},
                {"metadata", Dict{{"runtime_instance_id", "runtime_bench"}}}};
  }
};

// One item is two requests in sequence: an allocation for the lane's own room, then a signed
// admission using the ticket and token it returned. The heartbeat before the loop announces the
// server as online.
void BM_AllocationPlusAdmission(benchmark::State& state) {
  BenchService bench(IN_FLIGHT, state.range(0) == 1);
  if (!bench.client || !bench.heartbeat()) {
    state.SkipWithError("service did not start");
    return;
  }
  int failures = 0;
  for (auto _ : state) {
    run_lanes(
        *bench.client, 64,
        [&](int lane, std::function<void(bool)> done) {
          const Dict body{{"game_key", "fernhop"},
                          {"protocol_version", "fernhop-v3"},
                          {"preferred_region", "us-east"},
                          {"lobby_id", bench.seeded.lobby_ids[lane]}};
          bench.send(bench.post("/api/games/realtime/allocate", body, bench.seeded.tokens[lane]),
                     [&, done](const HttpResponse& r) {
                       const Value a = parse_json(r.body).value;
                       // Without an allocation there is no ticket to consume, so the step ends as
                       // failed and the second request is not sent.
                       if (r.status != 200) return done(false);
                       const Dict consume{{"ticket", a["ticket"]["ticket"]},
                                          {"allocation_id", a["allocation_id"]},
                                          {"allocation_token", a["allocation_token"]},
                                          {"peer_id", 2}};
                       bench.send(bench.signed_post("/api/games/realtime/server/admission/consume",
                                                    consume),
                                  [done](const HttpResponse& c) { done(c.status == 200); });
                     });
        },
        failures);
  }
  // Ten iterations give 640 items, which is 1280 requests when every allocation succeeds. Failed
  // steps are included, so read the rate together with failures.
  state.SetItemsProcessed(state.iterations() * 64);
  state.counters["failures"] = failures;
}

void BM_ServerHeartbeat(benchmark::State& state) {
  // Zero accounts are enough, since heartbeats need just the registered server and its secret.
  BenchService bench(0, state.range(0) == 1);
  if (!bench.client) {
    state.SkipWithError("service did not start");
    return;
  }
  int failures = 0;
  // The body stays the same for the whole run; signed_post still signs each request anew with the
  // current time.
  const Value body = bench.heartbeat_body();
  for (auto _ : state) {
    run_lanes(
        *bench.client, 64,
        [&](int, std::function<void(bool)> done) {
          bench.send(bench.signed_post("/api/games/realtime/server/heartbeat", body),
                     [done](const HttpResponse& r) { done(r.status == 200); });
        },
        failures);
  }
  state.SetItemsProcessed(state.iterations() * 64);
  state.counters["failures"] = failures;
}

void BM_LobbyListWith1000Rooms(benchmark::State& state) {
  BenchService bench(ROOMS, state.range(0) == 1);
  if (!bench.client) {
    state.SkipWithError("service did not start");
    return;
  }
  int failures = 0;
  // Overwritten by each answer, so it ends as the row count of the last one, not a sum.
  std::size_t listed = 0;
  for (auto _ : state) {
    run_lanes(
        *bench.client, 32,
        [&](int lane, std::function<void(bool)> done) {
          HttpRequest r;
          r.url = bench.process->base_url() +
                  "/api/games/fernhop-native/lobbies?protocol_version=fernhop-v3";
          r.headers = ServiceClient::json_headers(bench.seeded.tokens[lane]);
          // 4 MiB leaves about 4194 bytes per room if all 1000 come in one answer.
          r.max_response_bytes = 4 * 1024 * 1024;
          bench.send(std::move(r), [&, done](const HttpResponse& answer) {
            listed = parse_json(answer.body).value["lobbies"].size();
            done(answer.status == 200);
          });
        },
        failures);
  }
  state.SetItemsProcessed(state.iterations() * 32);
  state.counters["failures"] = failures;
  state.counters["rows_per_answer"] = static_cast<double>(listed);
}

// Argument 0: every commit flushed to disk (the default); 1: --sync normal.
BENCHMARK(BM_AllocationPlusAdmission)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
// Real time is used because the work happens in another process, which the CPU time of this one
// would miss.
BENCHMARK(BM_ServerHeartbeat)
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();
// Argument 0 alone, so the list is measured with the default flushing.
BENCHMARK(BM_LobbyListWith1000Rooms)
    ->Arg(0)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(2.0)
    ->UseRealTime();

}  // namespace
}  // namespace fernhop::service_test
