// An account client on a manual-clock main loop with the real HTTP client,
// its link file in a fresh data directory, and every event it raises written
// down in order.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "account/velto_browser_account_client.h"
#include "core/files.h"
#include "core/main_loop.h"
#include "http/http_client.h"
#include "online_support/loop_pump.h"
#include "online_support/loopback_port.h"
#include "shell/scratch_dir.h"

namespace fernhop {

// Runs an account client against a scratch directory and keeps a record of the signals it raises.
// SetUp makes the directory; launch builds a client on it, connects the record and then configures
// the client, and the link helpers read back the file the client wrote. A further launch replaces
// both client and record but keeps the directory, which is how tests act out a restart.
struct AccountEvents {
  std::vector<std::pair<std::string, Dict>> states;
  std::vector<Dict> linked;
  std::vector<std::string> failures;

  void watch(VeltoAccountClient& client) {
    client.link_state_changed.connect([this](const std::string& state, const Dict& payload) {
      states.emplace_back(state, payload);
    });
    client.account_linked.connect([this](const Dict& account) { linked.push_back(account); });
    client.request_failed.connect([this](const std::string& m) { failures.push_back(m); });
  }
  std::vector<std::string> state_names() const {
    std::vector<std::string> names;
    for (const auto& s : states) names.push_back(s.first);
    return names;
  }
  std::string last_state() const { return states.empty() ? "" : states.back().first; }
  void clear() {
    states.clear();
    linked.clear();
    failures.clear();
  }
};

class AccountFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    data_dir = make_scratch_dir("fernhop-account");
    ASSERT_FALSE(data_dir.empty());
  }
  void TearDown() override {
    // The client goes first, while its directory and the record its handlers write to still exist;
    // events is declared after client, so member destruction alone would end the record earlier.
    client.reset();
    remove_scratch_dir(data_dir);
  }

  // A fresh client, as at a new launch: it reads the link file.
  VeltoBrowserAccountClient& launch(const std::string& base_url,
                                    const std::string& game_key = "fernhop") {
    // Any reference returned by an earlier launch dangles from here on.
    client.reset();
    events = AccountEvents{};
    client = std::make_unique<VeltoBrowserAccountClient>(loop, http, data_dir);
    // Connected before configure, so that a failed save or a state change raised during
    // configuration is recorded too.
    events.watch(*client);
    client->configure(
        Dict{{"api_base_url", base_url}, {"game_key", game_key}, {"client_version", "1.14.0"}});
    return *client;
  }

  std::string link_path() const { return path_join(data_dir, VeltoAccountClient::LINK_FILE_NAME); }
  Dict link_file() const {
    std::string text;
    read_file(link_path(), text);
    return parse_json(text).value.as_dict();
  }
  int link_mode() const {
    struct stat info {};
    // No real mode equals -1, so a missing file fails a check for 0600. The mask below drops the
    // file type bits: 0100600 becomes 0600.
    if (::stat(link_path().c_str(), &info) != 0) return -1;
    return static_cast<int>(info.st_mode & 0777);
  }
  // A loopback address where nothing listens.
  static std::string closed_port_url() {
    return "http://127.0.0.1:" + std::to_string(free_loopback_port());
  }

  std::string data_dir;
  ManualClock clock;
  MainLoop loop{clock};
  HttpClient http{loop};
  LoopPump pump{loop, clock};
  std::unique_ptr<VeltoBrowserAccountClient> client;
  AccountEvents events;
};

}  // namespace fernhop
