// The server's plain log lines: a tag and fields joined by " | ", e.g.
//   FERNHOP_WEBSOCKET | listener_ready | tcp=9120 | bind=127.0.0.1
// Informational lines go to standard output, errors to standard error, one
// line each, flushed at once (a supervisor reads them live).
//
// A sink can be installed in place of the standard streams; LogCapture does
// that for the length of a scope so tests can read what was written.
//
// Secrets: `register_log_secret` names text that must never appear in a line.
// Every line is scrubbed of it before it reaches the sink, so a secret that
// slips into a field by mistake comes out as "[redacted]".
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace fernhop {

enum class LogLevel { info, error };

using LogSink = std::function<void(LogLevel level, std::string_view line)>;

// Installs a sink (an empty one restores the standard streams); returns the
// previous sink.
LogSink set_log_sink(LogSink sink);

// One "name=value" field of a log line.
std::string log_field(std::string_view name, std::string_view value);
std::string log_field(std::string_view name, std::int64_t value);

// "TAG | field | field"
std::string format_log_line(std::string_view tag, std::initializer_list<std::string_view> fields);
std::string format_log_line(std::string_view tag, const std::vector<std::string>& fields);

// A whole line as given (for the sentence-style lines of the server).
void log_text(LogLevel level, std::string_view line);
void log_info(std::string_view tag, std::initializer_list<std::string_view> fields);
void log_error(std::string_view tag, std::initializer_list<std::string_view> fields);

inline constexpr std::string_view REDACTED = "[redacted]";
// Text for a secret wherever one would be shown: "[redacted]" when it is set,
// "" when it is empty. Never reveals length or any character of it.
std::string_view mask_secret(std::string_view secret);
// Remembers text that no log line may contain. Empty text is ignored.
void register_log_secret(std::string_view secret);
void clear_log_secrets();
// The line with every registered secret replaced by "[redacted]".
std::string scrub_secrets(std::string_view line);

struct LogRecord {
  LogLevel level;
  std::string line;
};

// Collects every line written while it lives, instead of printing them.
class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  const std::vector<LogRecord>& records() const { return _records; }
  std::vector<std::string> lines(LogLevel level) const;
  bool contains(std::string_view text) const;
  void clear() { _records.clear(); }

 private:
  std::vector<LogRecord> _records;
  LogSink _previous;
};

}  // namespace fernhop
