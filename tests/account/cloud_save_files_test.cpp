// The cloud save's file rules on real files: which paths may be synced, which
// bundles are acceptable, the bundle hash, and a restore killed at random
// moments, which must leave the old or the new progress file whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "account/velto_cloud_save_client.h"
#include "core/crypto.h"
#include "core/files.h"
#include "core/main_loop.h"
#include "http/http_client.h"
#include "online_support/loopback_port.h"
#include "shell/scratch_dir.h"

namespace fernhop {
namespace {

// Checks the path filter, the acceptance rules and the hash on bundles held in memory, then tests
// restoring with real processes. In the kill test a forked child restores two versions in turn and
// sends a byte through a pipe after each one. The parent waits for a chosen number of bytes, spins
// for a random while, kills the child and compares the file with the whole texts it may hold. The
// rounds share one directory, so each child starts from what the last kill left.
const std::vector<std::string> CONFIGURED = {"fernhop_local.cfg"};

Dict bundle_with(Dict files) { return VeltoFileBundle::make("fernhop", std::move(files)); }

TEST(CloudSaveFiles, OnlyPlainSaveFilesMayBeSynced) {
  // Four of the fifteen entries survive: the result is sorted, the repeated name appears once, "
  // spaced.cfg " loses its blanks and ".JSON" passes despite its capitals. The account link and
  // token names are refused although their extensions are allowed, and "ACCOUNT-LINK.cfg" shows
  // that this check ignores case as well.
  const std::vector<std::string> offered = {"fernhop_local.cfg",
                                            "profile/settings.JSON",
                                            "keys.ini",
                                            "fernhop_local.cfg",
                                            "../outside.cfg",
                                            "a\\b.cfg",
                                            "/etc/passwd.cfg",
                                            "notes.txt",
                                            "velto-account-link.json",
                                            "my-Access-Token.cfg",
                                            "bearer.ini",
                                            "pair-secret.json",
                                            "cloud-save-state.json",
                                            "ACCOUNT-LINK.cfg",
                                            " spaced.cfg "};
  EXPECT_EQ(VeltoFileBundle::filter_configured(offered),
            (std::vector<std::string>{"fernhop_local.cfg", "keys.ini", "profile/settings.JSON",
                                      "spaced.cfg"}));
}

TEST(CloudSaveFiles, EveryAcceptanceRuleRefusesItsBundle) {
  const std::string good = "[shop]\ncarrot_wallet=12\n";
  Dict wrong_format = bundle_with(Dict{{"fernhop_local.cfg", good}});
  wrong_format.set("format", "velto-file-bundle-v2");
  Dict wrong_schema = bundle_with(Dict{{"fernhop_local.cfg", good}});
  wrong_schema.set("schema_version", 2);
  Dict wrong_game = bundle_with(Dict{{"fernhop_local.cfg", good}});
  wrong_game.set("game_key", "other");
  Dict files_not_object = bundle_with(Dict{});
  files_not_object.set("files", Array{Value(good)});
  // Each refused bundle breaks one rule, so a failure points at that rule by name. "Objection (x)"
  // must pass because "Object" is not directly followed by a bracket there, while "SubResource"
  // with blanks before its bracket must not. The oversized text is 7 + 524280 + 2 = 524289 bytes,
  // one more than 512 KiB, before the rest of the bundle is counted.
  struct Case {
    const char* name;
    Value bundle;
    bool acceptable;
  } cases[] = {
      {"a good progress file", Value(bundle_with(Dict{{"fernhop_local.cfg", good}})), true},
      {"no files at all", Value(bundle_with(Dict{})), true},
      {"a word that only looks like a call",
       Value(bundle_with(Dict{{"fernhop_local.cfg", "[a]\nname=\"Objection (x)\"\n"}})), true},
      {"not an object", Value("bundle"), false},
      {"another format", Value(wrong_format), false},
      {"another schema", Value(wrong_schema), false},
      {"another game", Value(wrong_game), false},
      {"files not an object", Value(files_not_object), false},
      {"a path nobody configured", Value(bundle_with(Dict{{"other.cfg", good}})), false},
      {"a file that is not text", Value(bundle_with(Dict{{"fernhop_local.cfg", 5}})), false},
      {"an empty file", Value(bundle_with(Dict{{"fernhop_local.cfg", ""}})), false},
      {"an engine object", Value(bundle_with(Dict{{"fernhop_local.cfg", "[a]\nb=Object(1)\n"}})),
       false},
      {"a sub-resource after spaces",
       Value(bundle_with(Dict{{"fernhop_local.cfg", "[a]\nb=SubResource \t (2)\n"}})), false},
      {"an external resource",
       Value(bundle_with(Dict{{"fernhop_local.cfg", "[a]\nb=[ExtResource(\"x\")]\n"}})), false},
      {"not the progress notation", Value(bundle_with(Dict{{"fernhop_local.cfg", "[a\nb=\n"}})),
       false},
      {"invalid UTF-8", Value(bundle_with(Dict{{"fernhop_local.cfg", "[a]\nb=\"\xff\"\n"}})),
       false},
      {"too large as a whole",
       Value(bundle_with(
           Dict{{"fernhop_local.cfg", "[a]\nb=\"" + std::string(524280, 'x') + "\"\n"}})),
       false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(VeltoFileBundle::is_acceptable(c.bundle, "fernhop", CONFIGURED), c.acceptable)
        << c.name;
  // A ".json" save must hold an object or an array.
  const std::vector<std::string> json_files = {"save.json"};
  EXPECT_TRUE(VeltoFileBundle::is_acceptable(Value(bundle_with(Dict{{"save.json", "[1,2]"}})),
                                             "fernhop", json_files));
  // A bare 12 is valid JSON, so it is the kind of the outermost value that gets this one refused,
  // not a parse error.
  EXPECT_FALSE(VeltoFileBundle::is_acceptable(Value(bundle_with(Dict{{"save.json", "12"}})),
                                              "fernhop", json_files));
}

TEST(CloudSaveFiles, TheBundleHashNamesTheFilesAndNothingElse) {
  const std::vector<std::string> two = {"a.cfg", "b.cfg"};
  const Dict ab = bundle_with(Dict{{"a.cfg", "[x]\n"}, {"b.cfg", "[y]\n"}});
  const Dict ba = bundle_with(Dict{{"b.cfg", "[y]\n"}, {"a.cfg", "[x]\n"}});
  const Dict only_a = bundle_with(Dict{{"a.cfg", "[x]\n"}});
  // Same paths and same contents as ab, but paired the other way round; a hash over the contents
  // alone, without their paths, could miss the exchange.
  const Dict swapped = bundle_with(Dict{{"a.cfg", "[y]\n"}, {"b.cfg", "[x]\n"}});
  EXPECT_EQ(VeltoFileBundle::hash(ab, two), VeltoFileBundle::hash(ba, two));
  EXPECT_NE(VeltoFileBundle::hash(ab, two), VeltoFileBundle::hash(only_a, two));
  EXPECT_NE(VeltoFileBundle::hash(ab, two), VeltoFileBundle::hash(swapped, two));
  EXPECT_EQ(VeltoFileBundle::hash(ab, two).size(), 64u);
  // The rule itself: sorted "path:sha256" lines, "missing" for an absent file.
  EXPECT_EQ(VeltoFileBundle::hash(only_a, two),
            sha256_hex("a.cfg:" + sha256_hex("[x]\n") + "\nb.cfg:missing"));
}

// A progress text of about `size` bytes whose every line names its version,
// so a mix of two versions is easy to see.
std::string progress_version(char version, std::size_t size) {
  std::string text = "[progress]\nversion=\"" + std::string(1, version) + "\"\n";
  for (int i = 0; text.size() < size; ++i)
    text += "line_" + std::to_string(i) + "=\"" + std::string(40, version) + "\"\n";
  return text;
}

// The child: a cloud save as a signed-out device, restoring one version after
// the other, reporting each finished restore with a byte.
[[noreturn]] void restore_forever(const std::string& dir, int report_fd) {
  // The child builds its own clock, loop and clients after the fork and shares only the directory
  // and the pipe with the parent. It leaves through _exit, which skips the exit handlers and the
  // buffered output copied from the test process.
  ManualClock clock;
  MainLoop loop(clock);
  HttpClient http(loop);
  VeltoAccountClient account(loop, http, dir);
  account.configure(Dict{{"api_base_url", closed_loopback_url()}, {"game_key", "fernhop"}});
  VeltoCloudSaveClient cloud(loop, http, dir);
  cloud.configure(CONFIGURED);
  VeltoCloudSaveScene scene;
  // There is no game scene in this process, so both hooks simply answer true.
  scene.is_packaged_scene = [] { return true; };
  scene.reload_scene = [] { return true; };
  cloud.set_scene(scene);
  cloud.bind_account(account);
  // The owner is settled while frames run, not at once. The loop allows up to 400 steps of 50 ms,
  // 20 seconds on the manual clock, without really waiting that long.
  for (int i = 0; i < 400 && cloud.owner().empty(); ++i) {
    clock.advance_ms(50);
    loop.run_frame();
  }
  if (cloud.owner() != "guest") ::_exit(3);
  // The lengths differ on purpose: if b were written over a in place, the tail of a would remain
  // and the comparison would show it.
  const Dict versions[2] = {
      bundle_with(Dict{{"fernhop_local.cfg", progress_version('a', 300000)}}),
      bundle_with(Dict{{"fernhop_local.cfg", progress_version('b', 200000)}})};
  for (std::uint64_t n = 0;; ++n) {
    // Exit codes 3, 4 and 5 tell a wrong owner, a refused restore and a failed report apart; the
    // parent prints the code if the child ends by itself before the kill.
    if (!cloud.restore(versions[n % 2], "guest", 0)) ::_exit(4);
    const char done = 1;
    if (::write(report_fd, &done, 1) != 1) ::_exit(5);
  }
}

TEST(CloudSaveFiles, ARestoreKilledAtAnyMomentLeavesOneWholeVersion) {
  const std::string dir = make_scratch_dir("fernhop-cloud-kill");
  const std::string path = path_join(dir, "fernhop_local.cfg");
  const std::string a = progress_version('a', 300000);
  const std::string b = progress_version('b', 200000);
  const std::string original = "[progress]\nversion=\"o\"\n";
  // Gives the file a valid content before the first round, since a child may be killed before it
  // has restored anything.
  ASSERT_EQ(write_file(path, original), Error::ok);
  // A fixed seed repeats the same waits and spin lengths in every run; where the kill lands still
  // depends on scheduling.
  std::mt19937 rng(20261230);
  int kills = 0;
  constexpr int kRounds = 25;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      restore_forever(dir, fds[1]);
    }
    ::close(fds[1]);
    // With 0 the kill can land in the child's setup or its first restore; with 1 or 2 that many
    // restores have finished, and it can land in a later one.
    const int wanted = static_cast<int>(rng() % 3);
    int finished = 0;
    char byte;
    while (finished < wanted && ::read(fds[0], &byte, 1) == 1) ++finished;
    // The parent has closed its own write end, so a child that dies early ends the pipe and read
    // returns 0 instead of blocking forever.
    ASSERT_EQ(finished, wanted) << "the restoring child stopped on its own";
    const unsigned spin = rng() % 4000000;
    // Being volatile keeps the compiler from removing the loop, which is there only to use up
    // time.
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < spin; ++i) sink = sink + i;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    // Reaping the child before reading the file ensures it can write no more. The pipe's read end
    // stays open until then, so SIGKILL and not a broken pipe is what ends the child.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the child exited with " << WEXITSTATUS(status);
    ++kills;
    std::string text;
    ASSERT_EQ(read_file(path, text), Error::ok) << "round " << round;
    // Any of the three whole texts is right, because the kill may come before or after the new
    // file takes the old one's place. The original can only be seen until the first restore has
    // replaced it.
    EXPECT_TRUE(text == a || text == b || text == original)
        << "round " << round << ": a mixed or cut file of " << text.size() << " bytes";
    // Backups pile up by design; clear them so the rounds stay small.
    std::vector<DirectoryEntry> entries;
    list_directory(path_join(dir, "velto-cloud-cache"), entries);
    std::filesystem::remove_all(path_join(dir, "velto-cloud-cache"));
  }
  EXPECT_EQ(kills, kRounds);
  remove_scratch_dir(dir);
}

}  // namespace
}  // namespace fernhop
