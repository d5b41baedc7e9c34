// The host's output file is written to a temporary file beside it and renamed
// into place at the end. While it is written, any signal that would end the
// program removes the temporary first, so no run leaves one behind. A plug-in
// that ends the process before the host has finished (in the middle of a
// call, or from a thread it left running) does not pass for a finished run
// either; nor does one that ends it afterwards change how the run ends.
#pragma once

#include <optional>
#include <string>

#include "host/failure.h"

namespace korvo::host {

// The file an output named `path` goes to: `path` itself when nothing is
// there or a regular file is, else the file its symbolic links lead to (the
// link stays a link). False with a one-line reason when that is a folder, a
// FIFO, a socket or a device, which a picture must not replace, or when the
// links loop.
bool ResolveOutputPath(const std::string& path, std::string* file, std::string* error);

// The temporary file an output is written to, made beside it and renamed
// into place by Commit, or as the process ends (CommitWhenTheHostEnds).
// Until then a signal that ends the program, or a plug-in that ends the
// process, removes it; so does this object when it goes away uncommitted.
// One temporary is pending at a time.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Makes the temporary beside `path`, whose name fits wherever `path`
  // itself fits. It takes the permissions of the file it is to replace, and
  // its owner and group where the system lets the host give them (a new
  // file gets ordinary permissions). The descriptor, which the caller
  // closes; -1 with `failure` set.
  int Create(const std::string& path, Failure* failure);
  const std::string& TemporaryPath() const { return temporary_; }
  // Renames the temporary onto the path it was made for; on failure it is
  // removed.
  std::optional<Failure> Commit();
  // Leaves the temporary to be renamed as the very last step of the process,
  // once the host's work is finished with exit code 0 and the plug-in's
  // own ending (its static objects' destructors) has run; any other ending
  // removes it. This object lets go of it.
  void CommitWhenTheHostEnds();

 private:
  void Discard();

  std::string path_, temporary_;
  bool pending_ = false;
};

// Marks a call into the plug-in (`what`, a literal such as "render") for its
// lifetime. Should the plug-in end the process meanwhile (exit, quick_exit;
// once InstallHostEnding has run), the host removes any pending temporary, says "plug-in ended the process
// during `what`" and exits 1 instead of ending as if all went well. The same
// holds once the call has returned, for as long as the host has work of its
// own left (a thread the plug-in left running): "plug-in ended the process
// after `what`", naming the last call that returned.
class PluginCallScope {
 public:
  explicit PluginCallScope(const char* what);
  ~PluginCallScope();
  PluginCallScope(const PluginCallScope&) = delete;
  PluginCallScope& operator=(const PluginCallScope&) = delete;

 private:
  const char* what_;
  const char* previous_;
};

// Makes the process end as the host decides, whatever the plug-ins do: from
// here on an exit or quick_exit, the host's own included, ends with the
// host's exit code once its work is finished, or with 1 and the message
// above before that. Called once before any plug-in is loaded, so that the
// plug-in's own ending (static destructors, its exit handlers) comes first.
void InstallHostEnding();

// The host's own work is done, with exit code `code`: as the process ends,
// the output left by CommitWhenTheHostEnds is renamed into place when `code`
// is 0 (should that fail, the process ends with 2 and says why), removed
// otherwise, and the process ends with that code. A plug-in's thread that
// ends the process from here on is no longer taken for a failure.
void HostWorkFinished(int code);

}  // namespace korvo::host
