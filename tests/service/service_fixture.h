// A running service per test, with the steps most tests need: a linked
// account, a registered and heartbeating race server, a room.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "service_harness.h"

namespace fernhop::service_test {

// Gives each test a service process on its own temporary directory and a client connected to it.
// Setup goes through the paths a real installation uses: admin commands create accounts and
// servers, and HTTP calls pair devices, send heartbeats, open rooms and allocate. The helpers
// return small records holding the token or secret that later calls need. Order matters: the
// service must be started before the client is built, an account linked before it creates a room,
// and a server registered before it signs anything.
struct LinkedAccount {
  std::string username;
  std::string token;
  std::int64_t id = 0;
  std::string display_name;
};

// Filled by register_server: secret is the trimmed content of the file at secret_path and signs
// this server's requests.
struct RaceServer {
  std::string id;
  std::string secret;
  std::string secret_path;
};

class ServiceFixture : public ::testing::Test {
 protected:
  // Default settings mean rate limits off and a clock the test controls. A suite needing others
  // can override this and call start_service itself.
  void SetUp() override { start_service({}); }

  // The address is known only after start() succeeds, so the client comes last. A failed assertion
  // returns from this function alone and leaves client_ unset.
  void start_service(ServiceSettings settings) {
    service_ = std::make_unique<ServiceProcess>(dir_.path(), std::move(settings));
    ASSERT_TRUE(service_->start()) << service_->log();
    client_ = std::make_unique<ServiceClient>(service_->base_url());
  }
  void restart_service() {
    // Our open keep-alive connections would hold the old process's workers.
    client_.reset();
    // start() ends the running process first and reuses the same data directory. The new process
    // may listen on another port, so the client is rebuilt from the new address.
    ASSERT_TRUE(service_->start()) << service_->log();
    client_ = std::make_unique<ServiceClient>(service_->base_url());
  }

  ServiceProcess& service() { return *service_; }
  ServiceClient& client() { return *client_; }

  // Creates the account with the admin command and links a device to it
  // through the real pairing calls.
  LinkedAccount link_account(const std::string& username, const std::string& display_name = {},
                             const std::string& prefix = {}) {
    LinkedAccount account;
    account.username = username;
    account.display_name = display_name.empty() ? "Runner " + username : display_name;
    std::vector<std::string> create = {"create-account", username, account.display_name};
    // The environment option goes in front of the command name, so it is inserted at the
    // beginning. Only this exact prefix selects the sandbox.
    if (prefix == "/SandBox") create.insert(create.begin(), {"--environment", "sandbox"});
    // The second argument is the command's standard input, which carries the password.
    const CommandResult created = service_->admin(create, "correct-horse-battery\n");
    EXPECT_EQ(created.exit_code, 0) << created.output;
    // Pairing takes three steps: the device starts it, the admin command approves the code, and
    // the device asks for the status to collect its token.
    const Reply start = client_->post(prefix + "/api/games/account/pair/start",
                                      Dict{{"game_key", "fernhop"},
                                           {"client_version", "1.14.0"},
                                           {"device_id", "device_" + username}});
    EXPECT_TRUE(start.ok()) << start.body;
    std::vector<std::string> approve = {"approve-pair", start.json["pair_code"].as_string(),
                                        username};
    if (prefix == "/SandBox") approve.insert(approve.begin(), {"--environment", "sandbox"});
    const CommandResult approved = service_->admin(approve);
    EXPECT_EQ(approved.exit_code, 0) << approved.output;
    // The status call sends the secret from the start answer as well as the code; the approval
    // needed only the code.
    const Reply linked = client_->post(
        prefix + "/api/games/account/pair/status",
        Dict{{"pair_code", start.json["pair_code"]}, {"pair_secret", start.json["pair_secret"]}});
    EXPECT_EQ(linked.json["state"].as_string(), "linked") << linked.body;
    account.token = linked.json["access_token"].as_string();
    account.id = linked.json["account"]["id"].as_int();
    return account;
  }

  RaceServer register_server(const std::string& id, const std::string& game = "fernhop",
                             const std::string& environment = "live") {
    RaceServer server;
    server.id = id;
    const CommandResult r =
        service_->admin({"--environment", environment, "--game", game, "add-server", id});
    EXPECT_EQ(r.exit_code, 0) << r.output;
    const std::string marker = "secret file: ";
    const std::size_t at = r.output.find(marker);
    // Without the marker the server is returned with an empty secret, so the failure shows in the
    // exit code check above or in later signed calls.
    if (at == std::string::npos) return server;
    // Takes the text between the marker and the end of its line. With the marker at 20 and the
    // line break at 60, the path starts at 20 + 13 = 33 and is 60 - 20 - 13 = 27 characters long.
    server.secret_path =
        r.output.substr(at + marker.size(), r.output.find('\n', at) - at - marker.size());
    // Trimmed so that a line break at the end of the file does not become part of the signing key.
    server.secret = trim(read_file(server.secret_path));
    return server;
  }

  // Kept apart from heartbeat() so a test can change fields, such as the metadata, before the body
  // is signed.
  Dict heartbeat_body(const RaceServer& server, const std::string& region = "us-east",
                      std::int64_t capacity = 32, std::int64_t sessions = 0,
                      const std::string& status = "online",
                      const std::string& protocol = "fernhop-v3",
                      const std::string& game = "fernhop") {
    return Dict{{"server_id", server.id},
                {"game_key", game},
                {"region_id", region},
                {"endpoint", "enet://127.0.0.1:9080"},
                {"transport", "enet_udp"},
                {"protocol_version", protocol},
                {"status", status},
                {"capacity", capacity},
                {"current_sessions", sessions},
                {"tick_rate", 60},
                {"snapshot_rate", 20},
                {"build_version", "1.14.0"},
                {"metadata", Dict{{"runtime_instance_id", "runtime_test"},
                                  {"process_started_unix", service_->now()},
                                  {"pending_admissions", 0}}}};
  }

  // Serializes the body once, so the signed text and the sent text are the same. The time comes
  // from the test clock, the same one the service reads from its clock file.
  Reply signed_post(const RaceServer& server, const std::string& path, const Value& body,
                    const std::string& prefix = {}) {
    return client_->post_signed(prefix + path, to_json(body), server.id, server.secret,
                                service_->now());
  }

  Reply heartbeat(const RaceServer& server, const std::string& region = "us-east",
                  std::int64_t capacity = 32, const std::string& status = "online") {
    return signed_post(server, "/api/games/realtime/server/heartbeat",
                       heartbeat_body(server, region, capacity, 0, status));
  }

  // Entries in extra are set over the defaults, so a test names only what differs: max_players set
  // to 2 replaces the 4 and leaves the rest.
  Reply create_lobby(const LinkedAccount& host, Dict extra = {}) {
    Dict body{{"protocol_version", "fernhop-v3"},
              {"mode", "classic_race"},
              {"visibility", "public"},
              {"max_players", 4},
              {"max_rounds", 1},
              {"race_seconds", 120},
              {"shared_lives", 3},
              {"countdown_seconds", 5},
              {"allow_mid_game_joins", false},
              {"course_mode", "trail"},
              {"map_id", "meadow"},
              {"difficulty_id", "standard"}};
    for (auto& [k, v] : extra) body.set(k, v);
    return client_->post("/api/games/fernhop-native/lobbies/create", body, host.token);
  }

  Reply allocate(const LinkedAccount& account, const std::string& lobby_id,
                 const std::string& region = "us-east", const std::string& resume_id = {},
                 const std::string& resume_token = {}) {
    return client_->post("/api/games/realtime/allocate",
                         Dict{{"game_key", "fernhop"},
                              {"protocol_version", "fernhop-v3"},
                              {"preferred_region", region},
                              {"lobby_id", lobby_id},
                              {"resume_allocation_id", resume_id},
                              {"resume_allocation_token", resume_token}},
                         account.token);
  }

  // Copies the three admission values out of an allocate answer. The ticket text sits one level
  // down, inside an object also called ticket.
  static Dict consume_body(const Reply& allocation, std::int64_t peer_id = 2) {
    return Dict{{"ticket", allocation.json["ticket"]["ticket"]},
                {"allocation_id", allocation.json["allocation_id"]},
                {"allocation_token", allocation.json["allocation_token"]},
                {"peer_id", peer_id}};
  }

  // Members are destroyed in reverse order: the client closes its connections, the service process
  // stops, and only then is the directory it writes to removed.
  TempDir dir_;
  std::unique_ptr<ServiceProcess> service_;
  std::unique_ptr<ServiceClient> client_;
};

}  // namespace fernhop::service_test
