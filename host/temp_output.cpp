#include "host/temp_output.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <random>
#include <string>

#include "host/file_node.h"
#include "host/message_text.h"
#include "host/pending_temporary.h"

namespace korvo::host {

namespace {

constexpr char kRandomPart[] = "XXXXXX";

// The name of the temporary beside `path` with its random part still
// kRandomPart: "NAME.tmp-XXXXXX", NAME cut short where the whole would pass
// the folder's limit on a name or the system's on a path, so that an output
// name that fits has a temporary that fits. Empty when not even the random
// part fits.
std::string TemporaryPattern(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  long nameMax = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
  if (nameMax <= 0) nameMax = NAME_MAX;
  constexpr size_t kPathRoom = PATH_MAX - 1;
  if (folder.size() >= kPathRoom) return {};
  const size_t room = std::min(static_cast<size_t>(nameMax), kPathRoom - folder.size());
  const std::string suffix = room >= 11 ? std::string(".tmp-") + kRandomPart : kRandomPart;
  if (room < suffix.size()) return {};
  size_t keep = std::min(name.size(), room - suffix.size());
  // Never half a UTF-8 character.
  while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
    --keep;
  return folder + name.substr(0, keep) + suffix;
}

// Whether the file `fd` could be given to owner `owner` and group `group`
// (-1: each left as it is).
bool GiveTheFile(int fd, uid_t owner, gid_t group) { return ::fchown(fd, owner, group) == 0; }

// The process's file mode creation mask, read without changing it: a
// change, even for a moment, would be every thread's, and a file a
// plug-in's thread makes then would get the wrong mode. The system says it
// in /proc/self/status ("Umask:\t0022", since Linux 4.7); false where it
// does not.
bool CurrentUmask(mode_t* mask) {
  const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  std::string status;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    status.append(chunk, static_cast<size_t>(n));
  }
  ::close(fd);
  static constexpr char kField[] = "\nUmask:";
  const size_t at = status.find(kField);
  if (at == std::string::npos) return false;
  *mask = static_cast<mode_t>(std::strtoul(status.c_str() + at + sizeof kField - 1, nullptr, 8));
  return true;
}

}  // namespace

std::optional<Failure> ResolveOutputPath(const std::string& path, std::string* file) {
  std::string current = path;
  // As many links as the system follows in one path.
  constexpr int kMaxLinks = 40;
  for (int links = 0;; ++links) {
    struct stat st {};
    if (::lstat(current.c_str(), &st) != 0) {
      // Nothing there: a new file (a missing folder fails when the
      // temporary is made).
      if (errno == ENOENT) break;
      return CannotWrite(path, errno);
    }
    if (S_ISREG(st.st_mode)) break;
    if (!S_ISLNK(st.st_mode))
      return CannotWrite(
          path, (current == path ? "it" : "it leads to " + Shown(current) + ", which") + " is a " +
                    NodeKindName(st.st_mode) + ", not a file");
    if (links == kMaxLinks) return CannotWrite(path, "its symbolic links loop");
    char target[PATH_MAX];
    const ssize_t n = ::readlink(current.c_str(), target, sizeof target);
    if (n <= 0 || static_cast<size_t>(n) >= sizeof target)
      return CannotWrite(path, "unreadable symbolic link " + Shown(current));
    if (target[0] == '/') {
      current.assign(target, static_cast<size_t>(n));
    } else {
      const size_t slash = current.rfind('/');
      current = (slash == std::string::npos ? std::string() : current.substr(0, slash + 1)) +
                std::string(target, static_cast<size_t>(n));
    }
  }
  *file = current;
  return std::nullopt;
}

int PendingOutput::Create(const std::string& path, Failure* failure) {
  const std::string pattern = TemporaryPattern(path);
  if (pattern.empty()) {
    *failure = CannotWrite(path, "the name is too long");
    return -1;
  }
  // Made before the temporary, so that nothing throws while it is pending
  // and not yet this object's to remove.
  path_ = path;
  temporary_ = pattern;
  struct stat replaced {};
  const bool replaces = ::stat(path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
  // A random part no file beside it has, as mkstemp chooses one.
  static constexpr char kLetters[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device source;
  std::uniform_int_distribution<size_t> letter(0, sizeof kLetters - 2);
  const size_t random = temporary_.size() - (sizeof kRandomPart - 1);
  int fd = -1, error = EEXIST;
  for (int attempt = 0; attempt < 100 && fd < 0 && error == EEXIST; ++attempt) {
    for (size_t i = random; i < temporary_.size(); ++i) temporary_[i] = kLetters[letter(source)];
    fd = CreatePendingTemporary(temporary_, &error);
  }
  if (fd < 0) {
    *failure = CannotWrite(path, error);
    return -1;
  }
  pending_ = true;
  if (replaces) {
    // The picture replaces the file, not its settings. The owner goes first,
    // as a change of owner may clear mode bits; where the system refuses it
    // (another user's file), the new file is the host's own, in the old
    // file's group where the user may give that, else in the user's.
    if (!GiveTheFile(fd, replaced.st_uid, replaced.st_gid))
      GiveTheFile(fd, static_cast<uid_t>(-1), replaced.st_gid);
    ::fchmod(fd, replaced.st_mode & 0777);
  } else if (mode_t mask = 0; CurrentUmask(&mask)) {
    // Made 0600; a new output should look like any other file the user
    // writes. Where the mask cannot be read, it stays so.
    ::fchmod(fd, 0666 & ~mask);
  }
  return fd;
}

std::optional<Failure> PendingOutput::CommitWhenTheHostEnds() {
  if (!pending_) return std::nullopt;
  if (auto f = RenamePendingTemporaryAtTheEnd(path_)) return f;
  pending_ = false;
  return std::nullopt;
}

PendingOutput::~PendingOutput() {
  if (pending_) RemovePendingTemporary();
}

}  // namespace korvo::host
