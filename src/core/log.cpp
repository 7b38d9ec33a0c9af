/*
 * Builds tagged log lines and sends every one through a single path that removes registered
 * secrets, flattens line breaks and hands the result to the installed sink, or to the standard
 * streams when there is none. The sink and the list of secrets are process-wide state, so a secret
 * has to be registered before the first line that might contain it. A capture swaps itself in as
 * the sink and puts the earlier one back when it ends.
 */
#include "core/log.h"

#include <algorithm>
#include <cstdio>

#include "core/text.h"

namespace fernhop {

namespace {

// A local static is built on first use, so logging also works during the static initialisation of
// other files.
LogSink& current_sink() {
  static LogSink sink;
  return sink;
}

std::vector<std::string>& secrets() {
  static std::vector<std::string> list;
  return list;
}

void write_standard(LogLevel level, std::string_view line) {
  std::FILE* stream = level == LogLevel::error ? stderr : stdout;
  std::fwrite(line.data(), 1, line.size(), stream);
  std::fputc('\n', stream);
  std::fflush(stream);
}

template <typename Fields>
std::string join_fields(std::string_view tag, const Fields& fields) {
  std::string line(tag);
  for (const auto& field : fields) {
    line.append(" | ");
    line.append(field);
  }
  return line;
}

void emit(LogLevel level, std::string_view line) {
  // Scrubbing comes before line breaks are replaced; otherwise a secret containing a newline would
  // no longer match its registered text.
  std::string clean = scrub_secrets(line);
  // One line per record: a stray newline in a field must not forge a line.
  std::replace(clean.begin(), clean.end(), '\n', ' ');
  std::replace(clean.begin(), clean.end(), '\r', ' ');
  if (const LogSink& sink = current_sink()) {
    sink(level, clean);
  } else {
    write_standard(level, clean);
  }
}

}  // namespace

LogSink set_log_sink(LogSink sink) {
  // The move leaves the stored function in an unspecified state, so the assignment after it is
  // needed even when the new sink is empty.
  LogSink previous = std::move(current_sink());
  current_sink() = std::move(sink);
  return previous;
}

std::string log_field(std::string_view name, std::string_view value) {
  std::string out(name);
  out.push_back('=');
  out.append(value);
  return out;
}

std::string log_field(std::string_view name, std::int64_t value) {
  return log_field(name, std::to_string(value));
}

std::string format_log_line(std::string_view tag, std::initializer_list<std::string_view> fields) {
  return join_fields(tag, fields);
}

std::string format_log_line(std::string_view tag, const std::vector<std::string>& fields) {
  return join_fields(tag, fields);
}

void log_text(LogLevel level, std::string_view line) { emit(level, line); }

void log_info(std::string_view tag, std::initializer_list<std::string_view> fields) {
  emit(LogLevel::info, join_fields(tag, fields));
}

void log_error(std::string_view tag, std::initializer_list<std::string_view> fields) {
  emit(LogLevel::error, join_fields(tag, fields));
}

std::string_view mask_secret(std::string_view secret) {
  return secret.empty() ? std::string_view() : REDACTED;
}

void register_log_secret(std::string_view secret) {
  if (secret.empty()) return;
  auto& list = secrets();
  if (std::find(list.begin(), list.end(), secret) != list.end()) return;
  list.emplace_back(secret);
  // Longest first, so a secret that contains another is removed whole.
  std::sort(list.begin(), list.end(),
            [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

void clear_log_secrets() { secrets().clear(); }

std::string scrub_secrets(std::string_view line) {
  std::string out(line);
  // Goes through the list longest first: with "abc" and "abcdef" registered, the text "abcdef"
  // becomes one "[redacted]" and not "[redacted]def".
  for (const auto& secret : secrets()) out = replace_all(out, secret, REDACTED);
  return out;
}

LogCapture::LogCapture() {
  // The sink holds `this`, so the capture must stay at its address while installed. The lines it
  // stores are already scrubbed.
  _previous = set_log_sink([this](LogLevel level, std::string_view line) {
    _records.push_back({level, std::string(line)});
  });
}

// Restores the sink saved at construction, so nested captures must end in reverse order of their
// creation.
LogCapture::~LogCapture() { set_log_sink(std::move(_previous)); }

std::vector<std::string> LogCapture::lines(LogLevel level) const {
  std::vector<std::string> out;
  for (const auto& r : _records)
    if (r.level == level) out.push_back(r.line);
  return out;
}

// Looks within one record at a time; text spread over two lines is not found.
bool LogCapture::contains(std::string_view text) const {
  for (const auto& r : _records)
    if (r.line.find(text) != std::string::npos) return true;
  return false;
}

}  // namespace fernhop
