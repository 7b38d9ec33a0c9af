// The typed messages: every builder read back by its reader through both
// framings, and the rules each message carries (defaults, cuts, the keys a
// pong and an input packet are allowed to hold).
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>

#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"
#include "protocol/wire_samples.h"

namespace fernhop::wire {
namespace {

// The dictionary after a trip through a remote-call frame and through a
// WebSocket message, each as the receiver decodes it.
struct Trips {
  Dict by_call;
  Dict by_web;
};

// Encodes the body in both framings and decodes each one as its proper receiver would. A failed
// status is recorded but does not stop the test, so the comparison in the caller fails as well.
Trips both_trips(RemoteCall call, WebPacketType web_type, const Dict& body) {
  // The call's table row supplies direction and channel, so a case cannot be ignored for arriving
  // in the wrong place. The WebSocket decoding takes the same direction, which means call and
  // web_type must describe the same message.
  const RemoteCallRow& row = remote_call_row(call);
  DecodedCall c = decode_call(encode_call(call, body), row.direction, static_cast<int>(row.channel),
                              SERVER_PACKET_LIMIT);
  EXPECT_EQ(c.status, DecodeStatus::ok) << row.name;
  EXPECT_EQ(c.call, call);
  DecodedWebPacket w =
      decode_web_packet(encode_web_packet(web_type, body), row.direction, SERVER_PACKET_LIMIT);
  EXPECT_EQ(w.status, DecodeStatus::ok) << web_packet_row(web_type).name;
  EXPECT_EQ(w.type, web_type);
  return {std::move(c.body), std::move(w.body)};
}

Dict sample_lobby() {
  return Dict{{"lobby_id", "lobby_meadow_01"},
              {"room_code", "HOPS42"},
              {"members", Array{Dict{{"account_id", 7}, {"display_name", "Pip"}}}}};
}

TEST(WireMessagesTest, EveryMessageSurvivesBothFramingsAndItsReader) {
  // One case per message: the call and packet that carry it, the dictionary
  // built for the wire, and a check that the typed reader gives back what was
  // built.
  struct Case {
    const char* name;
    RemoteCall call;
    WebPacketType web;
    Dict body;
    std::function<void(const Dict&)> read_back;
  };
  AdmissionRequest request = sample_admission_request();
  // Both outcomes travel in the same message type, so the reader has to tell them apart by the
  // contents.
  AdmissionResult accepted =
      AdmissionResult::accepted("alloc_7f3a21", 7, "lobby_meadow_01", "fernhop-sandbox-local");
  AdmissionResult refused = AdmissionResult::refused(reason::player_capacity_reached);
  InputPacket input;
  input.sequence = 41;
  input.tick = 1200;
  input.input = Dict{{"jump_pressed", true},
                     {"jump_held", true},
                     {"jump_released", false},
                     {"metrics", Dict{{"ping_ms", 38.5}, {"loss", 0.0}}}};
  // The largest int64 would lose its low bits if any step went through a double, since a double
  // holds only 53 bits of precision.
  Ping ping{9, INT64_MAX};
  Dict state = sample_state_packet(3, true, 12);
  // The numbers include a negative time and INT64_MIN, so sign and full range have to survive, and
  // the score 12.25 has to stay a double.
  std::vector<ServerEvent> server_events = {
      ServerEvent::lobby_joined(sample_lobby(), true),
      ServerEvent::lobby_state(sample_lobby()),
      ServerEvent::countdown(5, -81726354, 2),
      ServerEvent::race_started("fhm_lobby_1_99", INT64_MIN, "friend_zone", 109),
      ServerEvent::results(Array{Dict{{"account_id", 7}, {"score", 12.25}}}, 7,
                           finish_reason::timer),
      ServerEvent::error(text::countdown_paused),
      ServerEvent::host_reconnecting(),
      ServerEvent::host_returned(),
      ServerEvent::room_closed(),
      ServerEvent::disconnect_notice(reason::session_replaced_by_reconnect),
  };
  std::vector<ClientEvent> client_events = {
      ClientEvent::set_ready(false),
      ClientEvent::start(),
      ClientEvent::cosmetics(Dict{{"breed", "lop"}, {"palette", 3}}),
      ClientEvent::request_snapshot(),
      ClientEvent::return_lobby(),
  };

  // The readers capture the local objects by reference, which works because cases is used up
  // before this test returns.
  std::vector<Case> cases = {
      {"admission request", RemoteCall::server_admission, WebPacketType::admission,
       request.to_dict(Transport::peer),
       [&](const Dict& d) { EXPECT_EQ(AdmissionRequest::from_dict(d), request); }},
      {"admission accepted", RemoteCall::client_admission_result, WebPacketType::admission_result,
       accepted.to_dict(),
       [&](const Dict& d) { EXPECT_EQ(AdmissionResult::from_dict(d), accepted); }},
      {"admission refused", RemoteCall::client_admission_result, WebPacketType::admission_result,
       refused.to_dict(),
       [&](const Dict& d) { EXPECT_EQ(AdmissionResult::from_dict(d), refused); }},
      {"input", RemoteCall::server_input, WebPacketType::input, input.to_dict(),
       [&](const Dict& d) { EXPECT_EQ(InputPacket::from_dict(d), input); }},
      {"ping", RemoteCall::server_ping, WebPacketType::ping, ping.to_dict(),
       [&](const Dict& d) { EXPECT_EQ(Ping::from_dict(d), ping); }},
      {"pong", RemoteCall::client_pong, WebPacketType::pong, pong_for(ping.to_dict()),
       [&](const Dict& d) { EXPECT_EQ(Ping::from_dict(d), ping); }},
      {"full state", RemoteCall::client_snapshot, WebPacketType::snapshot, state,
       [&](const Dict& d) {
         // The state is built as a dictionary, not from a typed object, so the expected value is
         // what the same readers make of the original.
         EXPECT_EQ(StateKeys::from_dict(d), StateKeys::from_dict(state));
         EXPECT_EQ(StateHeader::read(d), StateHeader::read(state));
       }},
  };
  for (const ServerEvent& e : server_events)
    cases.push_back({"server event", RemoteCall::client_reliable_event,
                     WebPacketType::reliable_event, e.to_dict(),
                     [e](const Dict& d) { EXPECT_EQ(ServerEvent::from_dict(d), e); }});
  // Each reader keeps its own copy of the event, so the comparison does not depend on the list it
  // came from.
  for (const ClientEvent& e : client_events)
    cases.push_back({"client event", RemoteCall::server_reliable_event,
                     WebPacketType::reliable_event, e.to_dict(),
                     [e](const Dict& d) { EXPECT_EQ(ClientEvent::from_dict(d), e); }});

  for (const Case& c : cases) {
    // All server events share one name here, as do all client events, so the type from the body is
    // added to tell failures apart.
    SCOPED_TRACE(std::string(c.name) + " " + c.body.get_string(key::type));
    Trips trips = both_trips(c.call, c.web, c.body);
    // Same keys, same order, same kinds: an int stays an int, a double keeps
    // every bit.
    EXPECT_EQ(trips.by_call, c.body);
    EXPECT_EQ(trips.by_web, c.body);
    // Equal dictionaries are not enough: the typed reader also has to rebuild the object, and it
    // is run on both decoded copies.
    c.read_back(trips.by_call);
    c.read_back(trips.by_web);
  }
}

TEST(WireMessagesTest, ReadersFallBackToTheDocumentedDefaults) {
  // Every value has the wrong kind. The readers must not convert: "12" is not parsed as 12, and
  // true is not taken for 1.
  Dict junk{{"sequence", "12"}, {"tick", true}, {"input", Array{1, 2}}, {"ok", 1}};
  InputPacket input = InputPacket::from_dict(junk);
  EXPECT_EQ(input.sequence, -1);
  EXPECT_EQ(input.tick, -1);
  EXPECT_TRUE(input.input.empty());
  // "ok" must be a real bool: an int 1 is not an acceptance.
  EXPECT_FALSE(AdmissionResult::from_dict(junk).ok);

  // A default StateKeys has no acknowledged input, so the flag is false and the number is -1. Code
  // that needs to know whether one was sent can test the flag.
  StateHeader header = StateHeader::read(StateKeys{}.to_dict());
  EXPECT_FALSE(header.has_ack_input_sequence);
  EXPECT_EQ(header.ack_input_sequence, -1);
  EXPECT_EQ(StateHeader::read(Dict{}).state_sequence, -1);

  // "rabbit_ready" without "ready" means ready.
  EXPECT_TRUE(ClientEvent::from_dict(Dict{{"type", "rabbit_ready"}}).ready);
  // An unrecognised type still gives an event, marked unknown, so the caller decides what to do
  // with it.
  EXPECT_EQ(ClientEvent::from_dict(Dict{{"type", "rabbit_dance"}}).type, ClientEventType::unknown);
  // A skin of the wrong kind costs only the skin: the event keeps its type and the dictionary is
  // left empty.
  ClientEvent cosmetics = ClientEvent::from_dict(Dict{{"type", "rabbit_cosmetics"}, {"skin", 4}});
  EXPECT_EQ(cosmetics.type, ClientEventType::cosmetics);
  EXPECT_TRUE(cosmetics.skin.empty());
}

TEST(WireMessagesTest, PongCarriesOnlyTheKeysTheClientReads) {
  Dict ping{{"sequence", 4}, {"client_time_ms", 81234}, {"padding", std::string(5000, 'x')}};
  // The pong is built from named keys, not copied from the ping, so 5000 bytes of padding do not
  // come back and the reply does not grow with the request.
  EXPECT_EQ(pong_for(ping), (Dict{{"sequence", 4}, {"client_time_ms", 81234}}));
}

TEST(WireMessagesTest, InputPacketSendsTheResumeKeyEmpty) {
  InputPacket input;
  input.sequence = 1;
  Dict d = input.to_dict();
  ASSERT_TRUE(d.has(key::resume));
  // The fallback "missing" separates a key that holds empty text from one that is absent or of
  // another kind; both would otherwise read as empty.
  EXPECT_EQ(d.get_string(key::resume, "missing"), "");
}

TEST(WireMessagesTest, AdmissionRequestKeysDifferOnlyInTheResumeToken) {
  AdmissionRequest request = sample_admission_request();
  Dict peer = request.to_dict(Transport::peer);
  Dict web = request.to_dict(Transport::web);
  // For the peer transport the allocation token is written a second time under the resume key; the
  // web form leaves that key out.
  EXPECT_EQ(peer.get_string(key::resume_token), request.allocation_token);
  EXPECT_FALSE(web.has(key::resume_token));
  // Exactly one entry more, so no other key may appear in just one of the two forms without this
  // failing.
  EXPECT_EQ(peer.size(), web.size() + 1);

  // The server verifies with the resume token when the allocation token is
  // missing.
  AdmissionRequest old_client =
      AdmissionRequest::from_dict(Dict{{"ticket", "t"}, {"resume_token", "r1"}});
  EXPECT_EQ(old_client.verification_token(), "r1");
  // When the allocation token is present, it is the one used.
  EXPECT_EQ(request.verification_token(), "atk_Qm8sW2pZ");
}

TEST(WireMessagesTest, ReasonsAreCutByCharactersNotBytes) {
  std::string long_text;
  for (int i = 0; i < 200; ++i) long_text += "\xC3\xA9";  // é, two bytes
  // The text is 200 characters in 400 bytes. A cut at MAX_REASON_CHARS bytes would give half the
  // expected size and could split a character, leaving invalid UTF-8.
  EXPECT_EQ(AdmissionResult::refused(long_text).reason.size(), 2 * MAX_REASON_CHARS);
  // Disconnect notices have a limit of their own, applied when the event is built.
  EXPECT_EQ(ServerEvent::disconnect_notice(long_text).reason.size(),
            2 * MAX_DISCONNECT_REASON_CHARS);
  EXPECT_EQ(AdmissionResult::refused("room_closed").reason, "room_closed");
}

TEST(WireMessagesTest, StateKeysAddOnlyTheKeysThatApply) {
  StateKeys lobby_keys;  // a lobby that has not raced yet
  Dict alone = lobby_keys.to_dict();
  EXPECT_EQ(alone.get_string(key::game), GAME_KEY);
  EXPECT_EQ(alone.get_string(key::protocol), PROTOCOL_VERSION);
  EXPECT_EQ(alone.get_int(key::race_duration_ms), 300000);
  // This key is written even when no host is being waited for, with -1 meaning none, unlike the
  // three optional keys checked next.
  EXPECT_EQ(alone.get_int(key::host_reconnect_remaining_ms), -1);
  EXPECT_FALSE(alone.has(key::race_remaining_ms));
  EXPECT_FALSE(alone.has(key::countdown_remaining_ms));
  EXPECT_FALSE(alone.has(key::standings));

  StateKeys results = lobby_keys;
  results.phase = std::string(phase::results);
  // Zero is a real remaining time and must be sent. Treating it as unset would drop the key just
  // as the race ends.
  results.race_remaining_ms = 0;
  results.standings = Array{Dict{{"account_id", 2}}};
  Dict d = results.to_dict();
  // The fallback -5 makes a missing key fail here, where a fallback of 0 would look like the right
  // answer.
  EXPECT_EQ(d.get_int(key::race_remaining_ms, -5), 0);
  EXPECT_EQ(d.get_array(key::standings).size(), 1u);
}

TEST(WireMessagesTest, ServerEventsCarryTheirFixedTexts) {
  struct Case {
    ServerEvent event;
    std::string_view type;
    std::string_view message;
  };
  Case cases[] = {
      {ServerEvent::host_reconnecting(), event_type::host_reconnecting,
       "The host disconnected. Their place is held for five minutes."},
      {ServerEvent::host_returned(), event_type::host_returned, "The host is back."},
      {ServerEvent::room_closed(), event_type::room_closed,
       "The host did not return, so this room has closed. Choose another room or start your "
       "own."},
  };
  for (const Case& c : cases) {
    Dict d = c.event.to_dict();
    EXPECT_EQ(d.get_string(key::type), c.type);
    EXPECT_EQ(d.get_string(key::message), c.message);
  }
  // 300000 ms is the five minutes promised in the message text, so the two have to be changed
  // together.
  EXPECT_EQ(ServerEvent::host_reconnecting().to_dict().get_int(key::remaining_ms), 300000);
  EXPECT_EQ(text::waiting_for_ready({"Ann", "Bo", "Cy"}), "Waiting for Ready: Ann, Bo, Cy.");
  EXPECT_EQ(reason::admission_http(502), "admission_http_502");
  EXPECT_EQ(reason::admission_request(4), "admission_request_4");
}

TEST(WireMessagesTest, WebSocketUrlFollowsTheBaseUrlWithItsPath) {
  struct Case {
    const char* base;
    const char* url;
  };
  // Only https is accepted, and it becomes wss; http or a missing host gives an empty string. At
  // most one trailing slash is removed, so a base ending in two keeps one before the added path,
  // and the letter case of the path is kept.
  Case cases[] = {
      {"https://play.example.com", "wss://play.example.com/fernhop/ws"},
      {"https://play.example.com/", "wss://play.example.com/fernhop/ws"},
      // The path stays: the client compares against exactly this form.
      {"https://play.example.com/SandBox/", "wss://play.example.com/SandBox/fernhop/ws"},
      {"https://play.example.com:8443//", "wss://play.example.com:8443//fernhop/ws"},
      {"http://play.example.com", ""},
      {"https://", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(web_socket_url_for(c.base), c.url) << c.base;
}

TEST(WireMessagesTest, PeerEndpointsSplitAtTheLastColon) {
  struct Case {
    const char* text;
    std::optional<PeerEndpoint> endpoint;
  };
  // Taking the last colon lets a bracketed IPv6 host keep its own colons, and the brackets stay in
  // the host. Surrounding spaces are dropped, the scheme must be udp or enet, the host must not be
  // empty, and the port must be all digits from 1 to 65535.
  Case cases[] = {
      {"udp://10.0.0.5:9080", PeerEndpoint{"10.0.0.5", 9080}},
      {"  enet://race-1.example.com:65535 ", PeerEndpoint{"race-1.example.com", 65535}},
      {"enet://[::1]:9080", PeerEndpoint{"[::1]", 9080}},
      {"udp://10.0.0.5:0", std::nullopt},
      {"udp://10.0.0.5:65536", std::nullopt},
      {"udp://10.0.0.5", std::nullopt},
      {"udp://:9080", std::nullopt},
      {"udp://10.0.0.5:90a0", std::nullopt},
      {"udp://10.0.0.5:", std::nullopt},
      {"tcp://10.0.0.5:9080", std::nullopt},
      {"10.0.0.5:9080", std::nullopt},
  };
  // Comparing optionals covers both outcomes in one check: a refused text has to give nullopt, and
  // an accepted one the same host and port.
  for (const Case& c : cases) EXPECT_EQ(parse_peer_endpoint(c.text), c.endpoint) << c.text;
}

}  // namespace
}  // namespace fernhop::wire
