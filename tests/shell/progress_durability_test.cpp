// Fault injection: a child process saves the progress file over and over and
// is killed with SIGKILL at random moments. Whatever moment the kill lands
// on, the file left behind must be a complete progress file, at least as new
// as the last save the child reported finished.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <random>

#include "progress_test_support.h"

namespace fernhop {
namespace {

// The child: every round changes the file (a new best score, a new run in the
// ledger, so the text also grows) and saves it, then reports one byte.
[[noreturn]] void save_forever(const std::string& dir, Clock& clock, int report_fd) {
  FernhopProgressStore store(dir, clock);
  store.load_local_progress();
  if (store.save_blocked()) ::_exit(2);
  for (std::int64_t i = 0;; ++i) {
    const std::int64_t next = store.data().local_best_score + 1;
    store.note_best_score(next);
    store.set_run_context(solo_context("solo_" + std::to_string(next) + "_" + std::to_string(i)));
    store.track_trail(runner_packet("racing", Dict{{"carrots", 1 + (next % 7)}}));
    if (store.save_local_progress() != Error::ok) ::_exit(3);
    const char done = 1;
    if (::write(report_fd, &done, 1) != 1) ::_exit(4);
  }
}

TEST_F(ProgressStoreTest, AKilledWriterLeavesEitherTheOldOrTheNewCompleteFile) {
  {
    auto first = open_store();
    ASSERT_EQ(first->save_local_progress(), Error::ok);
  }
  std::mt19937 rng(20261230);
  std::int64_t last_best = 0;
  int kills = 0, mid_write = 0;
  constexpr int kRounds = 80;
  for (int round = 0; round < kRounds; ++round) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(fds[0]);
      save_forever(dir_, clock_, fds[1]);
    }
    ::close(fds[1]);

    // Let a random number of saves finish, then kill somewhere inside a later one.
    const int finished_wanted = static_cast<int>(rng() % 4);
    int finished = 0;
    char byte;
    while (finished < finished_wanted && ::read(fds[0], &byte, 1) == 1) ++finished;
    ASSERT_EQ(finished, finished_wanted) << "the writer stopped on its own";
    const unsigned spin = rng() % 3000000;
    volatile unsigned sink = 0;
    for (unsigned i = 0; i < spin; ++i) sink = sink + i;
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(fds[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the writer exited with " << WEXITSTATUS(status);
    ++kills;
    if (file_exists(progress_path() + ".pending")) ++mid_write;

    const std::string text = read_progress();
    ConfigTextParseResult parsed = parse_config_text(text);
    ASSERT_TRUE(parsed.ok) << "round " << round << ": line " << parsed.line << ": " << parsed.error;
    const std::int64_t best = parsed.config.get("progress", "best_score").as_int(-1);
    EXPECT_GE(best, last_best + finished) << "round " << round << " lost a finished save";
    // Complete: the store reads it and would write exactly these bytes again.
    FernhopProgressStore check(dir_, clock_);
    check.load_local_progress();
    ASSERT_FALSE(check.save_blocked()) << "round " << round;
    EXPECT_EQ(check.progress_file_text(), text) << "round " << round;
    EXPECT_EQ(check.data().local_best_score, best);
    last_best = best;
  }
  EXPECT_EQ(kills, kRounds);
  std::printf("[ figures  ] %d kills, %d landed while a pending file was on disk, %lld saves\n",
              kills, mid_write, static_cast<long long>(last_best));
}

}  // namespace
}  // namespace fernhop
