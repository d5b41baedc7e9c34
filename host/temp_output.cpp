#include "host/temp_output.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

namespace korvo::host {

namespace {

// The temporary file being written, removed when SIGINT or SIGTERM ends the
// program before it is renamed into place.
char g_tempPath[4096];
volatile std::sig_atomic_t g_tempPending = 0;

void RemoveTempAndDie(int signal) {
  if (g_tempPending) ::unlink(g_tempPath);
  ::signal(signal, SIG_DFL);
  ::raise(signal);
}

// Installs the handler once, for the signals that are not ignored.
void InstallTempCleanup() {
  static bool installed = false;
  if (installed) return;
  installed = true;
  for (const int signal : {SIGINT, SIGTERM}) {
    struct sigaction old {};
    if (::sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveTempAndDie;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, nullptr);
  }
}

// Blocks SIGINT and SIGTERM while the pending temporary changes.
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t held;
    sigemptyset(&held);
    sigaddset(&held, SIGINT);
    sigaddset(&held, SIGTERM);
    ::sigprocmask(SIG_BLOCK, &held, &previous_);
  }
  ~SignalsHeld() { ::sigprocmask(SIG_SETMASK, &previous_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t previous_;
};


}  // namespace

int CreatePendingTemporary(const std::string& path, std::string* temporaryPath, std::string* error) {
  const std::string temp = path + ".tmp-XXXXXX";
  if (temp.size() >= sizeof g_tempPath) {
    *error = "cannot write " + path + ": the name is too long";
    return -1;
  }
  InstallTempCleanup();
  int fd = -1;
  {
    SignalsHeld held;
    std::memcpy(g_tempPath, temp.c_str(), temp.size() + 1);
    fd = ::mkostemp(g_tempPath, O_CLOEXEC);
    g_tempPending = fd >= 0 ? 1 : 0;
  }
  if (fd < 0) {
    *error = "cannot write " + path + ": " + std::strerror(errno);
    return -1;
  }
  *temporaryPath = g_tempPath;
  // mkstemp makes the file 0600; the output should look like any other file
  // the user writes.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
  return fd;
}

void ForgetPendingTemporary() {
  SignalsHeld held;
  g_tempPending = 0;
}

}  // namespace korvo::host
