// The server's log lines: their form, where they go, and secrets kept out.
#include "core/log.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fernhop {
namespace {

// LogCapture holds what the log calls emit while it is in scope, so each check compares whole
// stored lines. The tag comes first and every field follows a " | " separator; an empty field list
// leaves the bare tag with no trailing bar.
TEST(Log, LinesAreTagAndFieldsJoinedByBars) {
  LogCapture capture;
  log_info("FERNHOP_WEBSOCKET", {"listener_ready", "tcp=9120", "bind=127.0.0.1"});
  log_error("VELTO_SERVER_REGISTRY",
            {"heartbeat_failed", "failures=2", "reason=x", "api=http://h"});
  // Free text passes through with no tag or bars added, and still counts as an info record: three
  // info lines and one error line make the four records.
  log_text(LogLevel::info, "Fernhop dedicated server listening on UDP 9080 (srv-1).");
  log_info("TAG_ONLY", {});
  ASSERT_EQ(capture.records().size(), 4u);
  EXPECT_EQ(capture.lines(LogLevel::info),
            (std::vector<std::string>{
                "FERNHOP_WEBSOCKET | listener_ready | tcp=9120 | bind=127.0.0.1",
                "Fernhop dedicated server listening on UDP 9080 (srv-1).", "TAG_ONLY"}));
  EXPECT_EQ(capture.lines(LogLevel::error),
            std::vector<std::string>{
                "VELTO_SERVER_REGISTRY | heartbeat_failed | failures=2 | reason=x | api=http://h"});
  EXPECT_EQ(format_log_line("T", std::vector<std::string>{"a", "b"}), "T | a | b");
}

TEST(Log, AFieldCannotForgeASecondLine) {
  LogCapture capture;
  // The line feed and the carriage return each become one space, which is why the expected line
  // ends in a space. The bar inside the field is kept as it is.
  log_error("TAG", {"reason=bad\nFAKE | line\r"});
  ASSERT_EQ(capture.records().size(), 1u);
  EXPECT_EQ(capture.records()[0].line, "TAG | reason=bad FAKE | line ");
}

TEST(Log, RegisteredSecretsNeverReachALine) {
  LogCapture capture;
  const std::string secret = "s3cr3t-0123456789-abcdefghijklmnopqrstuvwxyz-ABCDEFGH";
  register_log_secret(secret);
  // If this one were replaced first, the longer secret would no longer match and its remainder
  // would stay in the line. The expected single marker followed by "tail" rules that out.
  register_log_secret("s3cr3t");  // a shorter one inside the first
  register_log_secret("");        // ignored, or every line would change
  log_error("VELTO_SERVER_REGISTRY", {"request_failed", "error=" + secret + "tail"});
  log_info("X", {"token=s3cr3t"});
  // Registration outlives a single log call, so it is undone here. Records captured earlier stay
  // masked, while the same token logged next appears in full.
  clear_log_secrets();
  log_info("X", {"token=s3cr3t"});
  ASSERT_EQ(capture.records().size(), 3u);
  EXPECT_EQ(capture.records()[0].line,
            "VELTO_SERVER_REGISTRY | request_failed | error=[redacted]tail");
  EXPECT_EQ(capture.records()[1].line, "X | token=[redacted]");
  EXPECT_EQ(capture.records()[2].line, "X | token=s3cr3t");
  // The registered list is already empty here, so mask_secret masks whatever it is given.
  EXPECT_EQ(mask_secret(secret), "[redacted]");
  EXPECT_EQ(mask_secret(""), "");
}

TEST(Log, CaptureRestoresThePreviousSink) {
  std::vector<std::string> outer;
  // The sink refers to the local vector, so the previous sink must be put back before the test
  // returns.
  LogSink before = set_log_sink([&](LogLevel, std::string_view line) { outer.emplace_back(line); });
  {
    LogCapture inner;
    log_info("IN", {});
    EXPECT_TRUE(inner.contains("IN"));
  }
  log_info("OUT", {});
  set_log_sink(std::move(before));
  EXPECT_EQ(outer, std::vector<std::string>{"OUT"});
}

// Without a sink the lines go to the real standard streams.
TEST(Log, InfoGoesToStandardOutputAndErrorsToStandardError) {
  const auto dir = std::filesystem::temp_directory_path();
  const std::string out_path = (dir / ("fernhop-log-out-" + std::to_string(::getpid()))).string();
  const std::string err_path = (dir / ("fernhop-log-err-" + std::to_string(::getpid()))).string();
  std::fflush(stdout);
  std::fflush(stderr);
  // These duplicates keep the original streams reachable while descriptors 1 and 2 point at the
  // files.
  const int saved_out = ::dup(1), saved_err = ::dup(2);
  ASSERT_NE(std::freopen(out_path.c_str(), "w", stdout), nullptr);
  ASSERT_NE(std::freopen(err_path.c_str(), "w", stderr), nullptr);
  log_info("INFO_TAG", {"a=1"});
  log_error("ERROR_TAG", {"b=2"});
  // Output to a file is normally buffered, so it must be flushed before the descriptors are
  // switched back, or the lines could miss the files.
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(saved_out, 1);
  ::dup2(saved_err, 2);
  ::close(saved_out);
  ::close(saved_err);
  auto slurp = [](const std::string& p) {
    std::ifstream in(p);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  };
  // Comparing the whole file also shows that the other level's line did not land here.
  EXPECT_EQ(slurp(out_path), "INFO_TAG | a=1\n");
  EXPECT_EQ(slurp(err_path), "ERROR_TAG | b=2\n");
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
}

}  // namespace
}  // namespace fernhop
