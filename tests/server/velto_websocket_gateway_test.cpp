// The browser transport end to end: a real gateway on a free loopback port and
// real WebSocket clients, both polled from the test's loop.
#include "server/velto_websocket_gateway.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/text.h"
#include "online_support/loopback_port.h"
#include "protocol/fernhop_websocket_client.h"
#include "protocol/wire_encoding.h"
#include "protocol/wire_messages.h"
#include "protocol/wire_samples.h"

namespace fernhop {
namespace {

using wire::WebPacketType;

// What the gateway raised, in order.
struct Raised {
  std::string event;
  // Ids are handed out by the gateway when a connection opens. The tests take them from the
  // "opened" entries and compare later events against them.
  std::int64_t peer_id;
  // Stays empty for "opened" and "closed", whose signals carry just the peer id.
  Dict body;
};

// Gives a test its own gateway, clients and event log. The gateway's signals append to `raised_`,
// and tests wait on that log through `pump`. Nothing here advances between calls: a test that
// expects something to arrive must pump or run a frame first.
class GatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { start_gateway(); }

  // The ASSERTs here return from this function alone, but googletest skips the test body when
  // SetUp has a fatal failure, so no test runs against a gateway that did not start.
  void start_gateway(Dict options = Dict{{"subprotocol", wire::WEB_SUBPROTOCOL}}) {
    gateway_ = std::make_unique<VeltoWebSocketGateway>(loop_);
    gateway_->configure(options);
    port_ = free_loopback_port();
    ASSERT_GT(port_, 0);
    ASSERT_EQ(gateway_->start(port_), Error::ok);
    // Builds a handler for the signals that carry a dictionary. `name` is kept as a bare pointer,
    // which is fine for string literals but would dangle for a temporary string.
    auto record = [this](const char* name) {
      return [this, name](std::int64_t peer, const Dict& body) {
        raised_.push_back({name, peer, body});
      };
    };
    // Handlers can be attached after `start` because no client exists until a test calls
    // `connect_client`, so no connection is missed.
    gateway_->peer_opened.connect([this](std::int64_t peer) {
      raised_.push_back({"opened", peer, {}});
    });
    gateway_->peer_closed.connect([this](std::int64_t peer) {
      raised_.push_back({"closed", peer, {}});
    });
    gateway_->admission_requested.connect(record("admission"));
    gateway_->input_received.connect(record("input"));
    gateway_->reliable_event_received.connect(record("reliable_event"));
    gateway_->ping_received.connect(record("ping"));
  }

  // The fixture owns its clients, so the pump can poll all of them.
  FernhopWebSocketClient* connect_client(std::vector<std::string> subprotocols = {
                                             std::string(wire::WEB_SUBPROTOCOL)}) {
    clients_.push_back(std::make_unique<FernhopWebSocketClient>());
    // The raw pointer stays good when `clients_` grows, since the vector moves the owning pointers
    // and not the clients. It dangles once its entry is popped.
    FernhopWebSocketClient* client = clients_.back().get();
    // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns a
    // value.
    EXPECT_EQ(client->connect("127.0.0.1", port_, "/fernhop/ws", subprotocols), Error::ok);
    // Returns when the handshake is settled either way, so a refused client comes back too and the
    // caller checks its state. The client can be open before the gateway's "opened" is in the log,
    // which is why tests pump again for the peer id.
    pump([&] { return client->state() != FernhopWebSocketClient::State::connecting; });
    return client;
  }

  // Runs the loop and every client until `done` or a bounded number of rounds.
  bool pump(const std::function<bool()>& done) {
    // With 500 microseconds of sleep a round, giving up takes at least 2 seconds. `done` is asked
    // after the polling, so one frame runs even when the condition already holds.
    for (int round = 0; round < 4000; ++round) {
      loop_.run_frame();
      for (auto& c : clients_) c->poll();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    return false;
  }

  // Searches from the newest entry back. 0 means no "opened" is in the log, either because none
  // came or because the test cleared `raised_`.
  std::int64_t last_opened() const {
    for (auto it = raised_.rbegin(); it != raised_.rend(); ++it)
      if (it->event == "opened") return it->peer_id;
    return 0;
  }

  // Looks through the whole log and not just new entries. To wait for a second event of the same
  // kind from the same peer, clear `raised_` first.
  bool was_raised(const std::string& event, std::int64_t peer) const {
    for (const Raised& r : raised_)
      if (r.event == event && r.peer_id == peer) return true;
    return false;
  }

  // Declared before the gateway, which is built on it: members are destroyed in reverse order, so
  // the gateway goes before the loop does.
  MainLoop loop_;
  std::unique_ptr<VeltoWebSocketGateway> gateway_;
  // Kept after the start so that clients know where to connect and a test can start again on the
  // same port.
  int port_ = 0;
  std::vector<Raised> raised_;
  std::vector<std::unique_ptr<FernhopWebSocketClient>> clients_;
};

TEST_F(GatewayTest, AcceptsOnlyItsSubprotocolAndEchoesIt) {
  struct Case {
    std::vector<std::string> offered;
    bool opens;
  };
  // "chat" in front shows that the whole offer is searched and not just its first entry. The
  // trailing "x" shows that a name must match in full and not by prefix, and the empty list that
  // offering nothing is refused as well.
  Case cases[] = {
      {{"velto-fernhop-v1"}, true}, {{"chat", "velto-fernhop-v1"}, true}, {{}, false},
      {{"velto-game-v1"}, false},   {{"velto-fernhop-v1x"}, false},
  };
  for (const Case& c : cases) {
    std::string offered = join(c.offered, ",");
    auto client = connect_client(c.offered);
    if (c.opens) {
      ASSERT_TRUE(client->is_open()) << offered;
      EXPECT_EQ(client->negotiated_subprotocol(), "velto-fernhop-v1") << offered;
      ASSERT_TRUE(pump([&] { return gateway_->has_peer(last_opened()); })) << offered;
    } else {
      // The refusal comes during the HTTP handshake, so the client gets a status code and there is
      // no WebSocket close code to check.
      EXPECT_EQ(client->state(), FernhopWebSocketClient::State::closed) << offered;
      EXPECT_EQ(client->refused_status(), 400) << offered;
    }
  }
  // Two of the five cases open, so two entries are expected. A refused handshake that still raised
  // "opened" would push the count higher.
  int opened = 0;
  for (const Raised& r : raised_) opened += r.event == "opened";
  EXPECT_EQ(opened, 2);
}

TEST_F(GatewayTest, RoutesClientPacketsByTypeAndIgnoresTheRest) {
  auto client = connect_client();
  ASSERT_TRUE(pump([&] { return last_opened() > 0; }));
  std::int64_t peer = last_opened();
  Dict admission = wire::sample_admission_request().to_dict(wire::Transport::web);
  Dict input = wire::InputPacket{3, 40, Dict{{"jump_pressed", true}}}.to_dict();
  Dict event = wire::ClientEvent::set_ready(true).to_dict();
  Dict ping = wire::Ping{1, 1234}.to_dict();
  // Frames a packet by hand, a zero byte followed by the msgpack map, so that the test can send a
  // type name and a payload shape that `send_packet` would not produce from its typed arguments.
  auto raw = [](const Dict& packet) { return std::string(1, '\0') + to_msgpack(Value(packet)); };
  // Each ignored one sits between two routed ones, so order shows too.
  client->send_packet(WebPacketType::admission, admission);
  client->send_message(raw(Dict{{"type", "teleport"}, {"payload", Dict{}}}));
  client->send_packet(WebPacketType::input, input);
  // A known type, but one the server sends: it must be dropped when it comes from a client.
  client->send_packet(WebPacketType::snapshot, Dict{{"tick", 1}});
  client->send_packet(WebPacketType::reliable_event, event);
  client->send_message(raw(Dict{{"type", "ping"}, {"payload", "not a dictionary"}}));
  client->send_packet(WebPacketType::ping, ping);
  // The ping goes last: anything ignored before it would have been raised by
  // the time it is.
  ASSERT_TRUE(pump([&] { return was_raised("ping", peer); }));
  // One "opened" and the four routed packets. The three ignored ones would make it eight, and the
  // comparison below skips the "opened" by starting at index 1.
  ASSERT_EQ(raised_.size(), 5u);
  std::vector<std::pair<std::string, Dict>> expected = {
      {"admission", admission}, {"input", input}, {"reliable_event", event}, {"ping", ping}};
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(raised_[i + 1].event, expected[i].first);
    EXPECT_EQ(raised_[i + 1].peer_id, peer);
    EXPECT_EQ(raised_[i + 1].body, expected[i].second);
  }
  // A well-formed packet that cannot be routed costs the client nothing, unlike the malformed
  // messages of a later test, which close the connection.
  EXPECT_TRUE(client->is_open());
}

TEST_F(GatewayTest, MessageOfExactlyTheLimitPassesAndOneByteMoreClosesTheSender) {
  const std::size_t limit = gateway_->max_packet_bytes();
  ASSERT_EQ(limit, wire::CLIENT_PACKET_LIMIT);
  auto message_with_text = [](std::size_t n) {
    return wire::encode_web_packet(WebPacketType::reliable_event,
                                   Dict{{"type", "rabbit_ready"}, {"pad", std::string(n, 'x')}});
  };
  // Everything but the padding has a fixed size as long as the padding's length takes the same
  // msgpack header. 1000 characters use the str 16 form, which covers 256 to 65535 bytes. The two
  // size checks below fail if the limit ever leaves that range.
  std::size_t overhead = message_with_text(1000).size() - 1000;
  std::string exact = message_with_text(limit - overhead);
  std::string over = message_with_text(limit - overhead + 1);
  ASSERT_EQ(exact.size(), limit);
  ASSERT_EQ(over.size(), limit + 1);

  auto client = connect_client();
  ASSERT_TRUE(pump([&] { return last_opened() > 0; }));
  std::int64_t peer = last_opened();
  // Sent and seen to arrive before the larger one goes out, so the close that follows can be
  // blamed on the extra byte alone.
  client->send_message(exact);
  ASSERT_TRUE(pump([&] { return was_raised("reliable_event", peer); }));
  client->send_message(over);
  ASSERT_TRUE(pump([&] { return client->state() == FernhopWebSocketClient::State::closed; }));
  // 1009 is the WebSocket code for a message that is too big.
  EXPECT_EQ(client->close_code(), 1009);
  ASSERT_TRUE(pump([&] { return was_raised("closed", peer); }));
  EXPECT_FALSE(gateway_->has_peer(peer));
}

TEST_F(GatewayTest, MalformedMessageClosesOnlyItsSender) {
  struct Case {
    const char* name;
    std::string message;
    bool binary;
    int close_code;
  };
  // The garbage case passes its length because the string starts with a zero byte, at which a
  // plain C string would end. Binary messages that do not decode to a map expect 1008 (policy
  // violation), a text message 1003 (unsupported data), and an empty one shares 1009 with
  // oversized messages.
  Case cases[] = {
      {"garbage", std::string("\0\xc1\x01\x02", 4), true, 1008},
      {"not a map", std::string(1, '\0') + to_msgpack(Value(Array{1, 2})), true, 1008},
      {"a cut-off map",
       wire::encode_web_packet(WebPacketType::ping, Dict{{"sequence", 1}}).substr(0, 12), true,
       1008},
      {"empty", "", true, 1009},
      // Valid UTF-8, so it is the gateway that refuses it and not the
      // WebSocket layer's own text check.
      {"text", "{\"type\":\"ping\"}", false, 1003},
  };
  // Connected first, so it stays at the front of `clients_` and each sender can be removed from
  // the back.
  auto bystander = connect_client();
  ASSERT_TRUE(pump([&] { return last_opened() > 0; }));
  std::int64_t bystander_peer = last_opened();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto sender = connect_client();
    // After the first case the log has been cleared, so `last_opened` gives 0 until the new sender
    // opens. 0 also differs from the bystander's id, hence the second condition.
    ASSERT_TRUE(
        pump([&] { return last_opened() != bystander_peer && gateway_->has_peer(last_opened()); }));
    std::int64_t sender_peer = last_opened();
    sender->send_message(c.message, c.binary);
    ASSERT_TRUE(pump([&] { return sender->state() == FernhopWebSocketClient::State::closed; }));
    EXPECT_EQ(sender->close_code(), c.close_code);
    ASSERT_TRUE(pump([&] { return was_raised("closed", sender_peer); }));
    // Destroys the sender, so `sender` must not be used after this.
    clients_.pop_back();

    // The other connection goes on both ways.
    raised_.clear();
    bystander->send_packet(WebPacketType::ping, wire::Ping{7, 1}.to_dict());
    ASSERT_TRUE(pump([&] { return was_raised("ping", bystander_peer); }));
    // The log was cleared just before, so its last entry is the bystander's ping. The pong built
    // from it should carry the ping's sequence, 7, back.
    ASSERT_TRUE(gateway_->send_pong(bystander_peer, wire::pong_for(raised_.back().body)));
    std::vector<wire::DecodedWebPacket> got;
    ASSERT_TRUE(pump([&] {
      for (auto& p : bystander->take_packets()) got.push_back(std::move(p));
      return !got.empty();
    }));
    EXPECT_EQ(got[0].type, WebPacketType::pong);
    EXPECT_EQ(got[0].body.get_int("sequence"), 7);
    EXPECT_TRUE(bystander->is_open());
  }
}

TEST_F(GatewayTest, SendsEveryServerPacketUpToTheServersLimit) {
  auto client = connect_client();
  ASSERT_TRUE(pump([&] { return last_opened() > 0; }));
  std::int64_t peer = last_opened();
  // A 40-runner lobby's full state packet is larger than what clients may
  // send; it must still reach them.
  Dict big_state = wire::sample_state_packet(40, true, 120);
  // The padding alone takes the packet past the client limit, whatever the sample state weighs.
  big_state.set("pad", std::string(80000, 'p'));
  ASSERT_GT(wire::encode_web_packet(WebPacketType::snapshot, big_state).size(),
            wire::CLIENT_PACKET_LIMIT);
  Dict result = wire::AdmissionResult::accepted("alloc_1", 7, "lobby_1", "srv").to_dict();
  Dict light = wire::sample_state_packet(2, false, 3);
  Dict pong = wire::pong_for(wire::Ping{4, 99}.to_dict());
  Dict event = wire::ServerEvent::host_returned().to_dict();
  ASSERT_TRUE(gateway_->send_admission_result(peer, result));
  ASSERT_TRUE(gateway_->send_snapshot(peer, big_state));
  ASSERT_TRUE(gateway_->send_delta(peer, light));
  ASSERT_TRUE(gateway_->send_pong(peer, pong));
  ASSERT_TRUE(gateway_->send_reliable_event(peer, event));

  // The sending edge: a message of exactly the send limit goes, one byte more
  // does not (texts this long take the str 32 form, so a byte of text is a
  // byte of message).
  const std::size_t send_limit = gateway_->max_send_packet_bytes();
  ASSERT_EQ(send_limit, wire::SERVER_PACKET_LIMIT);
  auto padded = [](std::size_t n) { return Dict{{"pad", std::string(n, 'x')}}; };
  std::size_t overhead =
      wire::encode_web_packet(WebPacketType::snapshot, padded(100000)).size() - 100000;
  // Refused before anything is queued for it: the packet sent right after must arrive as the
  // sixth, with no trace of this one.
  EXPECT_FALSE(gateway_->send_snapshot(peer, padded(send_limit - overhead + 1)));
  Dict at_limit = padded(send_limit - overhead);
  ASSERT_EQ(wire::encode_web_packet(WebPacketType::snapshot, at_limit).size(), send_limit);
  ASSERT_TRUE(gateway_->send_snapshot(peer, at_limit));
  EXPECT_FALSE(gateway_->send_delta(peer + 100, light));  // no such peer

  std::vector<wire::DecodedWebPacket> got;
  // `take_packets` hands over what has come so far, so the packets are gathered across rounds
  // until all six accepted sends are in.
  ASSERT_TRUE(pump([&] {
    for (auto& p : client->take_packets()) got.push_back(std::move(p));
    return got.size() >= 6;
  }));
  std::vector<std::pair<WebPacketType, Dict>> expected = {{WebPacketType::admission_result, result},
                                                          {WebPacketType::snapshot, big_state},
                                                          {WebPacketType::delta, light},
                                                          {WebPacketType::pong, pong},
                                                          {WebPacketType::reliable_event, event},
                                                          {WebPacketType::snapshot, at_limit}};
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(got[i].status, wire::DecodeStatus::ok) << i;
    EXPECT_EQ(got[i].type, expected[i].first) << i;
    EXPECT_EQ(got[i].body, expected[i].second) << i;
  }
}

TEST_F(GatewayTest, DisconnectDeliversWhatIsQueuedThenClosesNormally) {
  auto client = connect_client();
  ASSERT_TRUE(pump([&] { return last_opened() > 0; }));
  std::int64_t peer = last_opened();
  Dict refusal = wire::AdmissionResult::refused(wire::reason::room_closed).to_dict();
  ASSERT_TRUE(gateway_->send_admission_result(peer, refusal));
  // No frame runs between the send and this call, so the client has not yet been polled for the
  // refusal. Closing at once would lose it.
  gateway_->disconnect_peer(peer);
  // From the call on the peer takes no new packets, even though its connection has still to finish
  // closing.
  EXPECT_FALSE(gateway_->send_reliable_event(peer, wire::ServerEvent::host_returned().to_dict()));
  ASSERT_TRUE(pump([&] { return client->state() == FernhopWebSocketClient::State::closed; }));
  EXPECT_EQ(client->close_code(), 1000);
  std::vector<wire::DecodedWebPacket> got = client->take_packets();
  // Exactly one packet: the refusal got through and the event sent after the disconnect did not.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].body, refusal);
  ASSERT_TRUE(pump([&] { return was_raised("closed", peer); }));
}

TEST_F(GatewayTest, PeerThatStopsReadingIsBoundedAndThenCutOff) {
  auto client = connect_client();
  ASSERT_TRUE(pump([&] { return last_opened() > 0; }));
  std::int64_t peer = last_opened();
  // With nobody reading, the socket buffers fill first, and after that packets pile up in the
  // gateway's own queue.
  client->pause_reading(true);
  Dict state = wire::sample_state_packet(8, true, 24);
  state.set("pad", std::string(30000, 'p'));  // fewer rounds to fill the socket buffers
  int accepted = 0;
  int refused = 0;
  // Stops at the first refusal. The 5000 rounds are a ceiling: at over 30000 bytes a packet they
  // would offer more than 150 MB.
  for (int i = 0; i < 5000 && gateway_->has_peer(peer) && refused == 0; ++i) {
    if (gateway_->send_snapshot(peer, state)) {
      ++accepted;
    } else {
      ++refused;
    }
    // Checked after the send and before the frame, when the queue is at its fullest, and for
    // refused sends as well as accepted ones.
    EXPECT_LE(gateway_->queued_bytes(peer), VeltoWebSocketGateway::MAX_QUEUED_BYTES);
    EXPECT_LE(gateway_->queued_packets(peer), VeltoWebSocketGateway::MAX_QUEUED_PACKETS);
    loop_.run_frame();
  }
  ASSERT_EQ(refused, 1) << "the queue never filled after " << accepted << " packets";
  // Refusals in a row end the connection; until then it stays. (No frame runs
  // in between, so nothing drains and every send here is refused.)
  for (int i = 1; i < VeltoWebSocketGateway::MAX_REFUSED_SENDS_IN_A_ROW - 1; ++i)
    EXPECT_FALSE(gateway_->send_snapshot(peer, state));
  EXPECT_TRUE(gateway_->has_peer(peer));
  EXPECT_FALSE(gateway_->send_snapshot(peer, state));
  ASSERT_TRUE(pump([&] { return was_raised("closed", peer); }));
  EXPECT_FALSE(gateway_->has_peer(peer));
}

TEST_F(GatewayTest, StopDropsEveryPeerAndStartChecksItsArguments) {
  auto client = connect_client();
  ASSERT_TRUE(pump([&] { return last_opened() > 0; }));
  std::int64_t peer = last_opened();
  gateway_->stop();
  EXPECT_FALSE(gateway_->is_started());
  // No frame has run since `stop`, so the peers must be gone by the time it returns. The client
  // finds out later, when it is polled.
  EXPECT_FALSE(gateway_->has_peer(peer));
  EXPECT_FALSE(gateway_->send_pong(peer, Dict{}));
  ASSERT_TRUE(pump([&] { return client->state() == FernhopWebSocketClient::State::closed; }));

  // The port is free again, and a second listener on a taken port fails.
  ASSERT_EQ(gateway_->start(port_), Error::ok);
  // Its failed start must leave it unstarted and usable, since the cases below try it again with
  // other arguments.
  VeltoWebSocketGateway second(loop_);
  second.configure(Dict{{"subprotocol", wire::WEB_SUBPROTOCOL}});
  EXPECT_EQ(second.start(port_), Error::unavailable);

  struct Case {
    int port;
    const char* bind;
    Error error;
  };
  // The ports lie just outside the valid range of 1 to 65535. The last case has a usable port but
  // a host name as its bind address, where a numeric address is wanted.
  Case cases[] = {{0, "127.0.0.1", Error::invalid_parameter},
                  {65536, "127.0.0.1", Error::invalid_parameter},
                  {free_loopback_port(), "localhost", Error::invalid_parameter}};
  for (const Case& c : cases) EXPECT_EQ(second.start(c.port, c.bind), c.error) << c.port;
  // Cleaning removes all of these characters, and a gateway left without a subprotocol must refuse
  // to start.
  second.configure(Dict{{"subprotocol", " /!! "}});
  EXPECT_EQ(second.subprotocol(), "");
  EXPECT_EQ(second.start(free_loopback_port()), Error::invalid_parameter);
}

TEST(GatewayConfigureTest, CleansTheSubprotocolAndClampsTheLimits) {
  MainLoop loop;
  VeltoWebSocketGateway gateway(loop);
  EXPECT_EQ(gateway.subprotocol(), "velto-game-v1");
  // Spaces, the slash and the exclamation mark are dropped from inside the name too. Limits out of
  // range are moved to the nearest bound and not rejected: 100 rises to 4096 and 10000000 falls to
  // 262144.
  gateway.configure(Dict{{"subprotocol", "  velto fernhop/v1!  "},
                         {"max_packet_bytes", 100},
                         {"max_send_packet_bytes", 10000000}});
  EXPECT_EQ(gateway.subprotocol(), "veltofernhopv1");
  EXPECT_EQ(gateway.max_packet_bytes(), 4096u);
  EXPECT_EQ(gateway.max_send_packet_bytes(), 262144u);
  gateway.configure(Dict{});  // missing options keep what is set
  EXPECT_EQ(gateway.subprotocol(), "veltofernhopv1");
  EXPECT_EQ(gateway.max_packet_bytes(), 4096u);
  // Names that are too long are cut to 80 characters.
  EXPECT_EQ(VeltoWebSocketGateway::_safe_subprotocol(std::string(100, 'a')).size(), 80u);
}

}  // namespace
}  // namespace fernhop
