// The cloud save between two game clients on two data directories and one
// real local web service: progress moving from one device to the other, both
// changed offline, a stale upload refused as a conflict, guest progress met
// by an account, the service stopped for a while, and a cloud copy loaded
// mid-menu reloading the game with the new look and wallet. The dialog and
// the status button are reached through the UI test driver.
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "account/velto_browser_account_client.h"
#include "audio/audio_output.h"
#include "core/config_text.h"
#include "core/files.h"
#include "net/fernhop_lobby_client.h"
#include "online_support/loop_pump.h"
#include "platform/headless_canvas.h"
#include "scratch_dir.h"
#include "service/service_harness.h"
#include "shell/fernhop_game_root.h"
#include "ui/test_driver.h"

namespace fernhop {
namespace {

using service_test::ServiceClient;
using service_test::ServiceProcess;
using service_test::TempDir;

std::string progress_file(int wallet, const std::string& breed) {
  return "[shop]\nwallet_migrated=true\ncarrot_wallet=" + std::to_string(wallet) +
         "\nowned_breeds={\"cream\": true, \"" + breed +
         "\": true}\nowned_outfits={\"none\": true}\nowned_dyes={}\n\n[wardrobe]\nbreed=\"" +
         breed + "\"\noutfit=\"none\"\ndye_color=\"#ffffff\"\ndye_enabled=false\n";
}

// One game client: its own data directory, account link and cloud cache.
struct Device {
  std::string dir;
  std::unique_ptr<FernhopGameRoot> root;
  std::unique_ptr<UiTestDriver> overlay;

  VeltoCloudSaveClient& cloud() { return root->cloud_save(); }
  FernhopShell& shell() { return root->shell(); }
  std::string progress_path() const { return path_join(dir, "fernhop_local.cfg"); }
  std::string progress_text() const {
    std::string text;
    read_file(progress_path(), text);
    return text;
  }
  int backups_with(const std::string& label) {
    std::vector<DirectoryEntry> entries;
    list_directory(cloud().backups_directory(), entries);
    int count = 0;
    for (const auto& e : entries)
      if (e.name.find("_" + label + ".json") != std::string::npos) ++count;
    return count;
  }
};

class CloudSaveService : public ::testing::Test {
 protected:
  void SetUp() override {
    canvas = HeadlessCanvas::create(1280, 720);
    ASSERT_NE(canvas, nullptr);
    service = std::make_unique<ServiceProcess>(service_dir.path());
    ASSERT_TRUE(service->start()) << service->log();
    ASSERT_EQ(
        service->admin({"create-account", "clover", "Clover Field"}, "correct-horse-battery\n")
            .exit_code,
        0);
  }
  void TearDown() override {
    for (auto& d : devices) {
      d->overlay.reset();
      d->root.reset();
      remove_scratch_dir(d->dir);
    }
    if (service && service->pid() > 0) ::kill(service->pid(), SIGCONT);
    service.reset();
  }

  Device& add_device(const std::string& progress = {}) {
    devices.push_back(std::make_unique<Device>());
    Device& d = *devices.back();
    d.dir = make_scratch_dir("fernhop-cloud");
    if (!progress.empty()) write_file(d.progress_path(), progress);
    launch(d);
    return d;
  }
  void launch(Device& d) {
    d.overlay.reset();
    d.root.reset();
    FernhopShellOptions options;
    options.loop = &loop;
    options.canvas = canvas.get();
    options.data_directory = d.dir;
    options.audio.clock = &clock;
    options.website_base_url = service->base_url();
    d.root = std::make_unique<FernhopGameRoot>(std::move(options),
                                               [] { return std::make_unique<CaptureSink>(); });
    d.overlay = std::make_unique<UiTestDriver>(d.root->overlay().ui());
    pump.frame();
  }
  // Pairs the device's account client with "clover", approved by the admin.
  void link(Device& d) {
    VeltoBrowserAccountClient& account = d.shell().account();
    ASSERT_EQ(account.begin_pairing(), Error::ok);
    ASSERT_TRUE(pump.until([&] { return !account.pair_code.empty(); }));
    ASSERT_EQ(service->admin({"approve-pair", account.pair_code, "clover"}).exit_code, 0);
    ASSERT_TRUE(pump.until([&] { return account.is_linked(); }, 15000));
  }
  bool until_status(Device& d, const std::string& status, int real_ms = 15000) {
    return pump.until([&] { return d.cloud().get_status() == status; }, real_ms);
  }
  bool until_choice(Device& d, const std::string& choice) {
    return pump.until([&] { return d.cloud().choice() == choice; }, 15000);
  }
  void layout(Device& d) { d.root->overlay().ui().layout(); }
  std::vector<std::string> dialog_buttons(Device& d) {
    layout(d);
    std::vector<std::string> shown;
    for (const std::string text : {"Use cloud & reload", "Keep this device save",
                                   "Start a fresh save", "Later", "Close", "Link VELTO account"})
      if (d.overlay->is_shown(text)) shown.push_back(text);
    return shown;
  }
  void press(Device& d, const std::string& text) {
    layout(d);
    ASSERT_TRUE(d.overlay->press(text)) << text << ": " << d.overlay->last_error();
    pump.frame();
    pump.frame();
  }
  // Rendered headlessly when FERNHOP_SCREENSHOT_DIR names a directory.
  void screenshot(Device& d, const std::string& name) {
    const char* dir = std::getenv("FERNHOP_SCREENSHOT_DIR");
    if (!dir || !*dir) return;
    layout(d);
    d.shell().ui().layout();
    canvas->begin_frame(Color::rgb(0x10, 0x1c, 0x16));
    d.root->draw(*canvas);
    canvas->end_frame();
    EXPECT_TRUE(canvas->save_png(path_join(dir, "cloud-" + name + ".png")));
  }
  Dict cloud_copy() {
    ServiceClient client(service->base_url());
    const std::string token = devices.front()->shell().account().access_token;
    const std::int64_t id = devices.front()->shell().account_id();
    return client
        .post("/api/games/save/download",
              Dict{{"game_key", "fernhop"}, {"expected_account_id", id}}, token)
        .json.as_dict();
  }
  // The game writes its progress: the shell's store, saved as its flush does.
  void earn(Device& d, int best_score) {
    d.shell().progress().note_best_score(best_score);
    ASSERT_EQ(d.shell().progress().save_local_progress(), Error::ok);
  }

  TempDir service_dir;
  std::unique_ptr<ServiceProcess> service;
  std::unique_ptr<HeadlessCanvas> canvas;
  ManualClock clock;
  MainLoop loop{clock};
  LoopPump pump{loop, clock};
  std::vector<std::unique_ptr<Device>> devices;
};

TEST_F(CloudSaveService, ProgressMovesBetweenDevicesAndReloadsTheGameWithTheNewLookAndWallet) {
  Device& a = add_device(progress_file(420, "midnight"));
  Device& b = add_device(progress_file(5, "cream"));
  EXPECT_EQ(b.shell().progress().data().carrot_wallet, 5);

  // A's guest progress meets the account, which has no cloud save yet.
  link(a);
  ASSERT_TRUE(until_choice(a, "claim_guest")) << a.cloud().get_status();
  EXPECT_TRUE(a.root->overlay().dialog_open());
  EXPECT_EQ(dialog_buttons(a), (std::vector<std::string>{"Keep this device save", "Later"}));
  screenshot(a, "claim-guest-dialog");
  press(a, "Keep this device save");
  ASSERT_TRUE(until_status(a, "Cloud save: backed up")) << a.cloud().get_status();
  EXPECT_EQ(a.cloud().revision(), 1);
  EXPECT_EQ(a.backups_with("device_choice"), 1);
  EXPECT_EQ(cloud_copy()["save"]["files"]["fernhop_local.cfg"].as_string(), a.progress_text());

  // B's own guest progress meets the same account, which now has a copy.
  link(b);
  ASSERT_TRUE(until_choice(b, "conflict")) << b.cloud().get_status();
  EXPECT_EQ(b.cloud().button_text(), "Cloud: choose");
  EXPECT_FALSE(b.root->overlay().dialog_open()) << "a conflict waits on the button";
  press(b, "Cloud: choose");
  EXPECT_EQ(dialog_buttons(b),
            (std::vector<std::string>{"Use cloud & reload", "Keep this device save", "Later"}));
  screenshot(b, "conflict-dialog");
  const std::string b_before = b.progress_text();
  press(b, "Use cloud & reload");
  ASSERT_TRUE(until_status(b, "Cloud save loaded"));
  pump.frame();
  EXPECT_EQ(b.root->reload_count(), 1);
  EXPECT_EQ(b.progress_text(), a.progress_text());
  // The new shell read the restored file: the cloud's wallet and look, mid-menu.
  EXPECT_EQ(b.shell().progress().data().carrot_wallet, 420);
  EXPECT_EQ(b.shell().progress().selected_skin().get_string("breed"), "midnight");
  EXPECT_EQ(b.shell().menu_screen(), "home");
  EXPECT_EQ(b.backups_with("before_restore"), 1);
  EXPECT_EQ(b.backups_with("chosen_cloud"), 1);
  std::string before_restore;
  {
    std::vector<DirectoryEntry> entries;
    list_directory(b.cloud().backups_directory(), entries);
    for (const auto& e : entries)
      if (e.name.find("before_restore") != std::string::npos)
        read_file(path_join(b.cloud().backups_directory(), e.name), before_restore);
  }
  std::string decoded;
  ASSERT_TRUE(base64_decode(
      parse_json(before_restore).value["files"]["fernhop_local.cfg"].as_string(), decoded));
  EXPECT_EQ(decoded, b_before) << "B's own progress is kept byte for byte";
  ASSERT_TRUE(until_status(b, "Cloud save: up to date")) << b.cloud().get_status();
  screenshot(b, "status-saved");

  // Progress on A: one change uploads once the debounce has passed.
  earn(a, 777);
  pump.pass_seconds(1.0);
  EXPECT_EQ(a.cloud().revision(), 1) << "not before the debounce";
  ASSERT_TRUE(until_status(a, "Cloud save: backed up"));
  EXPECT_EQ(a.cloud().revision(), 2);
  // B's next download (once a minute) finds the cloud changed.
  pump.pass_seconds(61.0, 200);
  ASSERT_TRUE(until_choice(b, "conflict")) << b.cloud().get_status();
  press(b, "Cloud: choose");
  press(b, "Use cloud & reload");
  ASSERT_TRUE(until_status(b, "Cloud save loaded"));
  pump.frame();
  EXPECT_EQ(b.shell().local_best_score(), 777);
  EXPECT_EQ(b.root->reload_count(), 2);
}

TEST_F(CloudSaveService, EditsEverySecondUploadAtTheDirtyCapNotEachTime) {
  Device& a = add_device();
  link(a);
  ASSERT_TRUE(until_status(a, "Cloud save: ready")) << a.cloud().get_status();
  earn(a, 1);
  ASSERT_TRUE(until_status(a, "Cloud save: backed up"));
  ASSERT_EQ(a.cloud().revision(), 1);
  // An edit every second: the debounce never passes, the 15 s cap does.
  // The upload counts from when it is sent (the client is busy with it), not
  // from when the service's answer lands: that takes real time, and a loop
  // second here is a few real milliseconds.
  std::int64_t uploaded_at_second = -1;
  for (int second = 0; second < 20; ++second) {
    earn(a, 10 + second);
    pump.pass_seconds(1.0);
    if (uploaded_at_second < 0 && (a.cloud().busy() || a.cloud().revision() == 2))
      uploaded_at_second = second;
  }
  ASSERT_TRUE(pump.until([&] { return !a.cloud().busy(); }));
  EXPECT_GE(uploaded_at_second, 13);
  EXPECT_LE(uploaded_at_second, 16);
  EXPECT_LE(a.cloud().revision(), 3) << "not one upload per edit";
}

TEST_F(CloudSaveService, BothChangedOfflineOfferBothAndEachChoiceKeepsBothCopies) {
  Device& a = add_device();
  Device& b = add_device();
  link(a);
  ASSERT_TRUE(until_status(a, "Cloud save: ready"));
  earn(a, 100);
  ASSERT_TRUE(until_status(a, "Cloud save: backed up"));
  link(b);
  // B's fresh shell wrote nothing yet: the cloud copy is offered.
  ASSERT_TRUE(pump.until([&] { return !b.cloud().choice().empty(); }, 15000))
      << b.cloud().get_status();
  press(b, b.root->overlay().dialog_open() ? "Use cloud & reload" : "Cloud: choose");
  if (b.cloud().choice() == "conflict") press(b, "Use cloud & reload");
  ASSERT_TRUE(until_status(b, "Cloud save: up to date")) << b.cloud().get_status();

  // The service goes away; both devices play on, A first.
  const std::string url = service->base_url();
  const std::string port = url.substr(url.rfind(':') + 1);
  service->stop();
  earn(a, 200);
  ASSERT_TRUE(pump.until([&] { return a.cloud().failures() > 0; }, 15000, 250));
  EXPECT_EQ(a.cloud().get_status(), "Cloud unavailable · device save kept");
  EXPECT_EQ(a.cloud().button_text(), "Cloud: offline");
  screenshot(a, "status-offline");
  pump.pass_seconds(4.0);
  earn(b, 300);
  ASSERT_TRUE(pump.until([&] { return b.cloud().failures() > 0; }, 15000, 250));
  pump.pass_seconds(30.0, 250);
  EXPECT_NE(a.progress_text().find("200"), std::string::npos) << "the device save is kept";
  EXPECT_NE(b.progress_text().find("300"), std::string::npos) << "the device save is kept";

  // The service is back on the same address.
  service_test::ServiceSettings same_port;
  same_port.extra_args = {"--listen", "127.0.0.1:" + port};
  service.reset();
  service = std::make_unique<ServiceProcess>(service_dir.path(), same_port);
  ASSERT_TRUE(service->start()) << service->log();
  ASSERT_EQ(service->base_url(), url);
  // A asks at once (B waits out its back-off): A's progress goes up first.
  a.cloud().sync_now();
  ASSERT_TRUE(until_status(a, "Cloud save: backed up", 30000)) << a.cloud().get_status();
  ASSERT_TRUE(until_choice(b, "conflict")) << b.cloud().get_status();
  press(b, "Cloud: choose");
  EXPECT_EQ(dialog_buttons(b),
            (std::vector<std::string>{"Use cloud & reload", "Keep this device save", "Later"}));
  // B keeps its device save: both copies are backed up, and the upload builds
  // on the cloud's revision.
  const std::int64_t cloud_revision = a.cloud().revision();
  press(b, "Keep this device save");
  ASSERT_TRUE(until_status(b, "Cloud save: backed up")) << b.cloud().get_status();
  EXPECT_EQ(b.cloud().revision(), cloud_revision + 1);
  EXPECT_EQ(b.backups_with("device_choice"), 1);
  EXPECT_EQ(b.backups_with("cloud_choice"), 1);
  EXPECT_EQ(b.shell().local_best_score(), 300);
  EXPECT_EQ(cloud_copy()["save"]["files"]["fernhop_local.cfg"].as_string(), b.progress_text());

  // A's next download meets B's choice; A takes the cloud copy.
  a.cloud().sync_now();
  ASSERT_TRUE(until_choice(a, "conflict")) << a.cloud().get_status();
  a.cloud().dialog_action("cloud");
  ASSERT_TRUE(until_status(a, "Cloud save loaded"));
  pump.frame();
  EXPECT_EQ(a.shell().local_best_score(), 300);
  EXPECT_EQ(a.backups_with("before_restore"), 1);
  EXPECT_EQ(a.backups_with("chosen_cloud"), 1);
  ASSERT_TRUE(until_status(a, "Cloud save: up to date")) << a.cloud().get_status();

  // A stale upload: B builds on a revision A has already replaced.
  earn(a, 400);
  ASSERT_TRUE(until_status(a, "Cloud save: backed up"));
  const std::int64_t newest = a.cloud().revision();
  earn(b, 500);
  ASSERT_TRUE(until_choice(b, "conflict")) << b.cloud().get_status();
  EXPECT_EQ(b.cloud().remote_bundle()["files"]["fernhop_local.cfg"].as_string(), a.progress_text())
      << "the refusal carried the cloud copy";
  b.cloud().dialog_action("device");
  ASSERT_TRUE(until_status(b, "Cloud save: backed up")) << b.cloud().get_status();
  EXPECT_EQ(b.cloud().revision(), newest + 1);
  EXPECT_EQ(b.backups_with("cloud_choice"), 2);
}

TEST_F(CloudSaveService, ACloudCopyBreakingARuleIsRefusedWithoutTouchingTheFile) {
  Device& a = add_device(progress_file(9, "cream"));
  link(a);
  ASSERT_TRUE(until_choice(a, "claim_guest"));
  press(a, "Keep this device save");
  ASSERT_TRUE(until_status(a, "Cloud save: backed up"));
  const std::string before = a.progress_text();
  const std::string token = a.shell().account().access_token;
  const std::int64_t id = a.shell().account_id();
  // Copies the service stores but the game must never load.
  struct Case {
    const char* name;
    Dict files;
  } cases[] = {
      {"an engine object call", Dict{{"fernhop_local.cfg", "[shop]\ncarrot_wallet=Object (1)\n"}}},
      {"not the progress notation", Dict{{"fernhop_local.cfg", "[shop\nwallet=\n"}}},
      {"an empty file", Dict{{"fernhop_local.cfg", ""}}},
      {"a file nobody configured", Dict{{"other.cfg", "[a]\nb=1\n"}}},
  };
  std::int64_t revision = a.cloud().revision();
  for (const Case& c : cases) {
    ServiceClient client(service->base_url());
    const service_test::Reply stored =
        client.post("/api/games/save/upload",
                    Dict{{"game_key", "fernhop"},
                         {"known_revision", revision},
                         {"expected_account_id", id},
                         {"save", VeltoFileBundle::make("fernhop", c.files)}},
                    token);
    if (!stored.ok()) continue;  // the service refused it itself: also fine
    revision = stored.json["revision"].as_int();
    int refusals = 0;
    const ConnectionId watch = a.cloud().status_changed.connect([&](const std::string& m) {
      if (m == "Cloud copy could not be read · device save kept") ++refusals;
    });
    a.cloud().sync_now();
    EXPECT_TRUE(pump.until([&] { return refusals > 0; }, 15000)) << c.name;
    a.cloud().status_changed.disconnect(watch);
    EXPECT_EQ(a.progress_text(), before) << c.name;
    EXPECT_TRUE(a.cloud().choice().empty()) << c.name;
    EXPECT_EQ(a.root->reload_count(), 0) << c.name;
  }
}

TEST_F(CloudSaveService, ASignedOutDeviceHoldingAnAccountsProgressPausesForAFreshGuestSave) {
  Device& a = add_device(progress_file(50, "silver"));
  link(a);
  ASSERT_TRUE(until_choice(a, "claim_guest"));
  press(a, "Keep this device save");
  ASSERT_TRUE(until_status(a, "Cloud save: backed up"));
  // Unlinked: the device still holds the account's progress.
  a.shell().account().unlink_local();
  ASSERT_TRUE(until_choice(a, "switch_guest")) << a.cloud().get_status();
  EXPECT_TRUE(a.root->paused());
  EXPECT_TRUE(a.root->overlay().dialog_open());
  EXPECT_NE(a.cloud().dialog_text().find("Play is paused until the correct save is loaded."),
            std::string::npos);
  screenshot(a, "switch-guest-dialog");
  press(a, "Start a fresh save");
  ASSERT_TRUE(until_status(a, "Fresh guest save ready"));
  pump.frame();
  EXPECT_FALSE(a.root->paused());
  EXPECT_FALSE(file_exists(a.progress_path()) &&
               a.progress_text().find("carrot_wallet=50") != std::string::npos);
  EXPECT_EQ(a.shell().progress().data().carrot_wallet, 0);
  EXPECT_EQ(a.backups_with("before_restore"), 1);
}

TEST_F(CloudSaveService, ARestoreDuringAnOnlineSessionLeavesTheLobbyBeforeTheReload) {
  Device& a = add_device();
  link(a);
  ASSERT_TRUE(until_status(a, "Cloud save: ready")) << a.cloud().get_status();
  FernhopLobbyClient& lobby = a.shell().lobby_directory();
  lobby.configure(service->base_url(), a.shell().account().access_token);
  ASSERT_EQ(lobby.create_lobby("classic_race", "public", 4), Error::ok);
  ASSERT_TRUE(pump.until([&] { return !lobby.current_lobby().empty(); }));
  const std::string lobby_id = lobby.current_lobby().get_string("lobby_id");
  ASSERT_FALSE(lobby_id.empty());
  int released = 0;
  a.shell().online_session_release = [&] { ++released; };

  ASSERT_TRUE(a.cloud().restore(
      VeltoFileBundle::make("fernhop", Dict{{"fernhop_local.cfg", progress_file(3, "dutch")}}),
      a.cloud().owner(), a.cloud().revision()));
  EXPECT_EQ(released, 1) << "the race connection is released before the files change";
  pump.frame();
  EXPECT_EQ(a.root->reload_count(), 1);
  // The replaced shell stays until its leave has reached the service.
  ASSERT_TRUE(pump.until([&] { return !a.root->parting_shell_alive(); }));
  ServiceClient client(service->base_url());
  const service_test::Reply again =
      client.post(std::string(FernhopLobbyClient::LOBBIES_PATH) + "/leave",
                  Dict{{"lobby_id", lobby_id}}, a.shell().account().access_token);
  EXPECT_EQ(again.status, 404) << "the membership was already gone: " << again.body;
  EXPECT_EQ(a.shell().progress().data().carrot_wallet, 3);
}

}  // namespace
}  // namespace fernhop
