// Input calls read straight into the typed input, against the dictionary
// decoder: for every frame, in either framing, the status, the acknowledged
// packet and the input read are the same.
#include "protocol/wire_input.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "protocol/wire_compact.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"

namespace fernhop::wire {
namespace {

// What the dictionary decoder makes of a frame.
struct DictionaryReading {
  std::optional<DecodeStatus> status;  // nothing: not an input call
  std::uint64_t acknowledged = 0;
  InputCall input;
};

// Reduces the general decoder's result to what decode_input_call reports, so that the two can be
// compared field by field.
DictionaryReading read_by_dictionary(std::string_view frame, int channel) {
  DictionaryReading r;
  const DecodedCall d = decode_client_call(frame, channel, CLIENT_PACKET_LIMIT, r.acknowledged);
  // An ignored input call, for example one on the wrong channel, counts as no input call at all.
  // The acknowledged value may be filled by then, but it is not compared when there is no status.
  if (d.call != RemoteCall::server_input || d.status == DecodeStatus::ignored) return r;
  r.status = d.status;
  if (d.status == DecodeStatus::ok) r.input = InputCall::from_dict(d.body);
  return r;
}

// Checks the typed decoding of `frame` against the dictionary's.
void expect_same_reading(const std::string& frame, int channel, const std::string& what) {
  SCOPED_TRACE(what);
  InputCall typed;
  // Differs from the 0 that DictionaryReading starts with, so a typed decoder that takes a frame
  // but forgets to set the value is caught.
  std::uint64_t acknowledged = 77;
  const std::optional<DecodeStatus> status =
      decode_input_call(frame, channel, CLIENT_PACKET_LIMIT, typed, acknowledged);
  const DictionaryReading want = read_by_dictionary(frame, channel);
  if (!status) {
    // Not taken as an input call: the general decoder does not take it either.
    EXPECT_FALSE(want.status.has_value());
    return;
  }
  // ASSERT leaves only this helper, not the test that called it. It must stop here because the
  // next line dereferences the optional.
  ASSERT_TRUE(want.status.has_value());
  EXPECT_EQ(*status, *want.status);
  EXPECT_EQ(acknowledged, want.acknowledged);
  // The input is compared for ok alone; after another status the contents of typed are not
  // checked.
  if (*status == DecodeStatus::ok) EXPECT_EQ(typed, want.input);
}

std::string plain_frame(const std::string& body) {
  std::string frame{static_cast<char>(BodyEncoding::msgpack),
                    static_cast<char>(RemoteCall::server_input)};
  return frame + body;
}

// Same body as plain_frame, but the header also carries the acknowledged packet number.
std::string compact_frame(const std::string& body, std::uint64_t acknowledged) {
  std::string frame;
  append_compact_input_header(frame, acknowledged);
  return frame + body;
}

std::string body_of(const Dict& packet) { return to_msgpack(Value(packet)); }

// Goes through the typed to_dict functions, so the keys and their order are those a sender using
// these types puts on the wire.
Dict common_packet(std::int64_t sequence, std::int64_t tick, bool pressed, bool held,
                   bool released) {
  InputFrame f;
  f.jump_pressed = pressed;
  f.jump_held = held;
  f.jump_released = released;
  InputPacket p;
  p.sequence = sequence;
  p.tick = tick;
  p.input = f.to_dict();
  return p.to_dict();
}

TEST(WireInputTest, TheCommonShapeIsReadWithoutADictionaryToTheSameInput) {
  // The values sit on both sides of the points where MessagePack changes integer width, such as
  // 127 and 128 or -32 and -33, so each encoded form has to be read.
  const std::int64_t numbers[] = {
      0,        1,   127, 128,  255,  256,    65535,  65536,         4294967295,    4294967296,
      -1,       -32, -33, -128, -129, -32768, -32769, -2147483648LL, -2147483649LL, INT64_MAX,
      INT64_MIN};
  int n = 0;
  for (std::int64_t sequence : numbers) {
    // With 21 numbers the index runs through 3, 10 and 17, so tick takes 128, -1 and -2147483648
    // in turn while sequence covers the whole table.
    const std::int64_t tick = numbers[(n * 7 + 3) % std::size(numbers)];
    const Dict packet = common_packet(sequence, tick, n % 2 == 0, n % 3 == 0, n % 5 == 0);
    ++n;
    InputCall typed;
    // Calls the short path directly. Through decode_input_call alone, a refusal here would go
    // unnoticed, because the dictionary fallback gives the same result.
    ASSERT_TRUE(read_common_input_body(body_of(packet), typed)) << sequence;
    EXPECT_EQ(typed, InputCall::from_dict(packet));
    expect_same_reading(plain_frame(body_of(packet)), CHANNEL_STATE,
                        "plain " + std::to_string(sequence));
    expect_same_reading(compact_frame(body_of(packet), 1000 + n), CHANNEL_STATE,
                        "compact " + std::to_string(sequence));
  }
}

TEST(WireInputTest, OtherShapesAndDamageGoThroughTheDictionaryWithItsStatuses) {
  const Dict common = common_packet(5, 9, true, true, false);
  Dict with_metrics = common;
  Dict input = common.get_dict("input");
  input.set("metrics", Dict{{"ping_ms", 40}, {"packet_loss_percent", 1.5}});
  with_metrics.set("input", input);
  Dict double_sequence = common;
  double_sequence.set("sequence", 5.0);
  Dict with_token = common;
  with_token.set("resume", "token");
  Dict extra_key = common;
  extra_key.set("pad", std::string(3000, 'x'));
  Dict not_a_map_input = common;
  not_a_map_input.set("input", 3);
  Dict number_flag = common;
  Dict flags = common.get_dict("input");
  flags.set("jump_held", 1);
  number_flag.set("input", flags);
  // The JSON is measured with an empty pad, and each x then adds one byte, so the text ends at
  // exactly CLIENT_PACKET_LIMIT. The next body is one byte longer.
  Dict at_the_limit{{"sequence", 1}, {"tick", 5}, {"input", Dict{}}, {"pad", ""}};
  at_the_limit.set("pad",
                   std::string(CLIENT_PACKET_LIMIT - json_byte_length(Value(at_the_limit)), 'x'));
  Dict over_the_limit = at_the_limit;
  over_the_limit.set("pad", at_the_limit.get_string("pad") + "x");

  const std::string body = body_of(common);
  // The same key twice: the last value counts, as in a dictionary.
  std::string repeated = body;
  // 0x85 is the head of a map with five entries, one more than the common packet's four, to make
  // room for the second "tick" appended next.
  repeated[0] = static_cast<char>(0x85);
  repeated += to_msgpack(Value("tick")) + to_msgpack(Value(12));
  // A uint64 above what an int64 holds (a double in a dictionary).
  std::string uint64_sequence = body;
  const std::string sequence_key = to_msgpack(Value("sequence"));
  // The value 5 is a single byte right after its key. It is replaced by 0xcf and eight bytes
  // holding 2^63 + 5, which no int64 can represent.
  uint64_sequence.replace(uint64_sequence.find(sequence_key) + sequence_key.size(), 1,
                          std::string("\xcf\x80\0\0\0\0\0\0\x05", 9));
  // Replaces the final byte of the body with a one-character string whose only byte, 0xff, is
  // never valid in UTF-8.
  std::string bad_utf8_token = body;
  bad_utf8_token.replace(bad_utf8_token.size() - 1, 1, "\xa1\xff");

  const std::vector<std::pair<std::string, std::string>> bodies = {
      {"metrics", body_of(with_metrics)},
      {"double sequence", body_of(double_sequence)},
      {"resume token", body_of(with_token)},
      {"extra key", body_of(extra_key)},
      {"input not a map", body_of(not_a_map_input)},
      {"number flag", body_of(number_flag)},
      {"at the limit", body_of(at_the_limit)},
      {"over the limit", body_of(over_the_limit)},
      {"repeated key", repeated},
      {"uint64 sequence", uint64_sequence},
      {"invalid utf-8", bad_utf8_token},
      {"trailing byte", body + "\xc0"},
      {"cut short", body.substr(0, body.size() - 3)},
      {"empty map", std::string("\x80", 1)},
      {"not a map", to_msgpack(Value(5))},
      {"nothing", ""},
      {"far too large", std::string(3 * CLIENT_PACKET_LIMIT + 1, '\x80')},
  };
  // Both framings get every body, since the header is parsed differently but the body must be
  // judged alike.
  for (const auto& [what, b] : bodies) {
    expect_same_reading(plain_frame(b), CHANNEL_STATE, "plain " + what);
    expect_same_reading(compact_frame(b, 300), CHANNEL_STATE, "compact " + what);
  }
  // The metrics and the limit-sized input come through whole.
  InputCall typed;
  std::uint64_t acknowledged = 0;
  // The comparisons above only show that two decoders agree. These checks pin the actual results,
  // so a mistake shared by both would still show.
  ASSERT_EQ(decode_input_call(plain_frame(body_of(with_metrics)), CHANNEL_STATE,
                              CLIENT_PACKET_LIMIT, typed, acknowledged),
            DecodeStatus::ok);
  EXPECT_TRUE(typed.input.has_metrics);
  EXPECT_EQ(typed.input.metrics.ping_ms, 40);
  EXPECT_EQ(decode_input_call(plain_frame(body_of(at_the_limit)), CHANNEL_STATE,
                              CLIENT_PACKET_LIMIT, typed, acknowledged),
            DecodeStatus::ok);
  EXPECT_EQ(decode_input_call(plain_frame(body_of(over_the_limit)), CHANNEL_STATE,
                              CLIENT_PACKET_LIMIT, typed, acknowledged),
            DecodeStatus::too_large);
}

TEST(WireInputTest, FramesThatAreNoInputCallOnTheirChannelAreLeftToTheGeneralDecoder) {
  const std::string body = body_of(common_packet(1, 2, false, true, false));
  std::string ping = plain_frame(body);
  ping[1] = static_cast<char>(RemoteCall::server_ping);
  std::string other_encoding = plain_frame(body);
  other_encoding[0] = 7;
  // The reasons differ: a wrong channel for either framing, another call, an unknown encoding, a
  // header without a body, and an empty frame.
  const std::vector<std::pair<std::string, int>> frames = {
      {plain_frame(body), CHANNEL_RELIABLE}, {compact_frame(body, 4), CHANNEL_DIAGNOSTICS},
      {ping, CHANNEL_DIAGNOSTICS},           {other_encoding, CHANNEL_STATE},
      {plain_frame(""), CHANNEL_STATE},      {"", CHANNEL_STATE},
  };
  for (const auto& [frame, channel] : frames) {
    InputCall typed;
    std::uint64_t acknowledged = 0;
    EXPECT_FALSE(decode_input_call(frame, channel, CLIENT_PACKET_LIMIT, typed, acknowledged))
        << frame.size() << " bytes on channel " << channel;
  }
  // A compact header cut inside its varint is unreadable, as before.
  std::string cut = compact_frame("", 1u << 20);
  // 1 << 20 needs 21 bits, which is three bytes at seven bits each, so keeping four bytes ends the
  // frame in the middle of that number.
  cut.resize(4);
  expect_same_reading(cut, CHANNEL_STATE, "cut varint");
}

// Damage anywhere: thousands of mutated frames read the same both ways.
TEST(WireInputTest, MutatedFramesReadTheSameBothWays) {
  std::mt19937 rng(20261230);
  std::vector<std::string> seeds;
  for (int i = 0; i < 8; ++i) {
    // The three low bits of i set the three flags, so the eight seeds cover every combination of
    // them.
    const std::string body = body_of(common_packet(1000 + i * 977, 40 + i, i & 1, i & 2, i & 4));
    seeds.push_back(plain_frame(body));
    seeds.push_back(compact_frame(body, static_cast<std::uint64_t>(i) * 131));
  }
  for (int n = 0; n < 4000; ++n) {
    std::string frame = seeds[rng() % seeds.size()];
    const int edits = 1 + static_cast<int>(rng() % 3);
    for (int e = 0; e < edits; ++e) {
      // Edits start at index 2 and leave the encoding and call bytes alone; otherwise many frames
      // would simply not be input calls.
      const std::size_t at = 2 + rng() % (frame.size() - 2);
      switch (rng() % 3) {
        case 0: frame[at] = static_cast<char>(rng()); break;
        case 1: frame.erase(at, 1); break;
        default: frame.insert(at, 1, static_cast<char>(rng())); break;
      }
      // With two bytes left, the modulo for the next position would divide by zero, so editing
      // ends once erasing has made the frame that short.
      if (frame.size() < 3) break;
    }
    expect_same_reading(frame, CHANNEL_STATE, "mutation " + std::to_string(n));
    // A failed ASSERT in the helper does not end this loop, so it stops here after the first
    // differing frame instead of reporting thousands.
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace fernhop::wire
