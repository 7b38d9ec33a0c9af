// The only translation unit of src/protocol that compiles Beast.
#include <utility>  // before Boost: GCC 12 needs it for Beast's headers

#include "protocol/fernhop_websocket_client.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <chrono>
#include <deque>
#include <optional>

#include "core/text.h"

namespace fernhop {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// Holds what the pending socket operations work on. Their handlers run only inside poll(), on the
// caller's thread, so nothing here is locked. `io` is declared before `ws` because the stream is
// built on it and must be destroyed first. The stream takes one read and one write at a time,
// which `reading` and `writing` enforce.
struct FernhopWebSocketClient::Impl {
  asio::io_context io;
  websocket::stream<beast::tcp_stream> ws{io};
  websocket::response_type handshake_response;
  beast::flat_buffer buffer;
  State state = State::idle;
  std::string negotiated;
  int refused_status = 0;
  int close_code = 0;
  std::vector<std::string> received;
  struct Outgoing {
    std::string bytes;
    bool binary;
  };
  // The front entry is the message being written. It stays until its handler runs, because the
  // write only refers to its bytes; adding at the back does not move it.
  std::deque<Outgoing> queue;
  bool writing = false;
  bool reading = false;
  bool paused = false;
  std::optional<int> close_when_drained;

  // Reached from several handlers; only the first call has an effect, so the close code is
  // recorded once.
  void finish() {
    if (state == State::closed) return;
    state = State::closed;
    if (ws.reason().code != 0) close_code = ws.reason().code;
    beast::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
    queue.clear();
  }

  // Keeps one read pending while open and not paused. Each finished read starts the next, and
  // pause_reading(false) restarts a chain that stopped.
  void read_next() {
    if (reading || paused || state != State::open) return;
    reading = true;
    ws.async_read(buffer, [this](beast::error_code ec, std::size_t) {
      reading = false;
      if (ec) return finish();
      received.push_back(beast::buffers_to_string(buffer.data()));
      // Without this the next message would be appended to this one in the buffer.
      buffer.consume(buffer.size());
      read_next();
    });
  }

  // Starts at most one write. Calls made during a write return at once, since its handler comes
  // back here for the next entry. The closing handshake starts only once the queue is empty.
  void write_next() {
    if (writing || state != State::open) return;
    if (queue.empty()) {
      if (close_when_drained) {
        writing = true;
        ws.async_close(static_cast<websocket::close_code>(*close_when_drained),
                       [this](beast::error_code) {
                         writing = false;
                         // A pending read ends with an error and finishes from its own handler.
                         // When paused there is none, so the close must finish here.
                         if (!reading) finish();
                       });
        close_when_drained.reset();
      }
      return;
    }
    writing = true;
    ws.binary(queue.front().binary);
    ws.async_write(asio::buffer(queue.front().bytes), [this](beast::error_code ec, std::size_t) {
      writing = false;
      if (ec || state != State::open) return finish();
      queue.pop_front();
      write_next();
    });
  }
};

FernhopWebSocketClient::FernhopWebSocketClient() : impl_(std::make_unique<Impl>()) {}

FernhopWebSocketClient::~FernhopWebSocketClient() {
  beast::error_code ignored;
  beast::get_lowest_layer(impl_->ws).socket().close(ignored);
  impl_->io.stop();
}

Error FernhopWebSocketClient::connect(std::string_view host, int port, std::string_view path,
                                      const std::vector<std::string>& subprotocols,
                                      std::int64_t timeout_ms) {
  // Nothing sets the state back to idle, so one object serves one connection.
  if (port < 1 || port > 65535 || impl_->state != State::idle) return Error::invalid_parameter;
  beast::error_code ec;
  asio::ip::address address = asio::ip::make_address(std::string(host), ec);
  if (ec) return Error::invalid_parameter;
  Impl& impl = *impl_;
  impl.state = State::connecting;
  state_receiver_.reset();
  std::string offered = join(subprotocols, ", ");
  std::string host_header = std::string(host) + ":" + std::to_string(port);
  std::string target = path.empty() ? "/" : std::string(path);
  auto& stream = beast::get_lowest_layer(impl.ws);
  // One deadline covers both the TCP connect and the handshake, as it is not renewed between them.
  stream.expires_after(std::chrono::milliseconds(timeout_ms));
  stream.async_connect(
      tcp::endpoint(address, static_cast<unsigned short>(port)),
      [&impl, offered, host_header, target](beast::error_code ec) {
        if (ec) return impl.finish();
        impl.ws.set_option(
            websocket::stream_base::decorator([offered](websocket::request_type& request) {
              if (!offered.empty()) request.set(http::field::sec_websocket_protocol, offered);
            }));
        impl.ws.async_handshake(
            impl.handshake_response, host_header, target, [&impl](beast::error_code ec) {
              if (ec) {
                impl.refused_status = static_cast<int>(impl.handshake_response.result_int());
                return impl.finish();
              }
              // Otherwise the connect deadline would cut off the open connection.
              beast::get_lowest_layer(impl.ws).expires_never();
              impl.ws.set_option(
                  websocket::stream_base::timeout::suggested(beast::role_type::client));
              impl.negotiated =
                  std::string(impl.handshake_response[http::field::sec_websocket_protocol]);
              // Set first: read_next and write_next do nothing unless the state is open.
              impl.state = State::open;
              impl.read_next();
              impl.write_next();
            });
      });
  return Error::ok;
}

void FernhopWebSocketClient::poll() {
  // A context that ran out of work counts as stopped, and poll() would then run nothing.
  impl_->io.restart();
  impl_->io.poll();
}

FernhopWebSocketClient::State FernhopWebSocketClient::state() const { return impl_->state; }
const std::string& FernhopWebSocketClient::negotiated_subprotocol() const {
  return impl_->negotiated;
}
int FernhopWebSocketClient::refused_status() const { return impl_->refused_status; }
int FernhopWebSocketClient::close_code() const { return impl_->close_code; }

// True means queued, not sent: the write completes during later poll() calls.
bool FernhopWebSocketClient::send_message(std::string message, bool binary) {
  if (impl_->state != State::open || impl_->close_when_drained) return false;
  impl_->queue.push_back({std::move(message), binary});
  impl_->write_next();
  return true;
}

bool FernhopWebSocketClient::send_packet(wire::WebPacketType type, const Dict& body,
                                         std::size_t max_bytes) {
  std::string message = wire::encode_web_packet(type, body);
  if (message.size() > max_bytes) return false;
  return send_message(std::move(message));
}

std::vector<std::string> FernhopWebSocketClient::take_messages() {
  return std::exchange(impl_->received, {});
}

// Decoding goes in order of arrival, since a packet may need an earlier one as its baseline.
// Messages fetched through take_messages() never become baselines here.
std::vector<wire::DecodedWebPacket> FernhopWebSocketClient::take_packets(std::size_t max_bytes) {
  std::vector<wire::DecodedWebPacket> packets;
  // Compact state packets (when the admission asked for them) are read
  // against the baselines this connection received.
  for (const std::string& message : take_messages())
    packets.push_back(
        state_receiver_.decode_web_packet(message, wire::Direction::server_to_client, max_bytes));
  return packets;
}

// A read already pending still delivers its message after a pause; only the one after it is held
// back.
void FernhopWebSocketClient::pause_reading(bool paused) {
  impl_->paused = paused;
  if (!paused) impl_->read_next();
}

// Messages queued before this call are written first, then the closing handshake starts.
void FernhopWebSocketClient::close(int code) {
  if (impl_->state != State::open || impl_->close_when_drained) return;
  impl_->close_when_drained = code;
  impl_->write_next();
}

}  // namespace fernhop
