// The socket work lives here only: this is the one translation unit of the
// server that compiles Beast.
#include <utility>  // before Boost: GCC 12 needs it for Beast's headers

#include "server/velto_websocket_gateway.h"

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "core/text.h"
#include "protocol/wire_encoding.h"

namespace fernhop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

namespace {

// An upgrade request with longer headers fails its read, and the connection is cut without an
// answer.
constexpr std::size_t MAX_UPGRADE_HEADER_BYTES = 8192;

// Whether a Sec-WebSocket-Protocol header offers `wanted` among its
// comma-separated tokens.
bool offers_subprotocol(std::string_view header, std::string_view wanted) {
  // Spaces around a token are ignored but the match is exact: "chat, race.v1" offers race.v1 and
  // does not offer race.
  for (const std::string& token : split(header, ","))
    if (trim_view(token) == wanted) return true;
  return false;
}

}  // namespace

// ---- Socket side ------------------------------------------------------------

struct VeltoWebSocketGateway::Server {
  struct Peer;

  // What the socket side found, handed to the gateway after each poll.
  struct Notice {
    // Socket handlers queue these instead of raising events, so the game's handlers run after
    // io.poll() has returned and may stop or restart the gateway.
    enum class Kind { opened, message, closed } kind;
    std::int64_t peer_id = 0;
    std::string bytes;
    bool binary = true;
    // Keeps the peer alive after lost() has taken it out of the map, because _dispatch still reads
    // its state and may call close() on it.
    std::shared_ptr<Peer> peer;  // messages only
  };

  // Each pending socket handler holds a shared reference to its peer, so a peer lives as long as a
  // handler, the map or a queued notice needs it. It has to be created with make_shared before its
  // first read, since shared_from_this() needs an existing owner.
  struct Peer : std::enable_shared_from_this<Peer> {
    Peer(Server& server, tcp::socket socket) : server(server), ws(std::move(socket)) {
      // Counted by object lifetime, which takes in connections still in their handshake and not
      // yet in `peers`; poll() uses the count to decide whether to wake often.
      ++server.connections;
    }
    ~Peer() { --server.connections; }

    Server& server;
    std::int64_t id = 0;  // given once the handshake succeeds
    websocket::stream<beast::tcp_stream> ws;
    beast::flat_buffer buffer;
    std::optional<http::request_parser<http::empty_body>> upgrade;
    // A member because the asynchronous write refers to it until it completes; a local in refuse()
    // would be gone by then.
    http::response<http::string_body> refusal;
    // The front element is the message being written. Appending to a deque leaves references to
    // its elements valid, so the buffer handed to the write stays good while more messages are
    // queued.
    std::deque<std::string> queue;
    // Includes the message being written, which is subtracted once its write has completed.
    std::size_t queued_bytes = 0;
    // The stream allows one write and one read under way at a time; these two flags keep to that.
    bool writing = false;
    bool reading = false;
    bool open = false;
    // Set once a closing handshake has been asked for, while queued messages may still be going
    // out; `gone` means the socket itself has been closed.
    bool closing = false;
    bool gone = false;
    std::optional<websocket::close_code> close_when_drained;
    std::size_t unread_messages = 0;  // handed out this frame
    int refused_sends = 0;

    void read_upgrade() {
      upgrade.emplace();
      upgrade->header_limit(MAX_UPGRADE_HEADER_BYTES);
      // One deadline for the whole request, so a client that connects and sends nothing, or sends
      // it very slowly, does not hold the socket open.
      beast::get_lowest_layer(ws).expires_after(
          std::chrono::milliseconds(server.handshake_timeout_ms));
      http::async_read(beast::get_lowest_layer(ws), buffer, *upgrade,
                       [self = shared_from_this()](beast::error_code ec, std::size_t) {
                         self->on_upgrade_read(ec);
                       });
    }

    void on_upgrade_read(beast::error_code ec) {
      if (ec || server.stopped) return abort();
      const auto& request = upgrade->get();
      // A missing header yields an empty value, which offers nothing and therefore leads to the
      // refusal.
      auto offered = request[http::field::sec_websocket_protocol];
      if (!websocket::is_upgrade(request) ||
          !offers_subprotocol(std::string_view(offered.data(), offered.size()),
                              server.subprotocol)) {
        return refuse(request.version());
      }
      // The TCP stream's own deadline has to be off before the WebSocket stream's timeouts take
      // over, or it would later cut a healthy connection.
      beast::get_lowest_layer(ws).expires_never();
      websocket::stream_base::timeout timeouts;
      timeouts.handshake_timeout = std::chrono::milliseconds(server.handshake_timeout_ms);
      timeouts.idle_timeout = std::chrono::milliseconds(IDLE_TIMEOUT_MS);
      // With pings on, a browser that is quiet but still answers them is not dropped by the idle
      // timeout.
      timeouts.keep_alive_pings = true;
      ws.set_option(timeouts);
      std::string subprotocol = server.subprotocol;
      ws.set_option(
          websocket::stream_base::decorator([subprotocol](websocket::response_type& response) {
            // Browsers close at once when the offered subprotocol is not
            // echoed.
            response.set(http::field::sec_websocket_protocol, subprotocol);
          }));
      // A longer message makes the read fail, which ends the connection through lost().
      ws.read_message_max(server.max_packet_bytes);
      // Raw messages are JSON text; the race wire is binary.
      ws.binary(!server.raw_messages);
      ws.async_accept(request,
                      [self = shared_from_this()](beast::error_code ec) { self->on_accepted(ec); });
    }

    void refuse(unsigned version) {
      refusal = http::response<http::string_body>(http::status::bad_request, version);
      refusal.set(http::field::content_type, "text/plain");
      refusal.body() =
          "This endpoint speaks WebSocket with the subprotocol " + server.subprotocol + ".\n";
      refusal.keep_alive(false);
      // Must follow the body, because it sets the content length from it.
      refusal.prepare_payload();
      // The deadline set in read_upgrade() is still running here, so a client that does not take
      // the answer is cut as well.
      http::async_write(
          beast::get_lowest_layer(ws), refusal,
          [self = shared_from_this()](beast::error_code, std::size_t) { self->abort(); });
    }

    void on_accepted(beast::error_code ec) {
      if (ec || server.stopped) return abort();
      // Message reads append to this buffer, so bytes left from the upgrade would end up in front
      // of the first message.
      buffer.clear();
      // Ids are given out after a successful handshake, so failed ones use none. Counting starts
      // at 1 in each Server, which means numbers repeat after the gateway is started again.
      id = server.next_peer_id++;
      open = true;
      server.peers[id] = shared_from_this();
      // Queued before the first read is started, so "opened" comes ahead of any message from this
      // peer.
      server.notices.push_back({Notice::Kind::opened, id, {}, true, nullptr});
      read_next();
    }

    void read_next() {
      // At the cap no new read is started. Further data waits in the system's socket buffer, and
      // TCP slows the sender down until _dispatch resets the count.
      if (reading || gone || unread_messages >= MAX_MESSAGES_PER_PEER_PER_FRAME) return;
      reading = true;
      ws.async_read(buffer, [self = shared_from_this()](beast::error_code ec, std::size_t) {
        self->on_read(ec);
      });
    }

    void on_read(beast::error_code ec) {
      reading = false;
      // A closing handshake from the browser also arrives as an error, so clean and broken endings
      // share this path.
      if (ec) return lost();
      // The bytes are copied out and the frame type noted now, because the next read reuses both
      // the buffer and the stream's state.
      server.notices.push_back({Notice::Kind::message, id, beast::buffers_to_string(buffer.data()),
                                ws.got_binary(), shared_from_this()});
      buffer.consume(buffer.size());
      // Counted before read_next(), whose check against the cap then stops the chain at exactly
      // the permitted number.
      ++unread_messages;
      read_next();
    }

    void write_next() {
      if (writing || gone) return;
      if (queue.empty()) {
        // Reached with an empty queue, so messages accepted before close() go out ahead of the
        // close frame.
        if (close_when_drained) {
          writing = true;  // a close is a write: nothing may follow it
          ws.async_close(*close_when_drained, [self = shared_from_this()](beast::error_code) {
            self->writing = false;
            // The read under way ends with the close; if none was, end here.
            if (!self->reading) self->lost();
          });
          // Cleared so that a later write_next() cannot start a second close.
          close_when_drained.reset();
        }
        return;
      }
      writing = true;
      ws.async_write(asio::buffer(queue.front()),
                     [self = shared_from_this()](beast::error_code ec, std::size_t) {
                       self->writing = false;
                       // lost() may have emptied the queue while this write ran.
                       if (ec || self->gone) return self->abort();
                       self->queued_bytes -= self->queue.front().size();
                       // Popped only now, because the write was using this string; the call below
                       // then sends the next message or the pending close.
                       self->queue.pop_front();
                       self->write_next();
                     });
    }

    void close(websocket::close_code code) {
      // Repeated calls change nothing: the first close code stands.
      if (gone || closing) return;
      closing = true;
      close_when_drained = code;
      // If a write is running this returns at once, and that write's completion handler comes back
      // to send the close.
      write_next();
    }

    // The connection is over, cleanly or not.
    void lost() {
      // Read failures, write failures and refused sends can all lead here for the same peer; the
      // guard keeps it to one closed notice.
      if (gone) return;
      // The map below may hold the last reference (a peer whose reading is
      // paused has no handler pending).
      std::shared_ptr<Peer> self = shared_from_this();
      gone = true;
      beast::error_code ignored;
      beast::get_lowest_layer(ws).socket().close(ignored);
      queue.clear();
      queued_bytes = 0;
      // A peer that fails during its handshake was never announced or put in the map, so it leaves
      // without a notice.
      if (open) {
        open = false;
        server.peers.erase(id);
        server.notices.push_back({Notice::Kind::closed, id, {}, true, nullptr});
      }
    }

    // Cut the connection without a closing handshake: the peer is not
    // reading, or the socket failed.
    void abort() { lost(); }
  };

  Server(std::string subprotocol, std::size_t max_packet_bytes, bool raw_messages,
         std::int64_t handshake_timeout_ms)
      : subprotocol(std::move(subprotocol)),
        max_packet_bytes(max_packet_bytes),
        raw_messages(raw_messages),
        handshake_timeout_ms(handshake_timeout_ms) {}

  ~Server() {
    stopped = true;
    beast::error_code ignored;
    acceptor.close(ignored);
    // Sockets are closed directly, since lost() would erase entries from the map this loop is
    // walking. No closed notices result.
    for (auto& [id, peer] : peers) beast::get_lowest_layer(peer->ws).socket().close(ignored);
    peers.clear();
    io.stop();
  }

  void accept_next() {
    acceptor.async_accept([this](beast::error_code ec, tcp::socket socket) {
      if (stopped) return;
      // The new peer is in no map yet; the handler started by read_upgrade() is what keeps it
      // alive. A failed accept is skipped and the next one is started.
      if (!ec) std::make_shared<Peer>(*this, std::move(socket))->read_upgrade();
      accept_next();
    });
  }

  // Declared first, so it goes last: every socket below belongs to it.
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::string subprotocol;
  std::size_t max_packet_bytes;  // the largest message read
  bool raw_messages;
  std::int64_t handshake_timeout_ms;
  bool stopped = false;
  std::int64_t next_peer_id = 1;
  std::map<std::int64_t, std::shared_ptr<Peer>> peers;
  std::vector<Notice> notices;
  int connections = 0;  // sockets alive, in their handshake or open
};

// ---- Gateway ----------------------------------------------------------------

VeltoWebSocketGateway::VeltoWebSocketGateway(MainLoop& loop) : loop_(loop) {}

VeltoWebSocketGateway::~VeltoWebSocketGateway() { stop(); }

// Characters outside the permitted set are dropped, not refused: "my proto/1" becomes "myproto1".
// At most 80 are kept, and an empty result makes start() fail.
std::string VeltoWebSocketGateway::_safe_subprotocol(std::string_view text) {
  std::string out;
  for (char c : trim_view(text)) {
    if (out.size() >= 80) break;
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '_' || c == '-';
    if (keep) out.push_back(c);
  }
  return out;
}

// start() copies the subprotocol, the read limit, the message mode and the handshake time into
// Server, so changing them needs a new start to reach the sockets. The send limit is looked up at
// each send and applies at once.
void VeltoWebSocketGateway::configure(const Dict& options) {
  if (const Value* v = options.find("subprotocol"))
    subprotocol_ = _safe_subprotocol(v->as_string());
  if (const Value* v = options.find("max_packet_bytes"); v != nullptr && v->is_number())
    max_packet_bytes_ = wire::clamp_max_packet_bytes(v->as_int());
  if (const Value* v = options.find("max_send_packet_bytes"); v != nullptr && v->is_number())
    max_send_packet_bytes_ = wire::clamp_max_packet_bytes(v->as_int());
  if (const Value* v = options.find("raw_messages"); v != nullptr && v->is_bool())
    raw_messages_ = v->as_bool();
  // Kept between one and sixty seconds: 500 becomes 1000 and 90000 becomes 60000.
  if (const Value* v = options.find("handshake_timeout_ms"); v != nullptr && v->is_number())
    handshake_timeout_ms_ = std::clamp<std::int64_t>(v->as_int(), 1000, 60000);
}

Error VeltoWebSocketGateway::start(int port, std::string_view bind_address) {
  // Unlike a plain bind, port 0 is refused. These checks come before stop(), so bad arguments
  // leave a running gateway as it was.
  if (port < 1 || port > 65535 || subprotocol_.empty()) return Error::invalid_parameter;
  beast::error_code ec;
  // Takes a numeric IPv4 or IPv6 address; host names are not resolved and give invalid_parameter.
  asio::ip::address address = asio::ip::make_address(std::string(bind_address), ec);
  if (ec) return Error::invalid_parameter;
  // The old listener has to let go first, since the new one may want the same port. If opening
  // then fails, the gateway stays stopped.
  stop();
  // Raw messages are read up to the queue bound and judged by the receiver.
  const std::size_t read_limit = raw_messages_ ? MAX_QUEUED_BYTES : max_packet_bytes_;
  auto server =
      std::make_shared<Server>(subprotocol_, read_limit, raw_messages_, handshake_timeout_ms_);
  tcp::endpoint endpoint(address, static_cast<unsigned short>(port));
  server->acceptor.open(endpoint.protocol(), ec);
  // Must be set before bind; it lets a restarted server take the port while old connections still
  // linger in the system.
  if (!ec) server->acceptor.set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) server->acceptor.bind(endpoint, ec);
  if (!ec) server->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return Error::unavailable;
  server->accept_next();
  // A connecting browser wakes the loop; while browsers are connected the
  // loop also wakes often to run their reads, writes and timers.
  wake_fd_ = loop_.add_wake_fd(static_cast<int>(server->acceptor.native_handle()));
  server_ = std::move(server);
  poll_hook_ = loop_.add_poll_hook([this] { poll(); });
  return Error::ok;
}

void VeltoWebSocketGateway::stop() {
  if (poll_hook_ != 0) loop_.cancel(poll_hook_);
  poll_hook_ = 0;
  // Cancelled before the server is released, so the loop is not left watching a descriptor that
  // has been closed.
  if (wake_fd_ != 0) loop_.cancel(wake_fd_);
  wake_fd_ = 0;
  // Peers are forgotten without peer_closed events or closing handshakes; a caller that keeps
  // records per peer has to clear them itself.
  peers_.clear();
  server_.reset();
}

bool VeltoWebSocketGateway::is_started() const { return server_ != nullptr; }

bool VeltoWebSocketGateway::has_peer(std::int64_t peer_id) const {
  // peers_ holds those the game has been told about, while server_->peers holds those whose
  // sockets are open. Between a socket event and its dispatch the two differ, which is why senders
  // look in both.
  return peer_id > 0 && peers_.count(peer_id) > 0;
}

void VeltoWebSocketGateway::disconnect_peer(std::int64_t peer_id) {
  if (!server_ || !has_peer(peer_id)) return;
  auto it = server_->peers.find(peer_id);
  // This only begins the close. peer_closed follows from a later poll, once the socket has really
  // ended.
  if (it != server_->peers.end()) it->second->close(websocket::close_code::normal);
}

void VeltoWebSocketGateway::poll() {
  // Hold the server: a handler below may stop (or restart) the gateway.
  std::shared_ptr<Server> server = server_;
  if (!server) return;
  // A context that runs out of work is marked stopped, and later polls would then do nothing
  // without this.
  server->io.restart();
  server->io.poll();
  // The loop watches the listening socket alone, so connected sockets and their timers depend on
  // this short wake-up.
  if (server->connections > 0) loop_.wake_within_us(CONNECTED_POLL_US);
  _dispatch(*server);
}

void VeltoWebSocketGateway::_dispatch(Server& server) {
  // Taken out first, so notices added while handlers run, such as a closed one from a refused
  // send, wait for the next poll instead of disturbing this walk.
  std::vector<Server::Notice> notices = std::move(server.notices);
  server.notices.clear();
  for (Server::Notice& notice : notices) {
    if (server_.get() != &server) return;  // stopped by a handler
    switch (notice.kind) {
      case Server::Notice::Kind::opened:
        peers_.insert(notice.peer_id);
        peer_opened.emit(notice.peer_id);
        break;
      case Server::Notice::Kind::closed:
        // Raised only for a peer whose opening was announced, and once, because the erase succeeds
        // a single time.
        if (peers_.erase(notice.peer_id) > 0) peer_closed.emit(notice.peer_id);
        break;
      case Server::Notice::Kind::message: {
        // Messages that arrived before a close are still handed out, in order.
        if (!has_peer(notice.peer_id)) break;
        Server::Peer* peer = notice.peer.get();
        if (peer->closing) break;  // on its way out: nothing more is read from it
        // Raw mode hands the bytes over undecoded, whether they came as text or binary frames.
        if (raw_messages_) {
          message_received.emit(notice.peer_id, notice.bytes);
          break;
        }
        if (!notice.binary) {
          peer->close(websocket::close_code::unknown_data);
          break;
        }
        wire::DecodedWebPacket packet = wire::decode_web_packet(
            notice.bytes, wire::Direction::client_to_server, max_packet_bytes_);
        // Inside this switch `break` goes on to the packet's type, while `continue` skips to the
        // next notice.
        switch (packet.status) {
          case wire::DecodeStatus::ok: break;
          case wire::DecodeStatus::ignored:
          case wire::DecodeStatus::baseline_missing: continue;  // never from a client
          case wire::DecodeStatus::too_large: peer->close(websocket::close_code::too_big); continue;
          case wire::DecodeStatus::unreadable:
            peer->close(websocket::close_code::policy_error);
            continue;
        }
        switch (packet.type) {
          case wire::WebPacketType::admission:
            admission_requested.emit(notice.peer_id, packet.body);
            break;
          case wire::WebPacketType::input: input_received.emit(notice.peer_id, packet.body); break;
          case wire::WebPacketType::reliable_event:
            reliable_event_received.emit(notice.peer_id, packet.body);
            break;
          case wire::WebPacketType::ping: ping_received.emit(notice.peer_id, packet.body); break;
          default: break;  // decode_web_packet lets through only what clients send
        }
        break;
      }
    }
  }
  if (server_.get() != &server) return;
  // Reading paused for peers that reached the per-frame cap goes on.
  for (auto& [id, peer] : server.peers) {
    // The count starts afresh for each round. read_next() does nothing for a peer whose read is
    // already pending, so calling it for all of them is harmless.
    peer->unread_messages = 0;
    peer->read_next();
  }
}

bool VeltoWebSocketGateway::_send(std::int64_t peer_id, wire::WebPacketType type,
                                  const Dict& body) {
  // Checked here as well as in send_encoded(), which saves encoding a body for a peer that is not
  // there.
  if (!server_ || !has_peer(peer_id)) return false;
  return send_encoded(peer_id, wire::encode_web_packet(type, body));
}

// True means the message was queued, not that it arrived; it can still be lost if the connection
// ends first.
bool VeltoWebSocketGateway::send_encoded(std::int64_t peer_id, std::string message) {
  if (!server_ || !has_peer(peer_id)) return false;
  auto it = server_->peers.find(peer_id);
  if (it == server_->peers.end()) return false;
  Server::Peer& peer = *it->second;
  if (peer.closing || peer.gone) return false;
  if (message.empty() || message.size() > max_send_packet_bytes_) return false;
  // Both bounds count the message still being written. A message that would pass either is dropped
  // whole, and those already queued stay.
  if (peer.queue.size() >= MAX_QUEUED_PACKETS ||
      peer.queued_bytes + message.size() > MAX_QUEUED_BYTES) {
    // Too many refusals in a row mean the peer is not reading. It is cut with abort(), because
    // close() would wait for the very queue that is stuck.
    if (++peer.refused_sends >= MAX_REFUSED_SENDS_IN_A_ROW) peer.abort();
    return false;
  }
  // One accepted message ends the run of refusals, so a peer that is merely slow at times is kept.
  peer.refused_sends = 0;
  peer.queued_bytes += message.size();
  peer.queue.push_back(std::move(message));
  // Starts the write if the socket is idle; otherwise the running write's handler picks the
  // message up in turn.
  peer.write_next();
  return true;
}

bool VeltoWebSocketGateway::send_text(std::int64_t peer_id, std::string message) {
  // Text needs raw mode, because the stream sends binary frames otherwise.
  if (!raw_messages_) return false;
  return send_encoded(peer_id, std::move(message));
}

bool VeltoWebSocketGateway::send_admission_result(std::int64_t peer_id, const Dict& payload) {
  return _send(peer_id, wire::WebPacketType::admission_result, payload);
}
bool VeltoWebSocketGateway::send_snapshot(std::int64_t peer_id, const Dict& payload) {
  return _send(peer_id, wire::WebPacketType::snapshot, payload);
}
bool VeltoWebSocketGateway::send_delta(std::int64_t peer_id, const Dict& payload) {
  return _send(peer_id, wire::WebPacketType::delta, payload);
}
bool VeltoWebSocketGateway::send_pong(std::int64_t peer_id, const Dict& payload) {
  return _send(peer_id, wire::WebPacketType::pong, payload);
}
bool VeltoWebSocketGateway::send_reliable_event(std::int64_t peer_id, const Dict& event) {
  return _send(peer_id, wire::WebPacketType::reliable_event, event);
}

std::size_t VeltoWebSocketGateway::queued_bytes(std::int64_t peer_id) const {
  // Zero can mean an empty queue, an unknown peer or a stopped gateway, so it does not show that
  // the peer is connected.
  if (!server_) return 0;
  auto it = server_->peers.find(peer_id);
  return it == server_->peers.end() ? 0 : it->second->queued_bytes;
}

std::size_t VeltoWebSocketGateway::queued_packets(std::int64_t peer_id) const {
  if (!server_) return 0;
  auto it = server_->peers.find(peer_id);
  // Counts the message being written too, so 1 can mean that nothing is waiting behind it.
  return it == server_->peers.end() ? 0 : it->second->queue.size();
}

}  // namespace fernhop
