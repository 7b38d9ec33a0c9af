// fernhop-netem's decisions over seeded runs (rates and delays within their
// bounds, the same seed deciding the same), and the proxy itself on loopback
// between a client socket and an echoing target: delay, order under jitter,
// duplication, reordering, a blackout that drops everything for its length,
// and the counters.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fernhop_netem.h"

#include "online_support/loopback_port.h"

namespace fernhop::netem {
namespace {

// ---- Decisions ---------------------------------------------------------------

struct Rates {
  int dropped = 0, duplicated = 0, reordered = 0;
  double mean_delay_ms = 0, min_delay_ms = 1e9, max_delay_ms = 0;
};

Rates run_decisions(const LinkShape& shape, int packets, std::uint64_t seed = 42) {
  NetemShaper shaper(seed, shape, shape);
  Rates r;
  int delivered = 0;
  for (int i = 0; i < packets; ++i) {
    const Decision d = shaper.decide(Direction::up, i * 1000);
    if (d.dropped) {
      ++r.dropped;
      continue;
    }
    r.duplicated += d.duplicated;
    r.reordered += d.reordered;
    if (d.reordered) continue;  // held back on purpose; not part of the delay figures
    const double ms = d.delay_us / 1000.0;
    r.mean_delay_ms += ms;
    r.min_delay_ms = std::min(r.min_delay_ms, ms);
    r.max_delay_ms = std::max(r.max_delay_ms, ms);
    ++delivered;
  }
  if (delivered) r.mean_delay_ms /= delivered;
  return r;
}

TEST(NetemShaper, RatesAndDelaysStayWithinTheirBoundsOverASeededRun) {
  constexpr int N = 20000;
  struct Case {
    const char* what;
    LinkShape shape;
    double loss, duplicate, reorder;  // expected percentages
  };
  const Case cases[] = {
      {"clean", LinkShape{}, 0, 0, 0},
      {"2% loss", LinkShape{2, 0, 0, 0, 0}, 2, 0, 0},
      {"10% loss, 3% duplicated", LinkShape{10, 0, 0, 3, 0}, 10, 3, 0},
      {"5% reordered", LinkShape{0, 0, 0, 0, 5}, 0, 0, 5},
      {"all of it", LinkShape{5, 60, 20, 2, 2}, 5, 2, 2},
  };
  for (const Case& c : cases) {
    const Rates r = run_decisions(c.shape, N);
    const int delivered = N - r.dropped;
    // Six standard deviations and more: a fixed seed could not be unlucky.
    EXPECT_NEAR(100.0 * r.dropped / N, c.loss, 1.0) << c.what;
    EXPECT_NEAR(100.0 * r.duplicated / delivered, c.duplicate, 1.0) << c.what;
    EXPECT_NEAR(100.0 * r.reordered / delivered, c.reorder, 1.0) << c.what;
  }
  // Delay and jitter: every delay inside delay +- jitter, spread over all of
  // it, centred on the delay.
  const Rates r = run_decisions(LinkShape{0, 60, 20, 0, 0}, N);
  EXPECT_GE(r.min_delay_ms, 40.0);
  EXPECT_LE(r.max_delay_ms, 80.0);
  EXPECT_LT(r.min_delay_ms, 41.0);
  EXPECT_GT(r.max_delay_ms, 79.0);
  EXPECT_NEAR(r.mean_delay_ms, 60.0, 0.5);
  // Jitter larger than the delay never makes a negative delay.
  const Rates wide = run_decisions(LinkShape{0, 5, 20, 0, 0}, N);
  EXPECT_GE(wide.min_delay_ms, 0.0);
  EXPECT_LE(wide.max_delay_ms, 25.0);
}

TEST(NetemShaper, TheSameSeedGivesTheSameDecisions) {
  const LinkShape shape{5, 60, 20, 3, 3};
  auto decisions = [&](std::uint64_t seed, Direction direction, bool busy_other_way) {
    NetemShaper shaper(seed, shape, shape);
    std::vector<Decision> out;
    for (int i = 0; i < 2000; ++i) {
      if (busy_other_way)
        shaper.decide(direction == Direction::up ? Direction::down : Direction::up, i * 1000);
      out.push_back(shaper.decide(direction, i * 1000));
    }
    return out;
  };
  EXPECT_EQ(decisions(7, Direction::up, false), decisions(7, Direction::up, false));
  EXPECT_NE(decisions(7, Direction::up, false), decisions(8, Direction::up, false));
  // The two directions draw apart: traffic one way changes nothing the other.
  EXPECT_EQ(decisions(7, Direction::down, false), decisions(7, Direction::down, true));
  EXPECT_NE(decisions(7, Direction::up, false), decisions(7, Direction::down, false));
}

TEST(NetemShaper, ABlackoutDropsEverythingForItsLengthOnly) {
  NetemShaper shaper(3, LinkShape{}, LinkShape{});
  EXPECT_FALSE(shaper.decide(Direction::down, 999'999).dropped);
  shaper.blackout(1'000'000, 5000);
  // A shorter blackout given during it does not cut it short.
  shaper.blackout(2'000'000, 100);
  for (std::int64_t t = 1'000'000; t < 6'000'000; t += 7919)
    for (Direction d : {Direction::up, Direction::down}) {
      const Decision decision = shaper.decide(d, t);
      ASSERT_TRUE(decision.dropped && decision.blackout) << t;
    }
  EXPECT_FALSE(shaper.decide(Direction::up, 6'000'000).dropped);
  EXPECT_FALSE(shaper.decide(Direction::down, 6'000'000).dropped);
}

// ---- The proxy on loopback -------------------------------------------------------

// A client socket and an echoing target with the proxy between them, all on
// one manual clock.
class NetemLink : public ::testing::Test {
 protected:
  void TearDown() override {
    proxy_.reset();
    if (client_fd_ >= 0) ::close(client_fd_);
    if (target_fd_ >= 0) ::close(target_fd_);
  }
  void open(LinkShape up, LinkShape down = {}) {
    target_fd_ = bound_udp_loopback_socket(target_port_);
    int client_port = 0;
    client_fd_ = bound_udp_loopback_socket(client_port);
    NetemSettings settings;
    settings.target_port = target_port_;
    settings.seed = 11;
    settings.up = up;
    settings.down = down;
    proxy_ = std::make_unique<FernhopNetem>(loop_, settings);
    ASSERT_TRUE(proxy_->start()) << proxy_->error();
    ASSERT_GT(proxy_->port(), 0);
  }
  void send(std::uint32_t number) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(proxy_->port()));
    ::sendto(client_fd_, &number, sizeof(number), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  // One frame `ms` later: the target echoes what reached it, the client keeps
  // what came back (number, loop time of arrival).
  void frame(std::int64_t ms) {
    clock_.advance_ms(ms);
    loop_.run_frame();
    std::this_thread::sleep_for(std::chrono::microseconds(300));
    std::uint32_t number = 0;
    sockaddr_in from{};
    socklen_t len = sizeof(from);
    while (::recvfrom(target_fd_, &number, sizeof(number), 0, reinterpret_cast<sockaddr*>(&from),
                      &len) == static_cast<ssize_t>(sizeof(number))) {
      at_target_.push_back({number, clock_.monotonic_ms()});
      ::sendto(target_fd_, &number, sizeof(number), 0, reinterpret_cast<sockaddr*>(&from), len);
    }
    while (::recv(client_fd_, &number, sizeof(number), 0) == static_cast<ssize_t>(sizeof(number)))
      back_.push_back({number, clock_.monotonic_ms()});
  }
  // Frames until `count` datagrams came back or `ms` of loop time passed.
  void run_until_back(std::size_t count, std::int64_t ms, std::int64_t step = 1) {
    for (std::int64_t t = 0; t < ms && back_.size() < count; t += step) frame(step);
  }
  std::vector<std::uint32_t> back_numbers() const {
    std::vector<std::uint32_t> out;
    for (const auto& [n, at] : back_) out.push_back(n);
    return out;
  }

  ManualClock clock_;
  MainLoop loop_{clock_};
  std::unique_ptr<FernhopNetem> proxy_;
  int client_fd_ = -1, target_fd_ = -1, target_port_ = 0;
  std::vector<std::pair<std::uint32_t, std::int64_t>> at_target_, back_;
};

TEST_F(NetemLink, DelaysEachWayAndKeepsTheOrderUnderJitter) {
  open(LinkShape{0, 40, 15, 0, 0}, LinkShape{0, 25, 0, 0, 0});
  const std::int64_t sent_at = clock_.monotonic_ms();
  for (std::uint32_t i = 0; i < 50; ++i) {
    send(i);
    frame(1);
  }
  run_until_back(50, 2000);
  ASSERT_EQ(back_.size(), 50u);
  std::vector<std::uint32_t> expected(50);
  for (std::uint32_t i = 0; i < 50; ++i) expected[i] = i;
  EXPECT_EQ(back_numbers(), expected);  // jitter alone never reorders
  for (const auto& [n, at] : at_target_) {
    EXPECT_GE(at - (sent_at + n), 25) << n;            // 40 - 15 at the least
    EXPECT_LE(at - (sent_at + n), 40 + 15 + 50) << n;  // order kept: may wait for the one before
  }
  for (std::size_t i = 0; i < back_.size(); ++i)
    EXPECT_GE(back_[i].second - at_target_[i].second, 25);  // the way back's own delay
  EXPECT_EQ(proxy_->counters(Direction::up).forwarded, 50u);
  EXPECT_EQ(proxy_->counters(Direction::down).forwarded, 50u);
  EXPECT_EQ(proxy_->clients(), 1u);
}

TEST_F(NetemLink, DuplicatesAndReordersWhenAsked) {
  open(LinkShape{0, 5, 0, 100, 0});
  for (std::uint32_t i = 0; i < 20; ++i) send(i);
  run_until_back(40, 500);
  EXPECT_EQ(back_.size(), 40u);  // every datagram twice
  EXPECT_EQ(proxy_->counters(Direction::up).duplicated, 20u);
  TearDown();
  back_.clear();
  at_target_.clear();
  open(LinkShape{0, 5, 0, 0, 30});
  for (std::uint32_t i = 0; i < 100; ++i) {
    send(i);
    frame(1);
  }
  run_until_back(100, 1000);
  ASSERT_EQ(back_.size(), 100u);
  int out_of_order = 0;
  for (std::size_t i = 1; i < back_.size(); ++i)
    out_of_order += back_[i].first < back_[i - 1].first;
  // Each held-back datagram is passed by the ones after it: at most one
  // step back in the order for each.
  const int reordered = static_cast<int>(proxy_->counters(Direction::up).reordered);
  EXPECT_GT(out_of_order, 10);
  EXPECT_LE(out_of_order, reordered);
  EXPECT_NEAR(reordered, 30, 15);
}

TEST_F(NetemLink, ABlackoutDropsEverythingForItsLengthThenTrafficFlowsAgain) {
  open(LinkShape{0, 10, 0, 0, 0}, LinkShape{0, 10, 0, 0, 0});
  send(1);
  run_until_back(1, 200);
  ASSERT_EQ(back_.size(), 1u);
  const std::int64_t start = clock_.monotonic_ms();
  proxy_->blackout(5000);
  // One datagram every 20 ms through the blackout: nothing gets through
  // either way, however long it is held.
  std::uint32_t number = 100;
  while (clock_.monotonic_ms() < start + 5000) {
    send(number++);
    for (int i = 0; i < 4; ++i) frame(5);
  }
  EXPECT_FALSE(proxy_->blacked_out());
  for (int i = 0; i < 50; ++i) frame(1);  // anything in flight would be back by now
  EXPECT_EQ(back_.size(), 1u);
  EXPECT_EQ(at_target_.size(), 1u);
  EXPECT_EQ(proxy_->counters(Direction::up).blacked_out, number - 100);
  // Right after it, the link works as before.
  send(7);
  run_until_back(2, 200);
  ASSERT_EQ(back_.size(), 2u);
  EXPECT_EQ(back_.back().first, 7u);
  EXPECT_GE(back_.back().second - (start + 5000), 20);
  const std::string counters = proxy_->counters_text();
  EXPECT_NE(counters.find("up: received " + std::to_string(number - 100 + 2)), std::string::npos)
      << counters;
}

TEST_F(NetemLink, LossIsSeededLikeTheShaperSays) {
  const LinkShape lossy{25, 2, 0, 0, 0};
  open(lossy);
  for (std::uint32_t i = 0; i < 200; ++i) {
    send(i);
    frame(1);
  }
  run_until_back(200, 300);
  // The same seed decides the same datagrams: what came back is exactly what
  // a shaper with that seed lets through.
  NetemShaper shaper(11, lossy, LinkShape{});
  std::vector<std::uint32_t> expected;
  for (std::uint32_t i = 0; i < 200; ++i)
    if (!shaper.decide(Direction::up, 0).dropped) expected.push_back(i);
  EXPECT_EQ(back_numbers(), expected);
  EXPECT_EQ(proxy_->counters(Direction::up).lost, 200u - expected.size());
}

TEST(NetemAddress, HostAndPortAreReadStrictly) {
  struct Case {
    const char* text;
    bool ok;
    const char* host;
    int port;
  };
  const Case cases[] = {
      {"127.0.0.1:9080", true, "127.0.0.1", 9080},
      {"localhost:0", true, "localhost", 0},
      {"127.0.0.1", false, "", 0},
      {"127.0.0.1:", false, "", 0},
      {":9080", false, "", 0},
      {"127.0.0.1:65536", false, "", 0},
      {"127.0.0.1:90x", false, "", 0},
      {"nowhere:9080", false, "", 0},
  };
  for (const Case& c : cases) {
    std::string host;
    int port = -1;
    EXPECT_EQ(parse_host_port(c.text, host, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(host, c.host) << c.text;
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
}

}  // namespace
}  // namespace fernhop::netem
