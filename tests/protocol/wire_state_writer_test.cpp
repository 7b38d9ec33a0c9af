// State packets written from the world must be the very bytes the dictionary
// path gives, on both framings, and keep to the size rule.
#include "protocol/wire_state_writer.h"

#include <gtest/gtest.h>

#include "protocol/wire_compact.h"
#include "protocol/wire_samples.h"

namespace fernhop::wire {
namespace {

TEST(StatePacketWriterTest, WritesTheBytesTheDictionaryPathGives) {
  struct Case {
    int runners;
    std::int64_t ticks;
    bool full;
  };
  Case cases[] = {{1, 3, false}, {8, 120, false}, {8, 120, true}, {40, 24, true}};
  StatePacketWriter writer;
  std::string bytes;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.runners << " runners, tick " << c.ticks);
    FernhopWorld world;
    step_sample_race(world, c.runners, c.ticks);
    StateKeys keys = sample_state_keys(c.ticks);
    keys.host_reconnect_remaining_ms = 4200;  // a key that is not at its default
    Dict packet = world.snapshot_for(2, c.full);
    keys.append_to(packet);

    ASSERT_TRUE(writer.write_call(bytes, world, 2, c.full, keys));
    EXPECT_EQ(bytes,
              encode_call(c.full ? RemoteCall::client_snapshot : RemoteCall::client_delta, packet));
    ASSERT_TRUE(writer.write_web_message(bytes, world, 2, c.full, keys));
    EXPECT_EQ(bytes,
              encode_web_packet(c.full ? WebPacketType::snapshot : WebPacketType::delta, packet));
  }
}

TEST(StatePacketWriterTest, RefusesAPacketOverTheLimitAtItsExactEdge) {
  FernhopWorld world;
  step_sample_race(world, 4, 12);
  StateKeys keys = sample_state_keys(12);
  Dict packet = world.snapshot_for(1, true);
  keys.append_to(packet);
  std::size_t json = json_byte_length(Value(packet));
  std::size_t message = encode_web_packet(WebPacketType::snapshot, packet).size();

  StatePacketWriter writer;
  std::string bytes = "stale";
  EXPECT_TRUE(writer.write_call(bytes, world, 1, true, keys, json));
  EXPECT_FALSE(writer.write_call(bytes, world, 1, true, keys, json - 1));
  EXPECT_TRUE(bytes.empty());
  EXPECT_TRUE(writer.write_web_message(bytes, world, 1, true, keys, message));
  EXPECT_FALSE(writer.write_web_message(bytes, world, 1, true, keys, message - 1));
  EXPECT_TRUE(bytes.empty());
}

// A lobby's packet writes each carrot in view once and gives every recipient
// those it has not taken: the very bytes the world's own writer gives that
// recipient, whether it took none, some or all of them, in both encodings.
TEST(StateBroadcastWriterTest, EachRecipientGetsTheCarrotsInViewItDidNotTake) {
  FernhopWorld world;
  step_sample_race(world, 4, 240);
  // Runner 2 took none of the carrots in view, runner 3 every other one,
  // runner 4 all; account 99 has no runner and sees them all.
  std::size_t in_view = 0;
  for (WorldCarrot& c : world.setup_state().carrots) {
    std::erase_if(c.taken_by, [](std::int64_t id) { return id >= 2 && id <= 4; });
    const double x = c.world_x - world.state().world_distance + 190.0;
    if (x <= -100.0 || x >= FernhopWorld::FULL_LOOK_AHEAD) continue;
    if (in_view++ % 2 == 0) c.taken_by.push_back(3);
    c.taken_by.push_back(4);
  }
  ASSERT_GE(in_view, 4u);
  const StateKeys keys = sample_state_keys(240);
  StateBroadcastWriter broadcast;
  StatePacketWriter single;
  FernhopWorld::SnapshotCarrots carrots;
  std::string expected, frame, own;
  std::uint64_t packet_id = 1;
  for (bool full : {false, true}) {
    world.snapshot_carrots_msgpack(carrots, full);
    broadcast.begin(&world, full, keys, packet_id++);
    std::size_t shown_to_someone_less = 0;
    for (std::int64_t account : {2, 3, 4, 99}) {
      SCOPED_TRACE(testing::Message() << "account " << account << (full ? " full" : " light"));
      std::string from_world, from_pieces;
      own.clear();
      world.append_snapshot_parts_msgpack(&from_world, own, account, full);
      world.append_snapshot_carrots_msgpack(from_pieces, carrots, account);
      EXPECT_EQ(from_pieces, from_world);
      const Dict entry = from_msgpack(std::string("\x81") + from_world).value.dict();
      const std::size_t shown = entry.get_array("carrots").size();
      if (account == 2 || account == 99) EXPECT_EQ(shown, carrots.carrots.size());
      if (account == 3) EXPECT_LT(shown, carrots.carrots.size());
      if (account == 4) EXPECT_EQ(shown, 0u);
      if (shown < carrots.carrots.size()) ++shown_to_someone_less;

      ASSERT_TRUE(single.write_call(expected, world, account, full, keys));
      ASSERT_TRUE(broadcast.write(frame, account, StateBroadcastWriter::Framing::call,
                                  SERVER_PACKET_LIMIT));
      EXPECT_EQ(frame, expected);
      ASSERT_TRUE(single.write_web_message(expected, world, account, full, keys));
      ASSERT_TRUE(
          broadcast.write(frame, account, StateBroadcastWriter::Framing::web, SERVER_PACKET_LIMIT));
      EXPECT_EQ(frame, expected);

      // The compact packet, standing alone, decodes to the same body.
      StateBaseline baseline;
      ASSERT_TRUE(broadcast.write(frame, account, StateBroadcastWriter::Framing::call,
                                  SERVER_PACKET_LIMIT, &baseline));
      CompactStateReceiver receiver;
      const DecodedCall compact = receiver.decode_call(frame, Direction::server_to_client,
                                                       CHANNEL_STATE, SERVER_PACKET_LIMIT);
      ASSERT_EQ(compact.status, DecodeStatus::ok);
      ASSERT_TRUE(single.write_call(expected, world, account, full, keys));
      EXPECT_EQ(compact.body, decode_call(expected, Direction::server_to_client, CHANNEL_STATE,
                                          SERVER_PACKET_LIMIT)
                                  .body);
    }
    EXPECT_EQ(shown_to_someone_less, 2u);
  }
}

}  // namespace
}  // namespace fernhop::wire
