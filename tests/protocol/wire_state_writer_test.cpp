// State packets written from the world must be the very bytes the dictionary
// path gives, on both framings, and keep to the size rule.
#include "protocol/wire_state_writer.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace fernhop::wire
