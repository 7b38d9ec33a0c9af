// The room relay on loopback against the project's own web service: a real
// fernhop-service child process with a registered relay, a VeltoRoomServer
// on a manual-clock main loop, and players that link accounts, create or join
// rooms, take real tickets and connect over ENet or WebSocket speaking the
// relay's JSON messages. Every wait is bounded in frames and real time.
#pragma once

#include <enet/enet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/log.h"
#include "core/text.h"
#include "online_support/loopback_port.h"
#include "protocol/fernhop_websocket_client.h"
#include "rooms/relay/velto_room_server.h"
#include "service/service_fixture.h"

namespace fernhop::relay_test {

using service_test::LinkedAccount;
using service_test::Reply;

// The same key goes into the relay's registration, its settings and the create and join requests,
// so the service and the relay agree on which game a room belongs to.
inline const std::string GAME = "kitgame";
// Sent with create, join, allocate and hello, and also offered as the WebSocket subprotocol, so a
// change here reaches both transports.
inline const std::string PROTOCOL = "kitgame-rooms-v1";
inline const std::string ROOMS = "/api/games/rooms/";

// One player's end of the relay: JSON objects in, JSON objects out.
class RelayClient {
 public:
  // Player owns its client through this base type, so destroying an ENet client's host depends on
  // the destructor being virtual.
  virtual ~RelayClient() = default;
  virtual bool connect(int port) = 0;
  // Nothing arrives and no connection state changes unless this runs; RelayFixture::frame calls it
  // for each player.
  virtual void poll() = 0;
  virtual bool send_text(const std::string& text) = 0;
  virtual bool is_connected() const = 0;
  // Stays true once an established connection has ended. It is not the opposite of is_connected,
  // which is also false before the connection opens.
  virtual bool was_disconnected() const = 0;
  virtual void close() = 0;

  bool send(const Dict& message) { return send_text(to_json(Value(message))); }

  // Messages of a type, oldest first.
  std::vector<Dict> of_type(std::string_view type) const {
    std::vector<Dict> out;
    for (const Dict& m : received)
      if (m.get_string("type") == type) out.push_back(m);
    return out;
  }
  int count(std::string_view type) const { return static_cast<int>(of_type(type).size()); }
  Dict last(std::string_view type) const {
    std::vector<Dict> all = of_type(type);
    // An empty Dict stands for "none yet", so a caller that must tell the two apart checks count
    // first.
    return all.empty() ? Dict{} : all.back();
  }
  std::vector<std::string> types() const {
    std::vector<std::string> out;
    for (const Dict& m : received) out.push_back(m.get_string("type"));
    return out;
  }

  std::vector<Dict> received;
  // Payloads that are not a JSON object, kept as they came. Valid JSON such as [1] lands here too,
  // because take wants a dict at the top.
  std::vector<std::string> unreadable;

 protected:
  void take(std::string_view bytes) {
    JsonParseResult parsed = parse_json(bytes);
    if (parsed.ok && parsed.value.is_dict())
      received.push_back(parsed.value.as_dict());
    else
      unreadable.emplace_back(bytes);
  }
};

class EnetRelayClient : public RelayClient {
 public:
  EnetRelayClient() {
    enet_initialize();
    // No address makes this a client-only host, with room for one peer and one channel; the zeros
    // leave bandwidth unlimited.
    host_ = enet_host_create(nullptr, 1, 1, 0, 0);
  }
  ~EnetRelayClient() override {
    if (host_) enet_host_destroy(host_);
  }
  bool connect(int port) override {
    ENetAddress address{};
    enet_address_set_host_ip(&address, "127.0.0.1");
    address.port = static_cast<enet_uint16>(port);
    peer_ = host_ ? enet_host_connect(host_, &address, 1, 0) : nullptr;
    // True only means the handshake was started. is_connected turns true when a later poll sees
    // the connect event.
    return peer_ != nullptr;
  }
  void poll() override {
    if (!host_) return;
    ENetEvent event;
    // A timeout of 0 keeps the frame from blocking. This call moves the network and yields at most
    // one event; enet_host_check_events below then empties what is already queued. An error is
    // negative and ends the loop just as 0 does.
    int got = enet_host_service(host_, &event, 0);
    while (got > 0) {
      switch (event.type) {
        case ENET_EVENT_TYPE_CONNECT: connected_ = true; break;
        case ENET_EVENT_TYPE_DISCONNECT:
          connected_ = false;
          disconnected_ = true;
          // ENet resets the peer after this event, so the pointer is dropped and send_text and
          // close leave it alone.
          peer_ = nullptr;
          break;
        case ENET_EVENT_TYPE_RECEIVE:
          take(std::string_view(reinterpret_cast<const char*>(event.packet->data),
                                event.packet->dataLength));
          // A received packet belongs to the receiver. take has already parsed or copied the
          // bytes, so nothing kept points into it.
          enet_packet_destroy(event.packet);
          break;
        case ENET_EVENT_TYPE_NONE: break;
      }
      got = enet_host_check_events(host_, &event);
    }
  }
  bool send_text(const std::string& text) override {
    if (!peer_ || !connected_) return false;
    ENetPacket* packet = enet_packet_create(text.data(), text.size(), ENET_PACKET_FLAG_RELIABLE);
    const bool ok = enet_peer_send(peer_, 0, packet) == 0;
    // ENet takes over the packet only when the send succeeds; after a failure it is still ours to
    // free.
    if (!ok) enet_packet_destroy(packet);
    // Sends the packet now instead of at the next poll.
    enet_host_flush(host_);
    return ok;
  }
  bool is_connected() const override { return connected_; }
  bool was_disconnected() const override { return disconnected_; }
  void close() override {
    // This only asks for a disconnect. was_disconnected turns true when a later poll receives the
    // event, so frames must keep running after close.
    if (peer_) enet_peer_disconnect(peer_, 0);
    enet_host_flush(host_);
  }

 private:
  ENetHost* host_ = nullptr;
  ENetPeer* peer_ = nullptr;
  bool connected_ = false;
  bool disconnected_ = false;
};

class WebRelayClient : public RelayClient {
 public:
  bool connect(int port) override {
    return socket_.connect("127.0.0.1", port, "/", {PROTOCOL}) == Error::ok;
  }
  void poll() override {
    socket_.poll();
    // Messages are taken before the state is looked at, so those that arrived together with a
    // close are still collected.
    for (const std::string& message : socket_.take_messages()) take(message);
    // Counts as a disconnect only if an earlier poll found the socket open; a connection that was
    // refused leaves closed_ false.
    if (socket_.state() == FernhopWebSocketClient::State::closed && opened_) closed_ = true;
    if (socket_.is_open()) opened_ = true;
  }
  bool send_text(const std::string& text) override { return socket_.send_message(text, false); }
  bool is_connected() const override { return socket_.is_open(); }
  bool was_disconnected() const override { return closed_; }
  void close() override { socket_.close(); }
  const std::string& subprotocol() const { return socket_.negotiated_subprotocol(); }

 private:
  FernhopWebSocketClient socket_;
  bool opened_ = false;
  bool closed_ = false;
};

enum class Via { enet, websocket };

struct Player {
  LinkedAccount account;
  // The service's whole answer to allocate, from which hello takes its credentials.
  Dict allocation;
  std::unique_ptr<RelayClient> client;

  RelayClient& link() { return *client; }
  Dict hello() const {
    return Dict{{"type", "hello"},
                {"protocol_version", PROTOCOL},
                {"ticket", allocation["ticket"]["ticket"]},
                {"allocation_id", allocation["allocation_id"]},
                {"allocation_token", allocation["allocation_token"]}};
  }
  // Meaningful only after "joined" has arrived, which join_player waits for.
  std::int64_t player_id() const { return client->last("joined").get_int("player_id"); }
};

// SetUp registers the relay and fills env_ but does not start it. A test calls start_relay before
// connecting players, and can change env_ until then. Relay, loop and players all run on the
// test's thread, moved on by frame.
class RelayFixture : public service_test::ServiceFixture {
 protected:
  void SetUp() override {
    ServiceFixture::SetUp();
    relay_server_ = register_server("kit-relay-1", GAME);
    ASSERT_GE(relay_server_.secret.size(), 48u);
    // The relay lives on the manual clock and the service in its own process, so the two start
    // from the same time. After that only frame moves the manual clock.
    clock_.set_unix_seconds(service().now());
    // ENet runs over UDP and WebSocket over TCP, hence the two socket types.
    native_port_ = free_loopback_port(SOCK_DGRAM);
    web_port_ = free_loopback_port(SOCK_STREAM);
    ASSERT_GT(native_port_, 0);
    ASSERT_GT(web_port_, 0);
    // Only the path is chosen here; the file itself is not created.
    drain_file_ = dir_.path() + "/drain-now";
    env_ = {{"GAME_SERVER_ENVIRONMENT", "live"},
            {"GAME_SERVER_PORT", std::to_string(native_port_)},
            {"GAME_SERVER_BIND", "127.0.0.1"},
            {"GAME_SERVER_WEB_PORT", std::to_string(web_port_)},
            {"GAME_SERVER_WEBSOCKET_BIND", "127.0.0.1"},
            {"GAME_SERVER_API_BASE_URL", service().base_url() + "/"},
            {"GAME_REALTIME_SERVER_AUTH_SECRET", relay_server_.secret},
            {"GAME_SERVER_ID", relay_server_.id},
            {"GAME_SERVER_REGION", "us-east"},
            {"GAME_SERVER_PUBLIC_ENDPOINT", "enet://127.0.0.1:" + std::to_string(native_port_)},
            {"GAME_SERVER_DRAIN_FILE", drain_file_}};
  }
  void TearDown() override {
    // Clients go before the relay, and the relay goes while the loop and clock it runs on still
    // exist.
    players_.clear();
    relay_.reset();
    clear_log_secrets();
  }

  VeltoBuildFacts build_facts() const {
    VeltoBuildFacts build;
    build.environment = "live";
    build.website_base_url = service_->base_url();
    return build;
  }
  ServerEnvLookup env_lookup() const {
    // The lookup holds its own copy of env_, so later changes do not reach a relay already
    // started. An unset name reads as an empty string.
    return [env = env_](std::string_view name) {
      auto it = env.find(std::string(name));
      return it == env.end() ? std::string() : it->second;
    };
  }
  static VeltoRoomSettings kit_settings(int max_players = 4) {
    return VeltoRoomSettings::from_project(
        Dict{{"velto/online/game_key", GAME}, {"velto/online/max_players", max_players}});
  }

  // Starts the relay and waits until the service has heard its heartbeat.
  void start_relay(VeltoRoomSettings settings = kit_settings()) {
    relay_ =
        std::make_unique<VeltoRoomServer>(loop_, std::move(settings), build_facts(), env_lookup());
    ASSERT_TRUE(relay_->start()) << dump_log();
    ASSERT_TRUE(pump_until([&] { return log_.contains("heartbeat_ok"); })) << dump_log();
  }

  // ---- Rooms on the web service ----
  std::string create_room(const LinkedAccount& host, std::int64_t max_players = 4,
                          std::string* code = nullptr) {
    const Reply r = client().post(ROOMS + "create",
                                  Dict{{"game_key", GAME},
                                       {"visibility", "public"},
                                       {"max_players", max_players},
                                       {"protocol_version", PROTOCOL}},
                                  host.token);
    EXPECT_TRUE(r.ok()) << r.body;
    if (code) *code = r.json["lobby"]["room_code"].as_string();
    return r.json["lobby"]["lobby_id"].as_string();
  }
  void join_room(const LinkedAccount& guest, const std::string& code) {
    const Reply r = client().post(
        ROOMS + "join",
        Dict{{"game_key", GAME}, {"room_code", code}, {"protocol_version", PROTOCOL}}, guest.token);
    EXPECT_TRUE(r.ok()) << r.body;
  }
  Dict allocate(const LinkedAccount& account, const std::string& lobby_id) {
    const Reply r =
        client().post("/api/games/realtime/allocate",
                      Dict{{"protocol_version", PROTOCOL}, {"lobby_id", lobby_id}}, account.token);
    EXPECT_TRUE(r.ok()) << r.body;
    return r.json.as_dict();
  }

  // A player with a fresh ticket for the room, connected (not yet admitted).
  Player& connect_player(const LinkedAccount& account, const std::string& lobby_id,
                         Via via = Via::enet) {
    auto player = std::make_unique<Player>();
    player->account = account;
    player->allocation = allocate(account, lobby_id);
    if (via == Via::enet)
      player->client = std::make_unique<EnetRelayClient>();
    else
      player->client = std::make_unique<WebRelayClient>();
    EXPECT_TRUE(player->client->connect(via == Via::enet ? native_port_ : web_port_));
    // The player is moved into players_ on the next line, so the wait below needs its own pointer
    // to the client.
    RelayClient* link = player->client.get();
    // Players are held by pointer so that references returned earlier stay valid when the vector
    // grows.
    players_.push_back(std::move(player));
    EXPECT_TRUE(pump_until([link] { return link->is_connected(); }));
    return *players_.back();
  }
  // Connected, hello sent, "joined" received.
  Player& join_player(const LinkedAccount& account, const std::string& lobby_id,
                      Via via = Via::enet) {
    Player& p = connect_player(account, lobby_id, via);
    EXPECT_TRUE(p.link().send(p.hello()));
    // Exactly one: if two "joined" messages came in the same frame, the wait would run to its
    // limit and fail.
    EXPECT_TRUE(pump_until([&] { return p.link().count("joined") == 1; })) << dump(p);
    return p;
  }

  // ---- Time ----
  void frame(std::int64_t ms = 10) {
    // Time moves first, then the relay works at the new time, then clients read. What a client
    // sends between frames is handled by the relay in the next one.
    clock_.advance_ms(ms);
    loop_.run_frame();
    for (auto& p : players_) p->client->poll();
  }
  bool pump_until(const std::function<bool()>& done, int max_real_ms = 10000,
                  std::int64_t step_ms = 10) {
    // Loop time can run far ahead of real time. With the defaults, 10 s of sleeps of at least 0.3
    // ms allow about 33,000 frames, or some 330 s on the manual clock, so a relay timeout may pass
    // during a slow wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(max_real_ms);
    for (int i = 0; i < 200000 && !done(); ++i) {
      if (std::chrono::steady_clock::now() > deadline) break;
      frame(step_ms);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    // The condition is asked once more after the loop, so it must be repeatable and free of side
    // effects.
    return done();
  }
  // Frames on a still clock: the network moves, the relay's time does not.
  void settle(int real_ms = 150) {
    // Runs for the full time with no early exit, which suits checking that something does not
    // happen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_ms);
    while (std::chrono::steady_clock::now() < deadline) {
      frame(0);
      std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
  }
  // Lets loop time pass in steps, the network moving along.
  void pass_ms(std::int64_t ms, std::int64_t step_ms = 20) {
    // Time passes in whole steps, so it can overshoot: 50 ms in steps of 20 runs three frames and
    // passes 60. The step must be above zero or the loop never ends.
    for (std::int64_t t = 0; t < ms; t += step_ms) {
      frame(step_ms);
      std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
  }

  std::string dump_log() const {
    std::string out;
    for (const LogRecord& r : log_.records()) out += r.line + "\n";
    return out + service_->log();
  }
  static std::string dump(const Player& p) {
    // The error part is an empty object when the relay sent none.
    return join(p.client->types(), ",") + "\n" + to_json(Value(p.client->last("error")));
  }

  LogCapture log_;
  ManualClock clock_;
  // Declared after clock_, which it is built on, and before relay_, which uses it, so destruction
  // runs in the opposite order.
  MainLoop loop_{clock_};
  service_test::RaceServer relay_server_;
  std::map<std::string, std::string> env_;
  std::string drain_file_;
  int native_port_ = 0;
  int web_port_ = 0;
  std::unique_ptr<VeltoRoomServer> relay_;
  std::vector<std::unique_ptr<Player>> players_;
};

}  // namespace fernhop::relay_test
