// The compact state encoding against the plain one, over the packets of a
// real race world: whatever reaches a receiver, in whatever order, decodes to
// exactly the dictionary the plain encoding carries, or is refused.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "protocol/wire_compact.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_state_writer.h"
#include "sim/fernhop_world.h"

namespace fernhop::wire {
namespace {

using Framing = StateBroadcastWriter::Framing;

constexpr std::int64_t RUNNERS = 8;

// A real race world whose runners hop when a hazard comes near (and keep
// their hearts topped up, so that all of them race the whole time).
struct RecordedRace {
  FernhopWorld world;
  std::int64_t input = 0;

  explicit RecordedRace(std::string_view course) {
    Dict settings;
    settings.set("course_mode", course);
    world.configure(29, "classic_race", settings);
    for (std::int64_t id = 1; id <= RUNNERS; ++id) {
      world.add_player(id, "Runner " + std::to_string(id), "player");
      world.set_connected(id, true);
    }
  }
  void step() {
    ++input;
    for (std::int64_t id = 1; id <= RUNNERS; ++id) {
      FernhopRunner* runner = world.find_player(id);
      runner->hearts = runner->max_hearts;
      bool jump = false;
      if (runner->grounded) {
        // Each runner reacts a little earlier or later than the others.
        const double reach = 238.0 + (0.25 + 0.02 * static_cast<double>(id)) * world.state().speed;
        for (const WorldObstacle& o : world.state().obstacles) {
          const double x = FernhopWorld::terrain_screen_x(o, world.state().world_distance);
          if (o.kind == ItemKind::hazard && x > 250.0 && x < reach) jump = true;
        }
      }
      const bool hold =
          jump || (!runner->grounded && runner->vy < 0.0 && runner->jump_hold_ticks < 10);
      world.apply_input(id, input, input, Dict{{"jump_pressed", jump}, {"jump_held", hold}});
    }
    world.step();
  }
};

StateKeys keys_at(const FernhopWorld& world) {
  StateKeys keys;
  keys.lobby_id = "lobby-7";
  keys.phase = "racing";
  keys.race_remaining_ms = 120000 - world.state().tick * 1000 / 60;
  keys.match_id = "fhm_lobby-7_1";
  keys.state_sequence = world.state().tick;
  keys.room_code = "QX7K2P";
  keys.server_id = "fernhop-sandbox-local";
  keys.region_id = "us-east";
  return keys;
}

// The baseline id a compact frame names (after its encoding and call bytes
// and its packet id).
std::uint64_t compact_baseline_id(const std::string& frame) {
  std::size_t at = 2;
  std::uint64_t ids[2] = {0, 0};
  for (std::uint64_t& id : ids)
    for (int shift = 0; at < frame.size() && shift < 64; shift += 7) {
      const auto b = static_cast<std::uint8_t>(frame[at++]);
      id |= static_cast<std::uint64_t>(b & 0x7f) << shift;
      if ((b & 0x80) == 0) break;
    }
  return ids[1];
}

// A packet as it leaves the server for one recipient.
struct Sent {
  bool full = false;
  std::string compact;
  Dict plain;  // what the plain encoding carries for the same recipient
};

Dict plain_body(const std::string& frame, Framing framing) {
  if (framing == Framing::call) {
    DecodedCall d =
        decode_call(frame, Direction::server_to_client, CHANNEL_STATE, SERVER_PACKET_LIMIT);
    EXPECT_EQ(d.status, DecodeStatus::ok);
    return d.body;
  }
  DecodedWebPacket d = decode_web_packet(frame, Direction::server_to_client, SERVER_PACKET_LIMIT);
  EXPECT_EQ(d.status, DecodeStatus::ok);
  return d.body;
}

DecodeStatus receive(CompactStateReceiver& receiver, const Sent& packet, Framing framing,
                     Dict& body) {
  if (framing == Framing::call) {
    DecodedCall d = receiver.decode_call(packet.compact, Direction::server_to_client, CHANNEL_STATE,
                                         SERVER_PACKET_LIMIT);
    body = std::move(d.body);
    return d.status;
  }
  DecodedWebPacket d =
      receiver.decode_web_packet(packet.compact, Direction::server_to_client, SERVER_PACKET_LIMIT);
  body = std::move(d.body);
  return d.status;
}

// Every recipient of an 8-runner race on the schedule, through a lossy,
// reordering path: light packets are dropped or held back and delivered late
// (after later packets, often after the next full one: a stale baseline),
// full packets arrive in order as the reliable channel has it, except that one
// recipient loses one full packet outright. Its later packets are then
// refused for want of their baseline until the stand-alone full packet that
// "rabbit_request_snapshot" gets arrives (the full fallback). Acknowledging
// receivers tell the sender the newest packet they keep after most packets
// (the acknowledgement itself is lost now and then), so light packets are
// taken against light ones too, and each light packet against the one the
// lobby's recipients share (shared_light_baseline): one recipient never
// acknowledges, one hears its acknowledgements back only three packets late,
// and most of one's are lost.
void race_through_lossy_path(std::string_view course, Framing framing, int seconds,
                             bool acknowledging = false) {
  RecordedRace race(course);
  StateBroadcastWriter writer;
  std::vector<RecipientBaselines> baselines(RUNNERS);
  std::vector<CompactStateReceiver> receivers(RUNNERS);
  std::vector<std::vector<Sent>> late(RUNNERS);
  std::mt19937 rng(4242);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  std::uint64_t packet_id = 1;
  int decoded = 0, dropped = 0, held_back = 0, stale_decoded = 0, refused_fresh = 0;
  int acknowledgements_taken = 0;
  const std::int64_t never_acknowledges = 1, lagging = 2, mostly_lost = 3;
  std::vector<std::uint64_t> lagging_acknowledgements;
  std::set<std::uint64_t> full_ids;
  int light_broadcasts = 0, shared_sections = 0;
  int never_acknowledges_against_lights = 0, lagging_against_lights = 0;
  int against_shared_choice = 0;
  const std::int64_t unlucky = 5;
  const std::int64_t lost_full_tick = 12 * 20;
  bool chain_broken = false;
  bool fallback_owed = false;

  auto deliver = [&](std::int64_t id, const Sent& packet, bool stale) {
    Dict body;
    const DecodeStatus status = receive(receivers[id - 1], packet, framing, body);
    const double kept = id == mostly_lost ? 0.3 : 0.8;
    if (acknowledging && id != never_acknowledges && chance(rng) < kept) {
      const std::uint64_t newest = receivers[id - 1].newest_kept_packet_id();
      if (id == lagging) {
        lagging_acknowledgements.push_back(newest);
      } else if (baselines[id - 1].acknowledge(newest)) {
        ++acknowledgements_taken;
      }
    }
    if (status == DecodeStatus::ok) {
      EXPECT_EQ(body, packet.plain) << "recipient " << id << " tick " << race.world.state().tick;
      ++decoded;
      if (stale) ++stale_decoded;
      if (id == unlucky && packet.full) chain_broken = false;
      return;
    }
    // Only a packet taken against a full one the receiver lacks is refused:
    // the lost one, or (late enough) one it no longer keeps.
    EXPECT_EQ(status, DecodeStatus::baseline_missing);
    EXPECT_TRUE(stale || (id == unlucky && chain_broken)) << "recipient " << id;
    if (!stale) {
      ++refused_fresh;
      fallback_owed = true;
    }
  };

  std::string frame;
  std::uint64_t shared_choice = 0;
  auto written_for = [&](std::int64_t id, bool full) {
    Sent packet;
    packet.full = full;
    EXPECT_TRUE(writer.write(frame, id, framing, SERVER_PACKET_LIMIT));
    packet.plain = plain_body(frame, framing);
    EXPECT_TRUE(writer.write(packet.compact, id, framing, SERVER_PACKET_LIMIT,
                             baselines[id - 1].for_next(full, shared_choice)));
    baselines[id - 1].note_sent(writer);
    const std::uint64_t baseline_id = compact_baseline_id(packet.compact);
    if (!full && baseline_id != 0 && !full_ids.contains(baseline_id)) {
      if (id == never_acknowledges) ++never_acknowledges_against_lights;
      if (id == lagging) ++lagging_against_lights;
      EXPECT_EQ(baseline_id, shared_choice) << "recipient " << id;
      ++against_shared_choice;
    }
    return packet;
  };

  // The race begins with a full packet for everyone, standing alone.
  full_ids.insert(packet_id);
  writer.begin(&race.world, true, keys_at(race.world), packet_id++);
  for (std::int64_t id = 1; id <= RUNNERS; ++id) deliver(id, written_for(id, true), false);

  for (int t = 0; t < seconds * 60; ++t) {
    race.step();
    const std::int64_t tick = race.world.state().tick;
    for (bool full : {false, true}) {
      if (tick % (full ? FULL_SNAPSHOT_EVERY_TICKS : DELTA_EVERY_TICKS) != 0) continue;
      if (full && fallback_owed) {
        baselines[unlucky - 1].reset();
        fallback_owed = false;
      }
      // The lagging recipient's acknowledgements of three packets ago
      // arrive now.
      while (lagging_acknowledgements.size() > 3) {
        if (baselines[lagging - 1].acknowledge(lagging_acknowledgements.front()))
          ++acknowledgements_taken;
        lagging_acknowledgements.erase(lagging_acknowledgements.begin());
      }
      shared_choice = 0;
      if (acknowledging && !full) {
        std::vector<const RecipientBaselines*> recipients;
        for (const RecipientBaselines& b : baselines) recipients.push_back(&b);
        shared_choice = shared_light_baseline(recipients);
      }
      if (full) full_ids.insert(packet_id);
      writer.begin(&race.world, full, keys_at(race.world), packet_id++);
      for (std::int64_t id = 1; id <= RUNNERS; ++id) {
        Sent packet = written_for(id, full);
        std::vector<Sent>& waiting = late[id - 1];
        if (full) {
          if (chance(rng) < 0.5) {
            for (const Sent& l : waiting) deliver(id, l, true);
            waiting.clear();
          }
          if (id == unlucky && tick == lost_full_tick) {
            chain_broken = true;  // never reaches the receiver
            continue;
          }
          deliver(id, packet, false);
          continue;
        }
        const double roll = chance(rng);
        if (roll < 0.15) {
          ++dropped;
          continue;
        }
        if (roll < 0.30) {
          waiting.push_back(std::move(packet));
          ++held_back;
          continue;
        }
        deliver(id, packet, false);
        if (chance(rng) < 0.2) {
          for (const Sent& l : waiting) deliver(id, l, true);
          waiting.clear();
        }
      }
      if (!full) {
        ++light_broadcasts;
        shared_sections += static_cast<int>(writer.shared_sections_written());
      }
    }
  }
  // The path really was lossy and out of order, the lost baseline was noticed
  // and mended, and the rest arrived intact.
  EXPECT_GT(dropped, 60);
  EXPECT_GT(held_back, 60);
  EXPECT_GT(stale_decoded, 20);
  EXPECT_GT(refused_fresh, 0);
  EXPECT_FALSE(chain_broken);
  EXPECT_GT(decoded, seconds * 25 * static_cast<int>(RUNNERS) / 2);
  if (!acknowledging) return;
  EXPECT_GT(acknowledgements_taken, seconds * 7 * static_cast<int>(RUNNERS));
  // Light packets went against light ones, the shared choice each time, and
  // the shared section was compressed about once per light packet rather
  // than once per recipient; the recipient that never acknowledges got
  // everything against its full packets, the lagging one still caught the
  // choice now and then.
  EXPECT_GT(against_shared_choice, seconds * 10 * 3);
  EXPECT_EQ(never_acknowledges_against_lights, 0);
  EXPECT_GT(lagging_against_lights, 0);
  EXPECT_LT(static_cast<double>(shared_sections) / light_broadcasts, 2.0);
}

TEST(CompactStateTest, EveryPacketOfAnEndlessRaceDecodesToThePlainDictionary) {
  race_through_lossy_path("endless", Framing::call, 6);
}

TEST(CompactStateTest, EveryPacketOfATrailRaceDecodesToThePlainDictionaryOnTheWebSocket) {
  race_through_lossy_path("trail", Framing::web, 5);
}

TEST(CompactStateTest, PacketsTakenAgainstAcknowledgedLightOnesDecodeToThePlainDictionary) {
  race_through_lossy_path("endless", Framing::call, 6, true);
}

// Which light packet a lobby's recipients share: the one most of them are
// known to hold, the newest on a tie; each recipient that holds it takes its
// packet against it, the others against their last full packet; without a
// shared choice a recipient takes its own newest.
TEST(CompactStateTest, RecipientsShareTheLightPacketMostOfThemHold) {
  struct Case {
    const char* what;
    std::vector<std::vector<std::uint64_t>> acknowledged;  // per member
    std::uint64_t choice;
    std::vector<std::uint64_t> taken_against;  // per member, with the choice
    std::vector<std::uint64_t> own_newest;     // per member, without one
  };
  // Packet 1 is a full one, 2 to 5 light ones, sent to all four members.
  const std::vector<Case> cases = {
      {"nobody acknowledged", {{}, {}, {}, {}}, 0, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {"the oldest is held by the most",
       {{2, 3, 4}, {2, 3}, {2}, {}},
       2,
       {2, 2, 2, 1},
       {4, 3, 2, 1}},
      {"a tie goes to the newest", {{3}, {3}, {4}, {4}}, 4, {1, 1, 4, 4}, {3, 3, 4, 4}},
      {"one that lags holds an older one", {{5}, {5}, {2, 3}, {3}}, 5, {5, 5, 1, 1}, {5, 5, 3, 3}},
      {"a full packet or an unknown id is no light baseline",
       {{1}, {9}, {0}, {}},
       0,
       {1, 1, 1, 1},
       {1, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RecordedRace race("endless");
    StateBroadcastWriter writer;
    std::vector<RecipientBaselines> members(4);
    std::string frame;
    auto broadcast = [&](bool full, std::uint64_t id) {
      writer.begin(&race.world, full, keys_at(race.world), id);
      for (std::size_t m = 0; m < members.size(); ++m) {
        ASSERT_TRUE(writer.write(frame, static_cast<std::int64_t>(m + 1), Framing::call,
                                 SERVER_PACKET_LIMIT, members[m].for_next(full)));
        members[m].note_sent(writer);
      }
    };
    broadcast(true, 1);
    for (std::uint64_t id = 2; id <= 5; ++id) broadcast(false, id);
    for (std::size_t m = 0; m < members.size(); ++m)
      for (std::uint64_t id : c.acknowledged[m]) {
        const bool light = id >= 2 && id <= 5;
        EXPECT_EQ(members[m].acknowledge(id), light) << id;
        EXPECT_FALSE(members[m].acknowledge(id)) << "known already";
      }
    std::vector<const RecipientBaselines*> recipients;
    for (const RecipientBaselines& b : members) recipients.push_back(&b);
    EXPECT_EQ(shared_light_baseline(recipients), c.choice);
    for (std::size_t m = 0; m < members.size(); ++m) {
      EXPECT_EQ(members[m].for_next(false, c.choice)->id, c.taken_against[m]) << "member " << m;
      EXPECT_EQ(members[m].for_next(false)->id, c.own_newest[m]) << "member " << m;
      EXPECT_EQ(members[m].for_next(true)->id, 1u);
    }
  }
}

// A light packet stops being a baseline once the receiver may have let it go
// (LIGHT_BASELINES_KEPT newer light packets sent) or a full packet followed.
TEST(CompactStateTest, AcknowledgedLightPacketsAreHeldOnlyWhileTheReceiverKeepsThem) {
  RecordedRace race("endless");
  StateBroadcastWriter writer;
  RecipientBaselines recipient;
  std::string frame;
  std::uint64_t id = 1;
  auto send = [&](bool full) {
    writer.begin(&race.world, full, keys_at(race.world), id++);
    ASSERT_TRUE(
        writer.write(frame, 1, Framing::call, SERVER_PACKET_LIMIT, recipient.for_next(full)));
    recipient.note_sent(writer);
  };
  send(true);
  send(false);  // 2
  ASSERT_TRUE(recipient.acknowledge(2));
  for (std::size_t n = 1; n < CompactStateReceiver::LIGHT_BASELINES_KEPT; ++n) send(false);
  EXPECT_TRUE(recipient.holds_light(2));
  send(false);
  EXPECT_FALSE(recipient.holds_light(2));
  EXPECT_FALSE(recipient.acknowledge(2));
  const std::uint64_t newest_light = id - 1;
  ASSERT_TRUE(recipient.acknowledge(newest_light));
  EXPECT_EQ(recipient.for_next(false)->id, newest_light);
  send(true);
  EXPECT_FALSE(recipient.holds_light(newest_light));
  EXPECT_EQ(recipient.for_next(false)->id, id - 1);
  EXPECT_EQ(recipient.acknowledgements_taken(), 2);
}

// A compact packet is much smaller than the plain one, and a full packet a
// recipient is sent after a dropped chain still stands alone.
TEST(CompactStateTest, StandAlonePacketNeedsNoBaselineAndLaterOnesAreSmall) {
  RecordedRace race("endless");
  for (int t = 0; t < 300; ++t) race.step();
  StateBroadcastWriter writer;
  StateBaseline baseline;
  std::string plain, first, later;
  writer.begin(&race.world, true, keys_at(race.world), 1);
  ASSERT_TRUE(writer.write(plain, 3, Framing::call, SERVER_PACKET_LIMIT));
  ASSERT_TRUE(writer.write(first, 3, Framing::call, SERVER_PACKET_LIMIT, &baseline));
  EXPECT_EQ(baseline.id, 1u);
  for (int t = 0; t < 6; ++t) race.step();
  writer.begin(&race.world, false, keys_at(race.world), 2);
  ASSERT_TRUE(writer.write(later, 3, Framing::call, SERVER_PACKET_LIMIT, &baseline));
  EXPECT_EQ(baseline.id, 1u) << "a light packet is no baseline";
  EXPECT_LT(first.size(), plain.size() / 4);
  EXPECT_LT(later.size(), 1200u);

  CompactStateReceiver fresh;
  EXPECT_EQ(
      fresh.decode_call(later, Direction::server_to_client, CHANNEL_STATE, SERVER_PACKET_LIMIT)
          .status,
      DecodeStatus::baseline_missing);
  EXPECT_EQ(
      fresh.decode_call(first, Direction::server_to_client, CHANNEL_STATE, SERVER_PACKET_LIMIT)
          .status,
      DecodeStatus::ok);
  EXPECT_EQ(
      fresh.decode_call(later, Direction::server_to_client, CHANNEL_STATE, SERVER_PACKET_LIMIT)
          .status,
      DecodeStatus::ok);
  // A receiver that reads only the plain encoding passes over it.
  EXPECT_EQ(
      decode_call(later, Direction::server_to_client, CHANNEL_STATE, SERVER_PACKET_LIMIT).status,
      DecodeStatus::ignored);
}

// Broken, cut or hostile compact frames are refused without harm.
TEST(CompactStateTest, DamagedFramesAreRefused) {
  RecordedRace race("endless");
  for (int t = 0; t < 120; ++t) race.step();
  StateBroadcastWriter writer;
  StateBaseline baseline;
  std::string good;
  writer.begin(&race.world, true, keys_at(race.world), 9);
  ASSERT_TRUE(writer.write(good, 1, Framing::call, SERVER_PACKET_LIMIT, &baseline));

  auto status_of = [](std::string_view frame, int channel = CHANNEL_STATE) {
    CompactStateReceiver receiver;
    return receiver.decode_call(frame, Direction::server_to_client, channel, SERVER_PACKET_LIMIT)
        .status;
  };
  EXPECT_EQ(status_of(good), DecodeStatus::ok);
  EXPECT_EQ(status_of(good, CHANNEL_RELIABLE), DecodeStatus::ignored);
  for (std::size_t cut : {std::size_t{1}, std::size_t{3}, good.size() / 2, good.size() - 1})
    EXPECT_NE(status_of(good.substr(0, cut)), DecodeStatus::ok) << cut;
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  EXPECT_NE(status_of(flipped), DecodeStatus::ok);
  // Only state packets come compact.
  std::string event = good;
  event[1] = static_cast<char>(RemoteCall::client_reliable_event);
  EXPECT_EQ(status_of(event, CHANNEL_RELIABLE), DecodeStatus::ignored);

  // A section that claims more than any packet may hold is not inflated.
  std::string bomb;
  append_compact_call_header(bomb, RemoteCall::client_delta, 5, 0);
  const std::string zeros(4 * SERVER_PACKET_LIMIT, '\0');
  CompactSectionWriter sections;
  sections.append_section(bomb, zeros, "");
  sections.append_section(bomb, std::string(1, '\0'), "");
  EXPECT_EQ(status_of(bomb), DecodeStatus::unreadable);
}

// An input in compact framing reads as the same dictionary as the plain one,
// with the packet it acknowledges; anything else in that framing is refused.
TEST(CompactStateTest, CompactInputFramingCarriesTheAcknowledgedPacket) {
  const Dict input{{"sequence", 41}, {"tick", 40}, {"input", Dict{{"jump_pressed", true}}}};
  const std::string plain = encode_call(RemoteCall::server_input, input);
  auto compact_with = [&](std::uint64_t acknowledged) {
    std::string frame;
    append_compact_input_header(frame, acknowledged);
    frame.append(plain.substr(CALL_HEADER_BYTES));
    return frame;
  };
  struct Case {
    std::string frame;
    int channel;
    DecodeStatus status;
    std::uint64_t acknowledged;
  };
  std::string ping = compact_with(7);
  ping[1] = static_cast<char>(RemoteCall::server_ping);
  const Case cases[] = {
      {plain, CHANNEL_STATE, DecodeStatus::ok, 0},
      {compact_with(0), CHANNEL_STATE, DecodeStatus::ok, 0},
      {compact_with(300), CHANNEL_STATE, DecodeStatus::ok, 300},
      {compact_with(300), CHANNEL_RELIABLE, DecodeStatus::ignored, 0},
      {ping, CHANNEL_DIAGNOSTICS, DecodeStatus::ignored, 0},
      {compact_with(300).substr(0, 3), CHANNEL_STATE, DecodeStatus::unreadable, 0},
      {compact_with(300).substr(0, 8), CHANNEL_STATE, DecodeStatus::unreadable, 0},
  };
  for (const Case& c : cases) {
    std::uint64_t acknowledged = 99;
    const DecodedCall d = decode_client_call(c.frame, c.channel, CLIENT_PACKET_LIMIT, acknowledged);
    EXPECT_EQ(d.status, c.status) << c.frame.size() << " bytes on channel " << c.channel;
    EXPECT_EQ(acknowledged, c.acknowledged);
    if (c.status == DecodeStatus::ok) {
      EXPECT_EQ(d.call, RemoteCall::server_input);
      EXPECT_EQ(d.body, input);
    }
  }
  // A server that reads only the plain encoding passes over it.
  EXPECT_NE(
      decode_call(compact_with(5), Direction::client_to_server, CHANNEL_STATE, CLIENT_PACKET_LIMIT)
          .status,
      DecodeStatus::ok);
}

// Numbers survive the packing bit for bit, whatever they are.
TEST(CompactStateTest, NumberPackingKeepsEveryDoubleExactly) {
  const double cases[] = {0.0,
                          -0.0,
                          12.34,
                          -190.25,
                          0.1 + 0.2,
                          1e15,
                          -1e-300,
                          48000.0,
                          std::numeric_limits<double>::quiet_NaN(),
                          std::numeric_limits<double>::infinity(),
                          std::numeric_limits<double>::denorm_min()};
  Dict doc;
  doc.set("world_distance", 1234.56);
  Array items;
  for (double v : cases) {
    items.push_back(Dict{{"x", v}, {"y", v}, {"n", static_cast<std::int64_t>(7)}});
    items.push_back(Value(v));
  }
  doc.set("items", std::move(items));
  doc.set("x", "x");
  std::string plain;
  append_msgpack(plain, Value(doc));
  NumberPacking packing;
  std::string packed;
  pack_numbers(packed, plain, packing);
  EXPECT_LT(packed.size(), plain.size());
  NumberPacking unpacking;
  std::string back;
  ASSERT_TRUE(unpack_numbers(back, packed, unpacking));
  EXPECT_EQ(back, plain);
  std::string bad = packed;
  bad.push_back(static_cast<char>(0xc1));
  std::string ignored;
  NumberPacking again;
  EXPECT_FALSE(unpack_numbers(ignored, bad, again));
}

}  // namespace
}  // namespace fernhop::wire
