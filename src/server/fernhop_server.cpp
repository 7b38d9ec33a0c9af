/*
 * Connects the lobby table to two transports: native peers come in through network_, browser peers
 * through gateway_ with web_admission_ checking their tickets. Both admission paths meet in
 * _on_admission_verified, which asks the table for a seat and then tells the transport the
 * outcome. Peer events and the tick change the table, the table queues messages in its outbox, and
 * _flush hands them to _send, which picks the transport from the PeerRef. A browser peer moves
 * from web_pending_ to web_claims_ when admitted, and web_verifying_ marks a ticket check in
 * progress.
 */
#include "server/fernhop_server.h"

#include <algorithm>

#include "core/files.h"
#include "core/log.h"
#include "core/text.h"
#include "protocol/wire_messages.h"
#include "protocol/wire_protocol.h"
#include "server/velto_dedicated_server.h"
#include "server/velto_server_admission_client.h"
#include "server/velto_websocket_gateway.h"

namespace fernhop {

FernhopServer::FernhopServer(MainLoop& loop, FernhopServerConfig config)
    : loop_(loop),
      config_(std::move(config)),
      table_(loop.clock(), config_.server_id, config_.region_id) {}

FernhopServer::~FernhopServer() { stop(); }

bool FernhopServer::draining() const { return network_ && network_->is_draining(); }

// Browser sessions are counted from web_claims_, which holds one entry for each admitted browser
// peer, so peers still waiting in web_pending_ do not count.
int FernhopServer::admitted_sessions() const {
  const int native = network_ ? static_cast<int>(network_->admitted_count()) : 0;
  return native + static_cast<int>(web_claims_.size());
}

void FernhopServer::_configure_network() {
  network_ = std::make_unique<VeltoDedicatedServer>(loop_);
  // With admission acceptance deferred, a verified native peer waits for _on_admission_verified to
  // call accept_admission or reject_admission. The client packet limit bounds what is received,
  // the server packet limit what is sent.
  network_->configure(
      Dict{{"server_id", config_.server_id},
           {"environment", config_.environment},
           {"game_key", wire::GAME_KEY},
           {"protocol_version", wire::PROTOCOL_VERSION},
           {"region_id", config_.region_id},
           {"endpoint", config_.public_endpoint},
           {"registry_api_base_url", config_.api_base_url},
           {"server_auth_secret", config_.server_auth_secret},
           {"capacity", config_.capacity},
           {"tick_rate", wire::SERVER_TICK_RATE},
           {"snapshot_rate", wire::SNAPSHOT_RATE},
           {"build_version", config_.build_version},
           {"max_packet_bytes", static_cast<std::int64_t>(wire::CLIENT_PACKET_LIMIT)},
           {"max_send_packet_bytes", static_cast<std::int64_t>(wire::SERVER_PACKET_LIMIT)},
           {"defer_admission_acceptance", true}});
  network_->admission_verified.connect([this](std::int64_t peer, const Dict& claims) {
    _on_admission_verified(PeerRef{PeerTransport::enet, peer}, claims);
  });
  network_->peer_session_disconnected.connect([this](std::int64_t peer, const Dict&) {
    table_.on_peer_disconnected(PeerRef{PeerTransport::enet, peer});
    _flush();
  });
  // An acknowledgement only updates the member's state baselines and queues no message, so there
  // is nothing to flush.
  network_->state_acknowledged.connect([this](std::int64_t peer, std::uint64_t packet_id) {
    table_.on_state_acknowledged(PeerRef{PeerTransport::enet, peer}, packet_id);
  });
  // An input normally waits in its runner's queue until a tick applies it, so this handler does
  // not flush either.
  network_->input_call_received.connect([this](std::int64_t peer, const wire::InputCall& input) {
    table_.on_input(PeerRef{PeerTransport::enet, peer}, input);
  });
  network_->reliable_event_received.connect([this](std::int64_t peer, const Dict& event) {
    table_.on_reliable_event(PeerRef{PeerTransport::enet, peer}, event);
    _flush();
  });
  network_->signed_request_completed.connect(
      [this](const std::string& path, bool ok, const Dict& payload) {
        _on_result_completed(path, ok, payload);
      });
}

Error FernhopServer::start() {
  if (started_) return Error::ok;
  _configure_network();
  // The configuration lets numbers above 65535 through on purpose: a setting of 70000 arrives here
  // unchanged and ends the start with invalid_parameter.
  if (config_.port < 1 || config_.port > 65535) {
    log_text(LogLevel::error, format_text("Fernhop dedicated server failed to start: %d",
                                          error_number(Error::invalid_parameter)));
    return Error::invalid_parameter;
  }
  const Error e = network_->start(config_.port, config_.bind_address);
  if (e != Error::ok) {
    log_text(LogLevel::error,
             format_text("Fernhop dedicated server failed to start: %d", error_number(e)));
    return e;
  }
  // Returns nothing to check: when the browser listener fails, gateway_ is left null and the start
  // goes on for native clients.
  _start_browser_listener();
  log_text(LogLevel::info, format_text("Fernhop dedicated server listening on UDP %d (%s).",
                                       config_.port, config_.server_id.c_str()));
  // Registered last, so a start that failed above leaves no tick callback behind and started_
  // stays false.
  tick_handle_ = loop_.add_tick_callback([this](double) { _tick(); });
  started_ = true;
  return Error::ok;
}

void FernhopServer::stop() {
  if (!started_) return;
  started_ = false;
  // The tick goes first, so that no _tick runs while the transports are being closed. The gateway
  // is destroyed, while network_ is only stopped and kept, so network() still has an object to
  // return.
  loop_.cancel(tick_handle_);
  tick_handle_ = 0;
  if (gateway_) gateway_->stop();
  gateway_.reset();
  if (network_) network_->stop();
}

// The two checks are independent, so one lobby can add to both totals. A lobby in its countdown
// counts as an abandoned race too.
void FernhopServer::log_shutdown(int signal_number) const {
  int racing = 0, pending = 0;
  for (const FernhopLobby* lobby : table_.all_lobbies()) {
    if (lobby->phase == LobbyPhase::racing || lobby->phase == LobbyPhase::countdown) {
      ++racing;
      log_info("FERNHOP_SERVER",
               {"race_abandoned", "lobby=" + lobby->lobby_id, "match=" + lobby->match_id});
    }
    if (lobby->result_pending()) {
      ++pending;
      // The match id comes from the stored result itself, not from the lobby's current match_id.
      log_error("FERNHOP_SERVER", {"result_undelivered", "lobby=" + lobby->lobby_id,
                                   "match=" + lobby->pending_result.get_string("match_id")});
    }
  }
  log_info("FERNHOP_SERVER", {"stopped", "signal=" + std::to_string(signal_number),
                              "races_abandoned=" + std::to_string(racing),
                              "results_undelivered=" + std::to_string(pending)});
}

// ---- Browser peers ---------------------------------------------------------------

void FernhopServer::_start_browser_listener() {
  web_admission_ = std::make_unique<VeltoServerAdmissionClient>(loop_);
  web_admission_->configure(Dict{{"api_base_url", config_.api_base_url},
                                 {"server_id", config_.server_id},
                                 {"server_auth_secret", config_.server_auth_secret}});
  web_admission_->admission_accepted.connect(
      [this](std::int64_t peer, const Dict& claims, std::uint64_t) {
        _on_web_admission_accepted(peer, claims);
      });
  web_admission_->admission_rejected.connect(
      [this](std::int64_t peer, const std::string& reason, std::uint64_t) {
        _on_web_admission_rejected(peer, reason);
      });

  gateway_ = std::make_unique<VeltoWebSocketGateway>(loop_);
  gateway_->configure(
      Dict{{"subprotocol", wire::WEB_SUBPROTOCOL},
           {"max_packet_bytes", static_cast<std::int64_t>(wire::CLIENT_PACKET_LIMIT)},
           {"max_send_packet_bytes", static_cast<std::int64_t>(wire::SERVER_PACKET_LIMIT)}});
  const Error e = gateway_->start(config_.websocket_port, config_.websocket_bind);
  // Clearing gateway_ is how the rest of the class learns that there are no browser clients:
  // browser_listener_running turns false and the null checks before each send skip the work. The
  // signals below are connected only after a successful start.
  if (e != Error::ok) {
    log_text(LogLevel::error,
             format_text("Fernhop browser listener failed on TCP %d (%d). Native races remain "
                         "available.",
                         config_.websocket_port, error_number(e)));
    gateway_.reset();
    return;
  }
  gateway_->peer_opened.connect([this](std::int64_t peer) { _on_web_peer_opened(peer); });
  gateway_->admission_requested.connect([this](std::int64_t peer, const Dict& payload) {
    _on_web_admission_requested(peer, payload);
  });
  // A connected browser may send packets before it is admitted. Looking it up in web_claims_ drops
  // them here, and the handlers for reliable events and pings apply the same test.
  gateway_->input_received.connect([this](std::int64_t peer, const Dict& packet) {
    if (web_claims_.count(peer)) table_.on_input(PeerRef{PeerTransport::websocket, peer}, packet);
  });
  gateway_->reliable_event_received.connect([this](std::int64_t peer, const Dict& event) {
    if (!web_claims_.count(peer)) return;
    table_.on_reliable_event(PeerRef{PeerTransport::websocket, peer}, event);
    _flush();
  });
  gateway_->ping_received.connect([this](std::int64_t peer, const Dict& payload) {
    if (web_claims_.count(peer)) gateway_->send_pong(peer, wire::pong_for(payload));
  });
  gateway_->peer_closed.connect([this](std::int64_t peer) { _on_web_peer_closed(peer); });
  log_info("FERNHOP_WEBSOCKET", {"listener_ready", "tcp=" + std::to_string(config_.websocket_port),
                                 "bind=" + config_.websocket_bind});
}

void FernhopServer::_on_web_peer_opened(std::int64_t peer_id) {
  if (draining()) return _refuse_web_peer(peer_id, wire::reason::server_draining);
  // This limits only the peers waiting for admission. Sessions already admitted are counted
  // separately and reach the table through AdmissionContext.
  if (static_cast<int>(web_pending_.size()) >= config_.capacity)
    return _refuse_web_peer(peer_id, wire::reason::server_capacity_reached);
  // The deadline covers both the wait for a request and the ticket check, since the entry stays
  // until the peer is accepted, refused or closed. Opened at 20000 ms, a peer is refused by the
  // first tick at or after 35000 ms.
  web_pending_[peer_id] = loop_.now_ms() + WEB_ADMISSION_TIMEOUT_MS;
}

void FernhopServer::_on_web_admission_requested(std::int64_t peer_id, const Dict& payload) {
  if (!gateway_ || !gateway_->has_peer(peer_id) || draining())
    return _refuse_web_peer(peer_id, wire::reason::server_draining);
  // A repeated request is ignored while a check is running or once the peer is admitted, so one
  // peer has at most one check in progress.
  if (web_claims_.count(peer_id) || web_verifying_.count(peer_id)) return;
  web_verifying_.insert(peer_id);
  // The choice is kept here because _on_admission_verified receives only the claims, not the
  // request. Erasing in the other case keeps an earlier request of the same peer from deciding.
  if (wire::AdmissionRequest::from_dict(payload).reads_compact_state)
    web_reads_compact_.insert(peer_id);
  else
    web_reads_compact_.erase(peer_id);
  const Error e = web_admission_->verify(peer_id, payload);
  // A refusal raised synchronously has already cleared the mark.
  if (e != Error::ok && web_verifying_.count(peer_id))
    _refuse_web_peer(peer_id, wire::reason::admission_request(error_number(e)));
}

void FernhopServer::_on_web_admission_accepted(std::int64_t peer_id, const Dict& claims) {
  web_verifying_.erase(peer_id);
  _on_admission_verified(PeerRef{PeerTransport::websocket, peer_id}, claims);
}

void FernhopServer::_on_web_admission_rejected(std::int64_t peer_id, const std::string& reason) {
  web_verifying_.erase(peer_id);
  _refuse_web_peer(peer_id, reason);
}

// Ends the admission attempt and can be called for a peer that is already gone: its marks are
// cleared and the refusal is logged, but nothing is sent. The same shortened reason goes to the
// log and to the client.
void FernhopServer::_refuse_web_peer(std::int64_t peer_id, std::string_view reason) {
  web_pending_.erase(peer_id);
  web_verifying_.erase(peer_id);
  const std::string cut = utf8_truncate(reason, wire::MAX_REASON_CHARS);
  log_info("FERNHOP_ADMISSION",
           {"refused", "peer=websocket:" + std::to_string(peer_id), "reason=" + cut});
  if (!gateway_ || !gateway_->has_peer(peer_id)) return;
  gateway_->send_admission_result(peer_id, wire::AdmissionResult::refused(cut).to_dict());
  // The peer stays connected for a moment after the refusal is sent. Everything is checked again
  // when the timer fires, because by then the gateway may have been stopped, the peer may have
  // left, or its number may belong to an admitted peer.
  loop_.call_after_ms(wire::REFUSAL_DROP_DELAY_MS, [this, peer_id] {
    if (gateway_ && gateway_->has_peer(peer_id) && !web_claims_.count(peer_id))
      gateway_->disconnect_peer(peer_id);
  });
}

void FernhopServer::_expire_web_admissions() {
  const std::int64_t now = loop_.now_ms();
  // Late peers are collected first because _refuse_web_peer erases from web_pending_, which would
  // invalidate the iterator of a loop over that map.
  std::vector<std::int64_t> late;
  for (const auto& [peer, deadline] : web_pending_)
    if (now >= deadline) late.push_back(peer);
  for (std::int64_t peer : late) _refuse_web_peer(peer, wire::reason::admission_timeout);
}

// Clears every trace of a browser peer, admitted or not. It also serves as the undo step when the
// acceptance message could not be sent.
void FernhopServer::_on_web_peer_closed(std::int64_t peer_id) {
  const PeerRef peer{PeerTransport::websocket, peer_id};
  web_pending_.erase(peer_id);
  web_verifying_.erase(peer_id);
  web_reads_compact_.erase(peer_id);
  auto claims = web_claims_.find(peer_id);
  if (claims != web_claims_.end()) {
    // Copied out before the erase, which destroys the claims it is read from.
    const std::string allocation = claims->second.get_string("allocation_id");
    web_claims_.erase(claims);
    _update_external_sessions();
    // The web service hears of the end of a session unless the peer was marked in
    // web_do_not_report_, as happens when a reconnect replaced it or it was dropped without
    // notice.
    if (!web_do_not_report_.count(peer_id) && !allocation.empty() && web_admission_)
      web_admission_->notify_disconnected(allocation);
  }
  // The mark is removed after its one use, so a later peer with the same number is reported
  // normally.
  web_do_not_report_.erase(peer_id);
  table_.on_peer_disconnected(peer);
  _flush();
}

// Tells the native host how many browser sessions exist. It must follow each change to
// web_claims_, since the number is that map's size.
void FernhopServer::_update_external_sessions() {
  if (network_) network_->set_external_session_count(static_cast<int>(web_claims_.size()));
}

// ---- Admission -----------------------------------------------------------------

void FernhopServer::_on_admission_verified(const PeerRef& peer, const Dict& claims) {
  const bool web = peer.transport == PeerTransport::websocket;
  auto refuse = [&](std::string_view reason) {
    if (web)
      _refuse_web_peer(peer.peer_id, reason);
    else
      network_->reject_admission(peer.peer_id, std::string(reason));
  };
  // Checked before the table sees the claims, so a ticket for another game or protocol version
  // never takes a seat.
  if (claims.get_string("game_key") != wire::GAME_KEY ||
      claims.get_string("protocol_version") != wire::PROTOCOL_VERSION)
    return refuse(wire::reason::game_or_protocol_mismatch);
  // A missing web_pending_ entry also covers a peer that timed out or was refused during the
  // check: it may still be connected for the drop delay, but a late acceptance must not seat it.
  if (web &&
      (!gateway_ || !gateway_->has_peer(peer.peer_id) || !web_pending_.count(peer.peer_id))) {
    // The browser went away while its ticket was checked: its session is over.
    const std::string allocation = claims.get_string("allocation_id");
    if (!allocation.empty() && web_admission_) web_admission_->notify_disconnected(allocation);
    return;
  }

  AdmissionContext ctx;
  ctx.draining = draining();
  ctx.capacity = config_.capacity;
  // Taken before the newcomer's claims are stored, so a browser peer is not in this number yet,
  // while an old browser session it is about to replace still is.
  ctx.admitted_sessions = admitted_sessions();
  ctx.reads_compact_state = web ? web_reads_compact_.count(peer.peer_id) > 0
                                : network_->reads_compact_state(peer.peer_id);
  const AdmissionDecision d = table_.admit(peer, claims, ctx);
  if (!d.accepted) {
    refuse(d.reason);
    // Sends whatever the table queued while deciding, even though the peer was refused.
    _flush();
    return;
  }
  if (d.replaced) {
    // The same account on a new connection: the old one goes without telling
    // the web service that the session ended.
    if (d.replaced->transport == PeerTransport::enet) {
      network_->disconnect_peer(d.replaced->peer_id,
                                std::string(wire::reason::session_replaced_by_reconnect), false);
    } else if (gateway_) {
      // Marked before the disconnect, so that _on_web_peer_closed finds the mark and does not
      // report the session as ended.
      web_do_not_report_.insert(d.replaced->peer_id);
      gateway_->disconnect_peer(d.replaced->peer_id);
    }
  }
  if (web) {
    web_pending_.erase(peer.peer_id);
    web_verifying_.erase(peer.peer_id);
    // Stored before the result is sent: if sending fails, _on_web_peer_closed needs the claims to
    // find the allocation, report its end and free the seat.
    web_claims_[peer.peer_id] = claims;
    _update_external_sessions();
    const bool sent = gateway_->send_admission_result(
        peer.peer_id, wire::AdmissionResult::accepted(claims.get_string("allocation_id"),
                                                      d.account_id, d.lobby_id, config_.server_id)
                          .to_dict());
    if (!sent) {
      _on_web_peer_closed(peer.peer_id);
      return;
    }
  } else {
    network_->accept_admission(peer.peer_id, claims);
    // A peer that left while its ticket was checked is not admitted: undo the
    // seat as the disconnection it is.
    if (!network_->is_admitted(peer.peer_id)) {
      table_.on_peer_disconnected(peer);
      _flush();
      return;
    }
  }
  // Reached only when the peer took its acceptance. What the table queues for the new member is
  // therefore flushed after the acceptance, and browser events would be dropped by _send without
  // the web_claims_ entry made above.
  table_.admitted(peer, d);
  _flush();
}

// ---- Results -------------------------------------------------------------------

void FernhopServer::_on_result_completed(const std::string& path, bool ok, const Dict& payload) {
  // The signal reports signed requests by path, so answers to anything but a result post are
  // ignored.
  if (path != RESULT_PATH) return;
  table_.on_result_answer(payload.get_string("lobby_id"), payload.get_string("match_id"), ok);
}

// ---- Tick and outbox -------------------------------------------------------------

void FernhopServer::_check_drain_file() {
  if (config_.drain_file.empty()) return;
  const std::int64_t now = loop_.now_ms();
  // The stored time starts at minus the interval, so the first check is not delayed: at 0 ms the
  // difference is 0 - (-500) = 500, which is not below 500.
  if (now - last_drain_check_ms_ < DRAIN_FILE_CHECK_MS) return;
  last_drain_check_ms_ = now;
  // The draining test keeps the drain from being started and logged again at each check while the
  // file remains.
  if (file_exists(config_.drain_file) && !draining()) {
    log_info("FERNHOP_SERVER", {"draining", "file=" + config_.drain_file});
    network_->begin_drain(false);
  }
}

// Late admissions and the drain file are handled before the table steps, so their effects are in
// place for this tick. The flush lies inside the timed section, so sending counts towards the
// measured tick.
void FernhopServer::_tick() {
  tick_timer_.begin(loop_.frame_count());
  ++ticks_run_;
  _expire_web_admissions();
  _check_drain_file();
  table_.tick();
  _flush();
  if (tick_timer_.end(table_.racing_sessions(), table_.racing_inputs_taken()))
    tick_timer_.log(admitted_sessions(), static_cast<int>(table_.lobby_count()));
}

void FernhopServer::_flush() {
  // Sending can call back into the table, as when a result post fails to start, so the outbox is
  // taken again until it stays empty.
  while (!table_.outbox_empty())
    for (const OutgoingMessage& m : table_.take_outbox()) _send(m);
}

void FernhopServer::_send(const OutgoingMessage& m) {
  const bool web = m.to.transport == PeerTransport::websocket;
  switch (m.kind) {
    case OutgoingMessage::Kind::event:
      if (web) {
        // A message can outlive its receiver: the peer may have closed after the table queued it,
        // and then it is discarded.
        if (gateway_ && web_claims_.count(m.to.peer_id))
          gateway_->send_reliable_event(m.to.peer_id, m.payload());
      } else {
        network_->send_reliable_event(m.to.peer_id, m.payload());
      }
      break;
    case OutgoingMessage::Kind::light_state:
    case OutgoingMessage::Kind::full_state: {
      // Written by the table for this peer's transport and encoding.
      const bool full = m.kind == OutgoingMessage::Kind::full_state;
      if (web) {
        if (gateway_ && web_claims_.count(m.to.peer_id))
          gateway_->send_encoded(m.to.peer_id, m.frame);
      } else {
        // A native client needs the matching remote call to tell a full state from a light one,
        // while the browser gateway takes the encoded frame alone.
        network_->send_prepared(
            m.to.peer_id, full ? wire::RemoteCall::client_snapshot : wire::RemoteCall::client_delta,
            m.frame);
      }
      break;
    }
    case OutgoingMessage::Kind::drop: {
      // The values are copied because the callback runs after this message is gone.
      const PeerRef peer = m.to;
      const std::string reason = m.reason;
      const std::string lobby_id = m.lobby_id;
      const bool notify = m.notify;
      loop_.call_after_ms(m.delay_ms, [this, peer, reason, lobby_id, notify] {
        // Not when the peer number now belongs to someone seated elsewhere.
        const auto now_in = table_.lobby_of(peer);
        // If peer 7 was to be dropped from lobby A and now sits in lobby B, it is left alone. If
        // it sits in no lobby, now_in is empty and the drop goes ahead.
        if (now_in && *now_in != lobby_id) return;
        _drop(peer, reason, notify);
      });
      break;
    }
    case OutgoingMessage::Kind::post_result: {
      // The lobby and match ids travel with the request because _on_result_completed needs both to
      // tell the table which result was answered.
      const Error e =
          network_->post_signed(std::string(RESULT_PATH), m.payload(),
                                Dict{{"lobby_id", m.lobby_id}, {"match_id", m.match_id}});
      log_info("FERNHOP_RESULT", {"posting", "lobby=" + m.lobby_id, "match=" + m.match_id});
      if (e != Error::ok) {
        log_text(LogLevel::error,
                 format_text("Fernhop result callback could not start: %d", error_number(e)));
        // A post that never started brings no completion to wait for, so the table is told of the
        // failure here.
        table_.on_result_answer(m.lobby_id, m.match_id, false, false);
      }
      break;
    }
  }
}

// With notify false, a native peer's flag goes straight to the host, while a browser peer is
// marked for _on_web_peer_closed to read. The reason reaches native peers only.
void FernhopServer::_drop(const PeerRef& peer, const std::string& reason, bool notify) {
  if (peer.transport == PeerTransport::enet) {
    if (network_) network_->disconnect_peer(peer.peer_id, reason, notify);
  } else if (gateway_ && gateway_->has_peer(peer.peer_id)) {
    if (!notify) web_do_not_report_.insert(peer.peer_id);
    gateway_->disconnect_peer(peer.peer_id);
  }
}

}  // namespace fernhop
