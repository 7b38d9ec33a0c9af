// A progress store over a fresh temporary data directory, and packet makers.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include "core/config_text.h"
#include "core/files.h"
#include "core/main_loop.h"
#include "core/value.h"
#include "scratch_dir.h"
#include "shell/fernhop_progress_store.h"

namespace fernhop {

class ProgressStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = make_scratch_dir("fernhop-progress");
    ASSERT_FALSE(dir_.empty());
  }
  void TearDown() override { remove_scratch_dir(dir_); }

  // A store that has read the data directory, as the client does at start.
  std::unique_ptr<FernhopProgressStore> open_store() {
    auto store = std::make_unique<FernhopProgressStore>(dir_, clock_);
    store->load_local_progress();
    return store;
  }

  std::string progress_path() const { return path_join(dir_, "fernhop_local.cfg"); }

  void write_progress(std::string_view text) {
    ASSERT_EQ(write_file(progress_path(), text), Error::ok);
  }

  std::string read_progress() const {
    std::string text;
    EXPECT_EQ(read_file(progress_path(), text), Error::ok);
    return text;
  }

  ConfigText read_config() const {
    ConfigTextParseResult r = parse_config_text(read_progress());
    EXPECT_TRUE(r.ok) << r.error;
    return r.config;
  }

  // Writes fail while a directory sits where the pending file goes.
  void break_saving() { std::filesystem::create_directory(progress_path() + ".pending"); }
  void mend_saving() { std::filesystem::remove(progress_path() + ".pending"); }

  std::string dir_;
  ManualClock clock_;
};

// A snapshot-like packet for the local runner.
inline Dict runner_packet(std::string_view phase, Dict runner, Dict extra = {}) {
  Dict packet;
  packet.set("phase", phase);
  for (const auto& [k, v] : extra) packet.set(k, v);
  packet.set("authoritative_player", std::move(runner));
  return packet;
}

inline FernhopRunContext solo_context(std::string key) {
  FernhopRunContext c;
  c.local_practice = true;
  c.solo_run_key = std::move(key);
  return c;
}

inline FernhopRunContext online_context(std::int64_t account_id, std::string role = "player") {
  FernhopRunContext c;
  c.local_practice = false;
  c.environment = "live";
  c.account_id = account_id;
  c.role = std::move(role);
  return c;
}

}  // namespace fernhop
