/*
 * Finds the per-user data directory and does the program's file work on POSIX calls, turning errno
 * into a few Error codes. Paths are built by joining onto the data directory, and the writers
 * expect the parent directory to exist already, so the directory must be ensured first.
 * Interrupted calls are repeated through one helper. Atomic writes and renames also sync the
 * containing directory, because a rename survives a power loss only once its directory entry is on
 * disk.
 */
#include "core/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

namespace fernhop {

namespace {

// An unset variable and an empty one both come back as empty text, so callers treat them alike.
std::string env_text(const char* name) {
  const char* value = std::getenv(name);
  return value ? std::string(value) : std::string();
}

std::string home_directory() {
  std::string home = env_text("HOME");
  if (!home.empty()) return home;
  // No HOME (a service account, a bare container): ask the password database.
  if (const passwd* pw = getpwuid(getuid()); pw && pw->pw_dir) return pw->pw_dir;
  return {};
}

// Retries a system call interrupted by a signal.
template <typename Fn>
auto retry(Fn fn) {
  decltype(fn()) result;
  do {
    result = fn();
  } while (result < 0 && errno == EINTR);
  return result;
}

// A single write may take only part of the data, so the loop advances by what was accepted. A
// return of 0 counts as failure, or the loop could spin forever. Empty data succeeds without a
// call.
bool write_all(int fd, std::string_view data) {
  const char* p = data.data();
  std::size_t left = data.size();
  while (left > 0) {
    ssize_t n = retry([&] { return ::write(fd, p, left); });
    if (n <= 0) return false;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return true;
}

bool fsync_directory(const std::string& directory) {
  int fd = retry([&] { return ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); });
  if (fd < 0) return false;
  int rc = retry([&] { return ::fsync(fd); });
  // Some file systems cannot sync a directory at all; the rename itself has
  // already happened, so that is not worth failing over.
  bool ok = rc == 0 || errno == EINVAL || errno == EROFS;
  ::close(fd);
  return ok;
}

}  // namespace

// Tries the override, then XDG, then the home directory: with only HOME=/home/u set, the result is
// /home/u/.local/share/fernhop. The override is taken as it stands, without the added program
// folder. Empty means no base was found.
std::string data_directory() {
  std::string overridden = env_text(DATA_DIR_ENV);
  if (!overridden.empty()) return overridden;
  std::string xdg = env_text("XDG_DATA_HOME");
  // Relative values are to be ignored, by the XDG rules.
  if (!xdg.empty() && xdg[0] == '/') return path_join(xdg, "fernhop");
  std::string home = home_directory();
  if (home.empty()) return {};
  return path_join(home, ".local/share/fernhop");
}

Error ensure_data_directory() {
  std::string dir = data_directory();
  if (dir.empty()) return Error::not_configured;
  return make_directories(dir);
}

std::string data_path(std::string_view relative) { return path_join(data_directory(), relative); }

// Puts exactly one slash at the joint: "/data/" and "/x" give "/data/x", and "/" with "x" gives
// "/x". A leading slash in the name does not make it absolute.
std::string path_join(std::string_view directory, std::string_view name) {
  if (directory.empty()) return std::string(name);
  if (name.empty()) return std::string(directory);
  std::string out(directory);
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  if (out != "/") out.push_back('/');
  out.append(name);
  return out;
}

// Works on the text alone: "/a/b/" gives "/a", "/a" gives "/", and a bare "a" gives "." so that
// the result can always be opened as a directory.
std::string parent_directory(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return ".";
  if (slash == 0) return "/";
  return std::string(path.substr(0, slash));
}

// stat follows links, so a link to a regular file counts as a file. Any stat failure, including a
// refused permission, reads as missing.
FileKind file_kind(std::string_view path) {
  struct stat st {};
  if (path.empty() || ::stat(std::string(path).c_str(), &st) != 0) return FileKind::missing;
  if (S_ISREG(st.st_mode)) return FileKind::file;
  if (S_ISDIR(st.st_mode)) return FileKind::directory;
  return FileKind::other;
}

bool file_exists(std::string_view path) { return file_kind(path) == FileKind::file; }
bool directory_exists(std::string_view path) { return file_kind(path) == FileKind::directory; }

std::int64_t file_size(std::string_view path) {
  struct stat st {};
  if (path.empty() || ::stat(std::string(path).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
    return -1;
  return static_cast<std::int64_t>(st.st_size);
}

// The output is assigned only after the whole file is read, so it is empty on every error. A file
// that does not exist gives unavailable; other failures, and going over the limit, give
// invalid_data.
Error read_file(std::string_view path, std::string& out, std::size_t max_bytes) {
  out.clear();
  if (path.empty()) return Error::invalid_parameter;
  const std::string p(path);
  int fd = retry([&] { return ::open(p.c_str(), O_RDONLY | O_CLOEXEC); });
  if (fd < 0) return errno == ENOENT ? Error::unavailable : Error::invalid_data;
  struct stat st {};
  // Checks the open descriptor rather than the path, so the file examined is the one read even if
  // the name is replaced meanwhile.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error::invalid_data;
  }
  std::string data;
  // The reported size only guides the reservation, capped just past the limit so that an oversized
  // file does not claim its full size in memory before being refused.
  if (st.st_size > 0)
    data.reserve(std::min<std::size_t>(static_cast<std::size_t>(st.st_size),
                                       max_bytes == NO_SIZE_LIMIT ? max_bytes : max_bytes + 1));
  char buffer[65536];
  while (true) {
    ssize_t n = retry([&] { return ::read(fd, buffer, sizeof(buffer)); });
    if (n < 0) {
      ::close(fd);
      return Error::invalid_data;
    }
    if (n == 0) break;
    data.append(buffer, static_cast<std::size_t>(n));
    // The size may change while we read; the limit holds for what was read.
    if (data.size() > max_bytes) {
      ::close(fd);
      return Error::invalid_data;
    }
  }
  ::close(fd);
  out = std::move(data);
  return Error::ok;
}

// Writes and syncs a temporary file beside the target, then renames it over the target, so readers
// see the old content or the new, never a mixture. The data must be synced before the rename, or a
// crash could leave the new name on incomplete content. An empty suffix is refused because the
// temporary file would be the target itself.
Error write_file_atomic(std::string_view path, std::string_view data,
                        std::string_view temp_suffix) {
  if (path.empty() || temp_suffix.empty()) return Error::invalid_parameter;
  const std::string target(path);
  const std::string temp = target + std::string(temp_suffix);
  // O_NOFOLLOW: a link left at the temporary name must not redirect the write.
  int fd = retry([&] {
    return ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  });
  if (fd < 0) return Error::unavailable;  // nothing made, nothing to clean up
  bool ok = write_all(fd, data) && retry([&] { return ::fsync(fd); }) == 0;
  // close comes first in the expression so that it runs even after a failed write; it can also
  // report a late write error.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(temp.c_str());
    return Error::unavailable;
  }
  if (retry([&] { return ::rename(temp.c_str(), target.c_str()); }) != 0) {
    ::unlink(temp.c_str());
    return Error::unavailable;
  }
  // The new content is already in place here; this failure says only that the rename may not
  // outlast a crash.
  if (!fsync_directory(parent_directory(target))) return Error::unavailable;
  return Error::ok;
}

// Truncates the target in place and does not sync, so a failure midway can leave it empty or
// partial. Content that must survive belongs in the atomic version.
Error write_file(std::string_view path, std::string_view data) {
  if (path.empty()) return Error::invalid_parameter;
  const std::string p(path);
  int fd = retry([&] { return ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600); });
  if (fd < 0) return Error::unavailable;
  bool ok = write_all(fd, data);
  ok = (::close(fd) == 0) && ok;
  return ok ? Error::ok : Error::unavailable;
}

// A path that is already gone counts as success, so removal can be repeated.
Error remove_file(std::string_view path) {
  if (path.empty()) return Error::invalid_parameter;
  const std::string p(path);
  if (::unlink(p.c_str()) == 0 || errno == ENOENT) return Error::ok;
  // These are the codes unlink gives for a directory. rmdir removes only an empty one, so a
  // directory with entries ends as unavailable.
  if (errno == EISDIR || errno == EPERM) {
    if (::rmdir(p.c_str()) == 0 || errno == ENOENT) return Error::ok;
  }
  return Error::unavailable;
}

Error rename_file(std::string_view from, std::string_view to) {
  if (from.empty() || to.empty()) return Error::invalid_parameter;
  const std::string a(from), b(to);
  if (retry([&] { return ::rename(a.c_str(), b.c_str()); }) != 0) return Error::unavailable;
  const std::string dir_a = parent_directory(a), dir_b = parent_directory(b);
  bool ok = fsync_directory(dir_b);
  // A move between directories changes both, so both are synced; the second sync runs even if the
  // first failed.
  if (dir_a != dir_b) ok = fsync_directory(dir_a) && ok;
  return ok ? Error::ok : Error::unavailable;
}

Error make_directories(std::string_view path) {
  if (path.empty()) return Error::invalid_parameter;
  std::string p(path);
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (directory_exists(p)) return Error::ok;
  // Walk the components; every missing one is made private to the user.
  for (std::size_t i = 1; i <= p.size(); ++i) {
    // Acts only at the end of a component: "/a/b" makes "/a" at i = 2 and "/a/b" at i = 4.
    // Starting from 1 skips the root slash.
    if (i != p.size() && p[i] != '/') continue;
    std::string part = p.substr(0, i);
    if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) return Error::unavailable;
  }
  // EEXIST was accepted above even for a plain file, so the final check confirms that a directory
  // really stands there.
  return directory_exists(p) ? Error::ok : Error::unavailable;
}

Error list_directory(std::string_view path, std::vector<DirectoryEntry>& out) {
  out.clear();
  if (path.empty()) return Error::invalid_parameter;
  const std::string p(path);
  DIR* dir = ::opendir(p.c_str());
  if (!dir) return Error::unavailable;
  std::vector<DirectoryEntry> entries;
  while (dirent* e = ::readdir(dir)) {
    std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    DirectoryEntry entry;
    entry.name = std::string(name);
    // The kind is looked up through links, so a dangling link is still listed, but as missing.
    entry.kind = file_kind(path_join(p, name));
    entries.push_back(std::move(entry));
  }
  ::closedir(dir);
  // readdir gives no fixed order; sorting by name bytes makes the listing repeatable.
  std::sort(entries.begin(), entries.end(),
            [](const DirectoryEntry& x, const DirectoryEntry& y) { return x.name < y.name; });
  out = std::move(entries);
  return Error::ok;
}

}  // namespace fernhop
