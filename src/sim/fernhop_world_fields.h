// The one description of the records the world sends: which fields, in which
// order, how each is rounded on the way out and what it reads as when a
// received record lacks it or holds nonsense.
//
// Every writer (the dictionary form, the direct JSON and MessagePack
// writers), the typed snapshot rows and the typed readers expand these lists,
// so a field added here appears in all of them, and a field named here that
// the typed struct lacks fails the build.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>

#include "core/value.h"
#include "sim/fernhop_world.h"
#include "sim/fernhop_world_text.h"

namespace fernhop::sim_fields {

// ---- How a field goes on the wire ----------------------------------------------

struct Plain {};        // as it is
struct Hundredths {};   // a real rounded to 0.01 (positions, speeds)
struct Thousandths {};  // a real rounded to 0.001
struct Floored {};      // a real sent as its whole part toward minus infinity
struct Look {};         // a dictionary copied as it is (the runner's skin)
struct Bonuses {};      // the runner's three bonus fractions

// The value a field holds once sent: what a receiver reads back, and what a
// typed snapshot row keeps. Rounding twice gives the same value, so a row can
// be written again unchanged.
template <typename T>
const T& as_sent(Plain, const T& value) {
  return value;
}
inline double as_sent(Hundredths, double value) { return sim_text::r2(value); }
inline double as_sent(Thousandths, double value) { return sim_text::round_to(value, 1000.0); }
inline double as_sent(Floored, double value) {
  return static_cast<double>(sim_text::floor_int(value));
}
inline const Dict& as_sent(Look, const Dict& value) { return value; }
inline const RunnerBonuses& as_sent(Bonuses, const RunnerBonuses& value) { return value; }

// ---- Reading numbers from outside --------------------------------------------

// Numbers past these no race reaches; one from the wire reads as missing, as
// does a NaN or an infinity, which would otherwise stick in the motion and the
// camera for the rest of the race.
inline constexpr double WIRE_REAL_LIMIT = 1e12;
inline constexpr std::int64_t WIRE_WHOLE_LIMIT = 1'000'000'000'000'000;  // 1e15

inline double read_real(const Dict& record, std::string_view key, double fallback) {
  const double v = record.get_double(key, fallback);
  return std::isfinite(v) && std::fabs(v) <= WIRE_REAL_LIMIT ? v : fallback;
}

template <typename Int>
Int read_whole(const Dict& record, std::string_view key, Int fallback) {
  const std::int64_t v = record.get_int(key, fallback);
  const std::int64_t low =
      std::max<std::int64_t>(-WIRE_WHOLE_LIMIT, std::numeric_limits<Int>::min());
  const std::int64_t high =
      std::min<std::int64_t>(WIRE_WHOLE_LIMIT, std::numeric_limits<Int>::max());
  return v >= low && v <= high ? static_cast<Int>(v) : fallback;
}

// Reads one field into its typed member, with the field's default.
template <typename Form, typename Default>
void read_field(Form, const Dict& record, std::string_view key, Default fallback, bool& out) {
  out = record.get_bool(key, static_cast<bool>(fallback));
}
template <typename Form, typename Default>
void read_field(Form, const Dict& record, std::string_view key, Default fallback, int& out) {
  out = read_whole<int>(record, key, static_cast<int>(fallback));
}
template <typename Form, typename Default>
void read_field(Form, const Dict& record, std::string_view key, Default fallback,
                std::int64_t& out) {
  out = read_whole<std::int64_t>(record, key, static_cast<std::int64_t>(fallback));
}
template <typename Form, typename Default>
void read_field(Form, const Dict& record, std::string_view key, Default fallback, double& out) {
  out = read_real(record, key, static_cast<double>(fallback));
}
template <typename Form, typename Default>
void read_field(Form, const Dict& record, std::string_view key, Default fallback,
                std::string& out) {
  out = record.get_string(key, fallback);
}
template <typename Default>
void read_field(Look, const Dict& record, std::string_view key, Default, Dict& out) {
  out = record.get_dict(key);
}
template <typename Default>
void read_field(Bonuses, const Dict& record, std::string_view key, Default, RunnerBonuses& out) {
  out = RunnerBonuses::from_dict(record.get_dict(key));
}

// ---- Writing one field through an encoder --------------------------------------
//
// An encoder offers begin_map(n) / end_map(), begin_array(n) / end_array(),
// item() before each array element, key(k), and the scalars integer, real,
// boolean, text and null, plus value(v) for a whole dictionary value.

template <typename E>
void write_value(E& e, const Value& v);

// A dictionary written in place. A key that is not a plain name leaves the
// whole dictionary to the encoder's own writer of a value.
template <typename E>
void write_dict(E& e, const Dict& d) {
  if constexpr (requires { e.dict(d); }) {
    e.dict(d);
  } else {
    for (const auto& [k, item] : d) {
      if (!sim_text::plain_text(k)) {
        e.value(Value(d));
        return;
      }
    }
    e.begin_map(d.size());
    for (const auto& [k, item] : d) {
      e.key(k);
      write_value(e, item);
    }
    e.end_map();
  }
}

template <typename E>
void write_value(E& e, const Value& v) {
  switch (v.type()) {
    case Value::Type::Null: e.null(); break;
    case Value::Type::Bool: e.boolean(v.as_bool()); break;
    case Value::Type::Int: e.integer(v.as_int()); break;
    case Value::Type::Double: e.real(v.as_double()); break;
    case Value::Type::String: e.text(v.string_ref()); break;
    case Value::Type::Array: {
      const Array& a = v.as_array();
      e.begin_array(a.size());
      for (const Value& item : a) {
        e.item();
        write_value(e, item);
      }
      e.end_array();
      break;
    }
    case Value::Type::Dict: write_dict(e, v.as_dict()); break;
  }
}

template <typename E>
void write_field(E& e, Plain, bool v) {
  e.boolean(v);
}
template <typename E>
void write_field(E& e, Plain, int v) {
  e.integer(v);
}
template <typename E>
void write_field(E& e, Plain, std::int64_t v) {
  e.integer(v);
}
template <typename E>
void write_field(E& e, Plain, double v) {
  e.real(v);
}
template <typename E>
void write_field(E& e, Plain, const std::string& v) {
  e.text(v);
}
template <typename E>
void write_field(E& e, Hundredths form, double v) {
  e.real(as_sent(form, v));
}
template <typename E>
void write_field(E& e, Thousandths form, double v) {
  e.real(as_sent(form, v));
}
template <typename E>
void write_field(E& e, Floored, double v) {
  e.integer(sim_text::floor_int(v));
}
template <typename E>
void write_field(E& e, Look, const Dict& v) {
  write_dict(e, v);
}
template <typename E>
void write_field(E& e, Bonuses, const RunnerBonuses& b) {
  e.begin_map(3);
  e.key("jump"), e.real(b.jump);
  e.key("collection"), e.real(b.collection);
  e.key("xp"), e.real(b.xp);
  e.end_map();
}

// ---- The public runner record ---------------------------------------------------
//
// FIELD(member, form, default): the key is the member's name. The default is
// what a received record lacking the field reads as; the motion fields read
// as the motion rules say ("y" 566.0, counters 0, flags false). The fields
// "hazard_contacts", "last_input_sequence" and "last_client_tick" stay with
// the world and are never sent.
#define FERNHOP_PUBLIC_RUNNER_FIELDS(FIELD)               \
  FIELD(account_id, Plain, 0)                             \
  FIELD(display_name, Plain, "Runner")                    \
  FIELD(role, Plain, "player")                            \
  FIELD(skin, Look, 0)                                    \
  FIELD(bonuses, Bonuses, 0)                              \
  FIELD(hearts, Plain, 1)                                 \
  FIELD(max_hearts, Plain, 1)                             \
  FIELD(hits, Plain, 0)                                   \
  FIELD(fall_gap_id, Plain, "")                           \
  FIELD(checkpoints, Plain, 0)                            \
  FIELD(course_completed, Plain, false)                   \
  FIELD(xp_earned, Plain, 0)                              \
  FIELD(finish_bonus, Plain, 0)                           \
  FIELD(y, Hundredths, 566.0)                             \
  FIELD(vy, Hundredths, 0.0)                              \
  FIELD(grounded, Plain, false)                           \
  FIELD(jump_held, Plain, false)                          \
  FIELD(jump_hold_ticks, Plain, 0)                        \
  FIELD(jump_buffer_ticks, Plain, 0)                      \
  FIELD(coyote_ticks, Plain, 0)                           \
  FIELD(jump_serial, Plain, 0)                            \
  FIELD(boost_ticks, Plain, 0)                            \
  FIELD(boost_serial, Plain, 0)                           \
  FIELD(max_altitude, Hundredths, 0.0)                    \
  FIELD(support_y, Hundredths, FernhopWorld::GROUND_Y)    \
  FIELD(fall_start_y, Hundredths, FernhopWorld::GROUND_Y) \
  FIELD(invulnerable_until_tick, Plain, 0)                \
  FIELD(alive, Plain, true)                               \
  FIELD(finished, Plain, false)                           \
  FIELD(connected, Plain, true)                           \
  FIELD(score, Floored, 0.0)                              \
  FIELD(distance, Plain, 0)                               \
  FIELD(scene, Plain, "meadow")                           \
  FIELD(carrots, Plain, 0)                                \
  FIELD(golden_carrots, Plain, 0)                         \
  FIELD(pickup_score, Plain, 0)                           \
  FIELD(lives_collected, Plain, 0)                        \
  FIELD(deaths, Plain, 0)                                 \
  FIELD(last_crash_reason, Plain, "")                     \
  FIELD(last_crash_tick, Plain, -1)                       \
  FIELD(last_crash_obstacle_id, Plain, "")                \
  FIELD(finished_tick, Plain, 0)                          \
  FIELD(reconnects, Plain, 0)                             \
  FIELD(reconciliations, Plain, 0)                        \
  FIELD(average_ping_ms, Plain, 0)                        \
  FIELD(jitter_ms, Plain, 0)                              \
  FIELD(packet_loss_percent, Plain, 0.0)                  \
  FIELD(max_prediction_error, Plain, 0.0)

// ---- The snapshot's own fields --------------------------------------------------
//
// The snapshot's keys come in this order: the opening fields, "markers", the
// team fields, "players", "obstacles", "carrots", "life_items", the
// acknowledgement, "authoritative_player", then the closing fields. The
// members are FernhopSnapshot's.
#define FERNHOP_SNAPSHOT_OPENING_FIELDS(FIELD)           \
  FIELD(tick, Plain, 0)                                  \
  FIELD(server_time_ms, Plain, 0)                        \
  FIELD(world_distance, Hundredths, 0.0)                 \
  FIELD(speed, Hundredths, 243.0)                        \
  FIELD(difficulty, Thousandths, 0.0)                    \
  FIELD(scene, Plain, "meadow")                          \
  FIELD(course_mode, Plain, "endless")                   \
  FIELD(map_id, Plain, "meadow")                         \
  FIELD(map_name, Plain, "")                             \
  FIELD(difficulty_id, Plain, "standard")                \
  FIELD(difficulty_name, Plain, "")                      \
  FIELD(course_length, Plain, 0.0)                       \
  FIELD(max_altitude, Plain, FernhopWorld::MAX_ALTITUDE) \
  FIELD(course_progress, Plain, 0.0)                     \
  FIELD(segment_name, Plain, "")                         \
  FIELD(checkpoint_index, Plain, 0)
#define FERNHOP_SNAPSHOT_TEAM_FIELDS(FIELD) \
  FIELD(mode, Plain, "classic_race")        \
  FIELD(shared_lives, Plain, 0)             \
  FIELD(team_score, Plain, 0)
#define FERNHOP_SNAPSHOT_ACK_FIELDS(FIELD) FIELD(ack_input_sequence, Plain, -1)
#define FERNHOP_SNAPSHOT_CLOSING_FIELDS(FIELD) \
  FIELD(full_snapshot, Plain, false)           \
  FIELD(race_finished, Plain, false)

#define FERNHOP_COUNT_FIELD(member, form, fallback) +1
// "markers", "players", "obstacles", "carrots", "life_items",
// "authoritative_player".
inline constexpr std::size_t SNAPSHOT_LIST_KEYS = 6;
inline constexpr std::size_t PUBLIC_RUNNER_KEYS =
    0 FERNHOP_PUBLIC_RUNNER_FIELDS(FERNHOP_COUNT_FIELD);
inline constexpr std::size_t SNAPSHOT_KEYS =
    0 FERNHOP_SNAPSHOT_OPENING_FIELDS(FERNHOP_COUNT_FIELD)
        FERNHOP_SNAPSHOT_TEAM_FIELDS(FERNHOP_COUNT_FIELD)
            FERNHOP_SNAPSHOT_ACK_FIELDS(FERNHOP_COUNT_FIELD)
                FERNHOP_SNAPSHOT_CLOSING_FIELDS(FERNHOP_COUNT_FIELD) +
    SNAPSHOT_LIST_KEYS;

// The snapshot's keys in the order sent.
#define FERNHOP_FIELD_NAME(member, form, fallback) #member,
inline constexpr std::array<std::string_view, SNAPSHOT_KEYS> SNAPSHOT_KEY_NAMES = {
    FERNHOP_SNAPSHOT_OPENING_FIELDS(FERNHOP_FIELD_NAME) "markers",
    FERNHOP_SNAPSHOT_TEAM_FIELDS(FERNHOP_FIELD_NAME) "players",
    "obstacles",
    "carrots",
    "life_items",
    FERNHOP_SNAPSHOT_ACK_FIELDS(FERNHOP_FIELD_NAME) "authoritative_player",
    FERNHOP_SNAPSHOT_CLOSING_FIELDS(FERNHOP_FIELD_NAME)};
#undef FERNHOP_FIELD_NAME

}  // namespace fernhop::sim_fields
