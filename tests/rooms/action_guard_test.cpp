// The lobby action guard: the client's ids, pending actions and settling, and
// the server's ordering of a member's actions.
#include <gtest/gtest.h>

#include "core/main_loop.h"
#include "core/text.h"
#include "rooms/velto_lobby_action_guard.h"

namespace fernhop {
namespace {

using Guard = VeltoLobbyActionGuard;

bool is_lower_hex(const std::string& s) {
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

Dict member_record(bool ready, std::string profile_id = {}, std::string ready_id = {}) {
  return Dict{{"ready", ready}, {"profile_action_id", profile_id}, {"ready_action_id", ready_id}};
}

TEST(LobbyActionGuardClient, SessionIdFromTheHintOrRandomHexWithTheClockBehind) {
  ManualClock clock;
  clock.advance_ms(0x1234abcdLL + (7LL << 32));  // only the low 32 bits count
  Guard hinted(clock, "  Table-7.Host_A:B!  ");
  EXPECT_EQ(hinted.session_id, "table-7.host_ab");

  Guard long_hint(clock, std::string(40, 'q'));
  EXPECT_EQ(long_hint.session_id, std::string(32, 'q'));

  Guard random(clock, " :!: ", [] { return 0xdeadbeefu; });
  EXPECT_EQ(random.session_id, "deadbeef1234abcd");

  Guard system_random(clock);
  ASSERT_EQ(system_random.session_id.size(), 16u);
  EXPECT_TRUE(is_lower_hex(system_random.session_id)) << system_random.session_id;
  EXPECT_EQ(system_random.session_id.substr(8), "1234abcd");
}

TEST(LobbyActionGuardClient, NextActionNumbersKnownKindsAndIgnoresOthers) {
  ManualClock clock;
  Guard guard(clock, "abc");
  EXPECT_EQ(guard.next_action("READY"), "abc:ready:1");
  EXPECT_EQ(guard.next_action(" Pro file "), "abc:profile:2");  // made safe like ids
  EXPECT_EQ(guard.next_action("settings"), "abc:settings:3");
  EXPECT_EQ(guard.next_action("start"), "abc:start:4");
  for (const char* unknown : {"kick", "", "ready:5", "readyy", "star"}) {
    EXPECT_EQ(guard.next_action(unknown), "") << unknown;
    EXPECT_EQ(guard.serial, 4) << unknown;
  }
  EXPECT_EQ(guard.next_action("start"), "abc:start:5");

  guard.reset("xyz");
  EXPECT_EQ(guard.serial, 0);
  EXPECT_EQ(guard.next_action("ready"), "xyz:ready:1");
}

TEST(LobbyActionGuardClient, SerialLimitRenewsTheSessionAndKeepsWhatTheServerSaid) {
  ManualClock clock;
  clock.advance_ms(42);
  Guard guard(clock, "old", [] { return 0x0badf00du; });
  guard.apply_authoritative_member(member_record(true));
  guard.serial = Guard::SERIAL_LIMIT - 2;
  EXPECT_EQ(guard.next_action("ready"), "old:ready:1999999999");
  const std::string renewed = guard.request_ready(false);
  EXPECT_EQ(renewed, "0badf00d0000002a:ready:1");
  EXPECT_EQ(guard.session_id, "0badf00d0000002a");
  EXPECT_EQ(guard.serial, 1);
  EXPECT_TRUE(guard.authoritative_ready);
  EXPECT_EQ(guard.pending_ready_action, renewed);
  EXPECT_FALSE(guard.desired_ready);

  // The server sees a new session and takes it although its serial is low.
  Dict member{{"action_session", "old"}, {"action_serial", 1999999999}};
  const Dict parsed = Guard::accept_member_action(member, renewed, "ready");
  EXPECT_TRUE(parsed.get_bool("accepted"));
}

TEST(LobbyActionGuardClient, ReadyStaysPendingUntilItsOwnIdComesBack) {
  ManualClock clock;
  Guard guard(clock, "s");
  EXPECT_FALSE(guard.controls_settled());  // nothing heard from the server yet
  const std::string id = guard.request_ready(true);
  EXPECT_TRUE(guard.has_pending_action());

  // Another action's echo (an older ready) does not settle this one.
  Dict result = guard.apply_authoritative_member(member_record(false, "", "s:ready:99"));
  EXPECT_EQ(result, (Dict{{"ready_changed", false},
                          {"profile_acknowledged", false},
                          {"ready_acknowledged", false},
                          {"settled", false}}));
  EXPECT_EQ(guard.pending_ready_action, id);
  EXPECT_TRUE(guard.desired_ready);  // still what the player asked for
  EXPECT_FALSE(guard.controls_settled());

  result = guard.apply_authoritative_member(member_record(true, "", id));
  EXPECT_TRUE(result.get_bool("ready_changed"));
  EXPECT_TRUE(result.get_bool("ready_acknowledged"));
  EXPECT_TRUE(result.get_bool("settled"));
  EXPECT_TRUE(guard.controls_settled());
  EXPECT_TRUE(guard.pending_ready_action.empty());
}

TEST(LobbyActionGuardClient, ProfileChangeWithdrawsReadinessAndToggleFollowsTheRightState) {
  ManualClock clock;
  Guard guard(clock, "p");
  guard.apply_authoritative_member(member_record(true));
  EXPECT_TRUE(guard.desired_ready);  // nothing pending: follows the server

  // Not pending: toggling asks for the opposite of what the server said.
  const std::string off = guard.toggle_ready();
  EXPECT_FALSE(guard.desired_ready);
  // Pending: the opposite of what was last asked for.
  const std::string on = guard.toggle_ready();
  EXPECT_TRUE(guard.desired_ready);
  EXPECT_NE(off, on);
  EXPECT_EQ(guard.pending_ready_action, on);

  const std::string profile = guard.begin_profile_change();
  EXPECT_EQ(profile, "p:profile:3");
  EXPECT_FALSE(guard.desired_ready);
  EXPECT_TRUE(guard.pending_ready_action.empty());
  EXPECT_EQ(guard.pending_profile_action, profile);

  // The server took the profile change and dropped readiness with it.
  const Dict result = guard.apply_authoritative_member(member_record(false, profile, off));
  EXPECT_TRUE(result.get_bool("ready_changed"));
  EXPECT_TRUE(result.get_bool("profile_acknowledged"));
  EXPECT_FALSE(result.get_bool("ready_acknowledged"));  // that one was withdrawn
  EXPECT_TRUE(result.get_bool("settled"));
  EXPECT_FALSE(guard.desired_ready);

  // With both pending, one echo alone does not settle the controls.
  const std::string profile2 = guard.begin_profile_change();
  const std::string ready2 = guard.request_ready(true);
  EXPECT_FALSE(
      guard.apply_authoritative_member(member_record(false, profile2, "")).get_bool("settled"));
  EXPECT_TRUE(guard.desired_ready);
  EXPECT_TRUE(
      guard.apply_authoritative_member(member_record(true, profile2, ready2)).get_bool("settled"));
}

TEST(LobbyActionGuardServer, ParseActionIdCases) {
  struct Case {
    const char* token;
    const char* kind;
    bool valid;
    const char* session;
    std::int64_t serial;
  };
  const Case cases[] = {
      {"abc:ready:5", "ready", true, "abc", 5},
      {"  ABC:Ready:7  ", "READY", true, "abc", 7},
      {"a.b_c-d:start:1", "start", true, "a.b_c-d", 1},
      {"abc:ready", "ready", false, "", 0},      // two parts
      {"abc:ready:", "ready", false, "", 0},     // empty serial
      {":ready:5", "ready", false, "", 0},       // empty session
      {"abc::5", "ready", false, "", 0},         // empty kind
      {"!!!:ready:5", "ready", false, "", 0},    // nothing safe left of the session
      {"abc:profile:5", "ready", false, "", 0},  // another kind
      {"abc:ready:0", "ready", false, "", 0},    // serials start at 1
      {"abc:ready:-3", "ready", false, "", 0},   //
      {"abc:ready:5x", "ready", false, "", 0},   //
      {"abc:ready:5:6", "ready", false, "", 0},  // the third part keeps the rest
      {"abc:ready:99999999999999999999", "ready", false, "", 0},
  };
  for (const Case& c : cases) {
    const Dict parsed = Guard::parse_action_id(c.token, c.kind);
    EXPECT_EQ(parsed.get_bool("valid"), c.valid) << c.token;
    EXPECT_EQ(parsed.get_bool("accepted"), c.valid) << c.token;
    if (c.valid) {
      EXPECT_FALSE(parsed.get_bool("legacy")) << c.token;
      EXPECT_EQ(parsed.get_string("session"), c.session) << c.token;
      EXPECT_EQ(parsed.get_int("serial"), c.serial) << c.token;
    }
  }
  // Tokens are cut to 96 characters before they are split.
  const std::string long_session(100, 's');
  EXPECT_FALSE(Guard::parse_action_id(long_session + ":ready:1", "ready").get_bool("valid"));
  const std::string cut_session = std::string(80, 's') + ":ready:";
  const Dict cut = Guard::parse_action_id(cut_session + "123456789012345", "ready");
  EXPECT_TRUE(cut.get_bool("valid"));
  EXPECT_EQ(cut.get_int("serial"), 123456789);
  EXPECT_EQ(cut.get_string("session"), std::string(32, 's'));
}

TEST(LobbyActionGuardServer, OrdersActionsPerSessionAndLetsLegacyThrough) {
  Dict member{{"name", "Fern"}};
  auto take = [&](const std::string& token) {
    const Dict result = Guard::accept_member_action(member, token, "ready");
    Guard::apply_member_action_order(member, result);
    return result.get_bool("accepted");
  };
  EXPECT_TRUE(take("abc:ready:5"));
  EXPECT_EQ(member.get_string("action_session"), "abc");
  EXPECT_EQ(member.get_int("action_serial"), 5);

  EXPECT_FALSE(take("abc:ready:5"));              // repeated
  EXPECT_FALSE(take("abc:ready:3"));              // stale
  EXPECT_EQ(member.get_int("action_serial"), 5);  // refusals leave the order
  EXPECT_TRUE(take("abc:ready:6"));
  EXPECT_EQ(member.get_int("action_serial"), 6);

  EXPECT_TRUE(take("restarted:ready:1"));  // a new session starts a new order
  EXPECT_EQ(member.get_string("action_session"), "restarted");
  EXPECT_EQ(member.get_int("action_serial"), 1);
  EXPECT_FALSE(take("restarted:ready:1"));

  // A legacy (empty) token is accepted and changes nothing.
  const Dict legacy = Guard::accept_member_action(member, "   ", "ready");
  EXPECT_TRUE(legacy.get_bool("valid"));
  EXPECT_TRUE(legacy.get_bool("legacy"));
  EXPECT_TRUE(legacy.get_bool("accepted"));
  Dict before = member;
  Guard::apply_member_action_order(member, legacy);
  EXPECT_EQ(member, before);

  // Malformed tokens are refused and do not wipe the order either.
  const Dict bad = Guard::accept_member_action(member, "restarted:ready", "ready");
  EXPECT_FALSE(bad.get_bool("valid"));
  EXPECT_FALSE(bad.get_bool("accepted"));
  Guard::apply_member_action_order(member, bad);
  EXPECT_EQ(member, before);
}

TEST(LobbyActionGuardServer, ClientIdsAreWhatTheServerAccepts) {
  ManualClock clock;
  Guard client(clock);
  Dict member;
  for (int i = 0; i < 3; ++i) {
    const std::string id = client.toggle_ready();
    const Dict result = Guard::accept_member_action(member, id, "ready");
    ASSERT_TRUE(result.get_bool("accepted")) << id;
    Guard::apply_member_action_order(member, result);
    member.set("ready", Value(client.desired_ready));
    member.set("ready_action_id", Value(id));
    EXPECT_TRUE(client.apply_authoritative_member(member).get_bool("settled"));
  }
  EXPECT_EQ(member.get_string("action_session"), client.session_id);
  EXPECT_EQ(member.get_int("action_serial"), 3);
  // The same id sent twice (a resend) is refused the second time.
  EXPECT_FALSE(Guard::accept_member_action(member, member.get_string("ready_action_id"), "ready")
                   .get_bool("accepted"));
}

}  // namespace
}  // namespace fernhop
