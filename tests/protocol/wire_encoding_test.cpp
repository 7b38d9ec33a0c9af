// The bytes: the size rule at its exact edge, what each framing's receiver
// drops, refuses or cannot read, and the bound that lets a receiver refuse a
// frame before decoding it.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"
#include "protocol/wire_samples.h"

namespace fernhop::wire {
namespace {

// {"k":"xxx..."}: 8 bytes of JSON around the text.
Dict dict_of_json_length(std::size_t length) { return Dict{{"k", std::string(length - 8, 'x')}}; }

// packet_allowed is asked about each body at exactly its to_json length and at one byte less, so
// its count has to agree with the real text to the byte. Being off by one in either direction
// fails one of the checks.
TEST(WireSizeRuleTest, MeasuresTheCompactJsonText) {
  // The bodies mix what makes a JSON length hard to predict: escapes, control bytes, multi-byte
  // and invalid UTF-8, negative zero, extreme doubles and nesting.
  Dict cases[] = {
      Dict{},
      Dict{{"a", 1}},
      Dict{{"quote\"and\\slash", "tab\there\n"}, {"ctl", std::string("\x01\x1f", 2)}},
      Dict{{"utf8", "k\xC3\xA4se \xF0\x9F\x90\x87"}, {"bad", std::string("\xFF\xFE", 2)}},
      Dict{{"nested", Array{Dict{{"x", -0.0}}, 1.0e300, 5e-324, INT64_MIN, nullptr, true}}},
      sample_state_packet(2, true, 12),
  };
  for (const Dict& d : cases) {
    std::size_t length = to_json(Value(d)).size();
    EXPECT_TRUE(packet_allowed(d, length)) << to_json(Value(d));
    // Even the empty dictionary has the two bytes {} as its text, so length - 1 does not wrap
    // round to a huge limit.
    EXPECT_FALSE(packet_allowed(d, length - 1)) << to_json(Value(d));
    EXPECT_EQ(packet_allowed(Value(d), length - 1), false);
  }
}

TEST(WireSizeRuleTest, PeerTransportReceiverTakesTheLimitAndNotOneByteMore) {
  const std::size_t limit = CLIENT_PACKET_LIMIT;
  for (std::size_t length : {limit, limit + 1}) {
    // The helper fills in length - 8 characters, because {"k":""} is eight bytes by itself. A
    // length below 8 would wrap the unsigned subtraction.
    Dict body = dict_of_json_length(length);
    ASSERT_EQ(to_json(Value(body)).size(), length);
    // Direction and channel both suit server_reliable_event, so the size is the only thing left
    // that can change the status.
    DecodedCall c = decode_call(encode_call(RemoteCall::server_reliable_event, body),
                                Direction::client_to_server, CHANNEL_RELIABLE, limit);
    EXPECT_EQ(c.status, length <= limit ? DecodeStatus::ok : DecodeStatus::too_large) << length;
    // A refused call hands back an empty body, so a caller has nothing half-decoded to act on.
    EXPECT_EQ(c.body.empty(), length > limit);
  }
}

TEST(WireSizeRuleTest, SenderEncodesWithinTheLimitAndNotOneByteMore) {
  // A long plain text (measured), and a small body (never measured).
  for (const Dict& body : {dict_of_json_length(5000), Dict{{"sequence", 3}}}) {
    std::size_t json = to_json(Value(body)).size();
    // The old contents show that a successful encode replaces the string instead of appending to
    // it.
    std::string frame = "stale";
    // The limit applies to the body's JSON length, not to the size of the frame. The second body,
    // {"sequence":3}, is 14 bytes of JSON, so it passes at 14 and is refused at 13.
    EXPECT_TRUE(encode_call_within(frame, RemoteCall::server_reliable_event, body, json));
    EXPECT_EQ(frame, encode_call(RemoteCall::server_reliable_event, body));
    // frame still holds the successful encoding here, so the check after this one proves that a
    // refusal clears the output and leaves no earlier frame behind.
    EXPECT_FALSE(encode_call_within(frame, RemoteCall::server_reliable_event, body, json - 1));
    EXPECT_TRUE(frame.empty());
  }
}

// Bodies built to spend as much JSON per MessagePack byte as possible, and a
// seeded spread of random ones: none may break the ratio the unmeasured
// shortcut relies on.
TEST(WireSizeRuleTest, NoBodyNeedsMoreThanSixJsonBytesPerEncodedByte) {
  std::vector<Dict> bodies = {
      Dict{{"f", Array(500, Value(false))}},
      Dict{{"c", std::string(500, '\x01')}},
      Dict{{"b", std::string(500, '\xff')}},
      Dict{{"", nullptr}},
      Dict{{"e", Array(300, Value(Array{}))}},
      Dict{{"m", Array(300, Value(Dict{}))}},
      Dict{{"n", Array{INT64_MIN, -1, -32, -33, 127, 128, 255, 65535}}},
      Dict{{"d", Array{-1.2345678901234567e-308, 5e-324, -0.0, 1e300}}},
  };
  // The state must not be zero, because shifting and xoring zero only gives zero again. A fixed
  // start lets a failing body come up again on the next run.
  std::uint64_t seed = 0x9e3779b97f4a7c15ull;
  auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  // This is a std::function and not auto because the lambda calls itself through the captured
  // name, which needs a declared type.
  std::function<Value(int)> random_value = [&](int depth) -> Value {
    // Beyond depth 3 only the five scalar cases can be drawn, which ends the recursion: arrays and
    // maps occur at depths 0 to 3, and the deepest values sit at depth 4.
    switch (next() % (depth > 3 ? 5 : 7)) {
      case 0: return Value(nullptr);
      case 1: return Value(next() % 2 == 0);
      // Shifting by 0 to 63 bits spreads the values over the integer widths. Without it nearly all
      // of them would need the full eight bytes.
      case 2: return Value(static_cast<std::int64_t>(next()) >> (next() % 64));
      case 3: return Value(static_cast<double>(static_cast<std::int64_t>(next())) / 1e9);
      case 4: {
        std::string text;
        for (std::uint64_t n = next() % 12; n > 0; --n) text.push_back(static_cast<char>(next()));
        return Value(text);
      }
      case 5: {
        Array a;
        for (std::uint64_t n = next() % 6; n > 0; --n) a.push_back(random_value(depth + 1));
        return Value(a);
      }
      default: {
        Dict d;
        // The countdown value ends each key, as in q3, b2, q1, so no two keys of one map are equal
        // even when the random letter repeats.
        for (std::uint64_t n = next() % 6; n > 0; --n)
          d.set(std::string(1, static_cast<char>('a' + next() % 26)) + std::to_string(n),
                random_value(depth + 1));
        return Value(d);
      }
    }
  };
  for (int i = 0; i < 300; ++i) bodies.push_back(Dict{{"r", random_value(0)}});
  for (const Dict& body : bodies) {
    // The ratio is about the body alone, so the header is taken off. Counting it would loosen the
    // check for small bodies.
    std::size_t encoded = encode_call(RemoteCall::client_snapshot, body).size() - CALL_HEADER_BYTES;
    std::size_t json = json_byte_length(Value(body));
    EXPECT_LE(json, MAX_JSON_BYTES_PER_BODY_BYTE * encoded) << to_json(Value(body));
  }
}

TEST(WireSizeRuleTest, WebSocketMessageLimitCountsEveryByte) {
  const std::size_t limit = CLIENT_PACKET_LIMIT;
  // A text of 1000 bytes already takes the str 16 form the final one takes, so
  // every further byte of text is one more byte of message.
  auto message_with_text = [](std::size_t n) {
    return encode_web_packet(WebPacketType::reliable_event, Dict{{"k", std::string(n, 'x')}});
  };
  // Taking off the 1000 text bytes leaves the fixed cost of header, map, keys and type. A text of
  // limit - overhead characters then fills the message to exactly the limit.
  std::size_t overhead = message_with_text(1000).size() - 1000;
  Dict body{{"k", std::string(limit - overhead, 'x')}};
  std::string exact = encode_web_packet(WebPacketType::reliable_event, body);
  ASSERT_EQ(exact.size(), limit);
  EXPECT_EQ(decode_web_packet(exact, Direction::client_to_server, limit).status, DecodeStatus::ok);
  body["k"] = body.get_string("k") + "x";
  std::string over = encode_web_packet(WebPacketType::reliable_event, body);
  ASSERT_EQ(over.size(), limit + 1);
  EXPECT_EQ(decode_web_packet(over, Direction::client_to_server, limit).status,
            DecodeStatus::too_large);
  // An empty message is reported as too_large, the same status decode_call gives an empty frame.
  EXPECT_EQ(decode_web_packet("", Direction::client_to_server, limit).status,
            DecodeStatus::too_large);
}

TEST(WireSizeRuleTest, LargeLobbyStateFitsWhatTheServerSends) {
  // A full lobby's full packet: too big for the default limit in some
  // races, always inside what the server is allowed to send.
  Dict packet = sample_state_packet(40, true, 120);
  EXPECT_TRUE(packet_allowed(packet, SERVER_PACKET_LIMIT));
  std::string frame = encode_call(RemoteCall::client_snapshot, packet);
  EXPECT_EQ(
      decode_call(frame, Direction::server_to_client, CHANNEL_STATE, SERVER_PACKET_LIMIT).status,
      DecodeStatus::ok);
  EXPECT_LE(encode_web_packet(WebPacketType::snapshot, packet).size(), SERVER_PACKET_LIMIT);
}

TEST(WireSizeRuleTest, FrameBoundHoldsForTheDensestBodies) {
  // Bodies where MessagePack spends the most per byte of JSON: short doubles,
  // short keys, nulls, tiny maps. Each must frame within the bound of its own
  // JSON length, or a receiver would refuse a packet that passes the rule.
  Array doubles(2000, Value(1.0));
  // A float 64 takes nine bytes whatever its value, while 1.0 is only a few characters of JSON.
  // Repeating it 2000 times lets a small shortfall per element add up.
  Array maps(2000, Value(Dict{{"a", 1.0}}));
  Dict cases[] = {
      Dict{{"d", doubles}},
      Dict{{"m", maps}},
      Dict{{"a", 0.5}},
      Dict{{"n", Array(3000, Value(nullptr))}},
      Dict{{"i", Array(3000, Value(-1))}},
      sample_state_packet(8, true, 24),
  };
  for (const Dict& d : cases) {
    std::size_t json = to_json(Value(d)).size();
    // The bound is given the body's exact JSON length, the tightest limit it can pass. A looser
    // one could hide a bound that is slightly too small.
    EXPECT_LE(encode_call(RemoteCall::client_snapshot, d).size(), call_frame_byte_bound(json))
        << json;
  }
}

TEST(WireFramingTest, CallReceiverDropsWhatIsNotForIt) {
  Dict body{{"sequence", 1}, {"client_time_ms", 2}};
  std::string ping = encode_call(RemoteCall::server_ping, body);
  std::string future_encoding = ping;
  // Byte 0 names the body encoding and byte 1 the call. They fail differently: a foreign encoding
  // is ignored, an unknown call number is unreadable.
  future_encoding[0] = 1;
  std::string unknown_call = ping;
  // The table's size is one past its last index, so no row belongs to this number.
  unknown_call[1] = static_cast<char>(REMOTE_CALLS.size());
  std::string array_body = ping.substr(0, CALL_HEADER_BYTES) + to_msgpack(Value(Array{1}));
  std::string truncated = ping.substr(0, ping.size() - 1);

  struct Case {
    const char* name;
    std::string frame;
    Direction arriving;
    int channel;
    DecodeStatus status;
  };
  // The first case is accepted, and the later ones spoil it in one respect each. A frame that is
  // merely meant for someone else is ignored; one whose bytes cannot be interpreted is unreadable.
  Case cases[] = {
      {"ping at the server", ping, Direction::client_to_server, CHANNEL_DIAGNOSTICS,
       DecodeStatus::ok},
      {"a server call arriving at a client", ping, Direction::server_to_client, CHANNEL_DIAGNOSTICS,
       DecodeStatus::ignored},
      {"on another channel", ping, Direction::client_to_server, CHANNEL_STATE,
       DecodeStatus::ignored},
      {"an encoding from a later version", future_encoding, Direction::client_to_server,
       CHANNEL_DIAGNOSTICS, DecodeStatus::ignored},
      {"a call number nobody has", unknown_call, Direction::client_to_server, CHANNEL_DIAGNOSTICS,
       DecodeStatus::unreadable},
      {"a body that is not a map", array_body, Direction::client_to_server, CHANNEL_DIAGNOSTICS,
       DecodeStatus::unreadable},
      {"a cut-off body", truncated, Direction::client_to_server, CHANNEL_DIAGNOSTICS,
       DecodeStatus::unreadable},
      {"a header alone", ping.substr(0, 2), Direction::client_to_server, CHANNEL_DIAGNOSTICS,
       DecodeStatus::unreadable},
      {"nothing", "", Direction::client_to_server, CHANNEL_DIAGNOSTICS, DecodeStatus::too_large},
  };
  for (const Case& c : cases) {
    DecodedCall d = decode_call(c.frame, c.arriving, c.channel, CLIENT_PACKET_LIMIT);
    EXPECT_EQ(d.status, c.status) << c.name;
    if (c.status == DecodeStatus::ok) {
      EXPECT_EQ(d.body, body);
    }
  }
}

TEST(WireFramingTest, WebReceiverClosesOnlyForUnreadableMessages) {
  // Puts the header byte 0 before any dictionary, for packets that encode_web_packet is not asked
  // to write, such as reordered keys or a wrong body key.
  auto message = [](const Dict& packet) {
    return std::string(1, '\0') + to_msgpack(Value(packet));
  };
  struct Case {
    const char* name;
    std::string message;
    Direction sent;
    DecodeStatus status;
  };
  // A map that decodes but has an unknown type, the wrong body key or the wrong sender is only
  // ignored. The body key depends on the type: input uses "packet", ping uses "payload".
  Case cases[] = {
      {"input", encode_web_packet(WebPacketType::input, Dict{{"sequence", 1}}),
       Direction::client_to_server, DecodeStatus::ok},
      {"keys in another order", message(Dict{{"packet", Dict{{"sequence", 1}}}, {"type", "input"}}),
       Direction::client_to_server, DecodeStatus::ok},
      {"a type nobody has", message(Dict{{"type", "teleport"}, {"payload", Dict{}}}),
       Direction::client_to_server, DecodeStatus::ignored},
      {"a body that is not a dictionary", message(Dict{{"type", "ping"}, {"payload", 5}}),
       Direction::client_to_server, DecodeStatus::ignored},
      {"the wrong body key", message(Dict{{"type", "input"}, {"payload", Dict{}}}),
       Direction::client_to_server, DecodeStatus::ignored},
      {"a server packet from a client", encode_web_packet(WebPacketType::snapshot, Dict{}),
       Direction::client_to_server, DecodeStatus::ignored},
      {"a client packet from the server", encode_web_packet(WebPacketType::admission, Dict{}),
       Direction::server_to_client, DecodeStatus::ignored},
      {"events go both ways", encode_web_packet(WebPacketType::reliable_event, Dict{}),
       Direction::server_to_client, DecodeStatus::ok},
      {"an encoding from a later version", std::string("\x01\x80", 2), Direction::client_to_server,
       DecodeStatus::ignored},
      {"an array", std::string(1, '\0') + to_msgpack(Value(Array{1, 2})),
       Direction::client_to_server, DecodeStatus::unreadable},
      {"garbage", std::string("\0\xc1\xff", 3), Direction::client_to_server,
       DecodeStatus::unreadable},
      {"the header alone", std::string(1, '\0'), Direction::client_to_server,
       DecodeStatus::unreadable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_web_packet(c.message, c.sent, CLIENT_PACKET_LIMIT).status, c.status) << c.name;
}

TEST(WireFramingTest, HeadersLetWritersAppendTheBodyThemselves) {
  Dict body = sample_state_packet(2, false, 3);
  // Both functions append, so the string starts empty and the header has to be written before the
  // body.
  std::string call;
  append_call_header(call, RemoteCall::client_delta);
  append_msgpack(call, Value(body));
  EXPECT_EQ(call, encode_call(RemoteCall::client_delta, body));

  std::string web;
  append_web_packet_header(web, WebPacketType::delta);
  append_msgpack(web, Value(body));
  EXPECT_EQ(web, encode_web_packet(WebPacketType::delta, body));
}

}  // namespace
}  // namespace fernhop::wire
