// The host's output file is written to a temporary file beside it and renamed
// into place at the end. While it is written, any signal that would end the
// program removes the temporary first, so no run leaves one behind. A plug-in
// that ends the process in the middle of a call does not pass for a finished
// run either.
#pragma once

#include <string>

namespace korvo::host {

// The file an output named `path` goes to: `path` itself when nothing is
// there or a regular file is, else the file its symbolic links lead to (the
// link stays a link). False with a one-line reason when that is a folder, a
// FIFO, a socket or a device, which a picture must not replace, or when the
// links loop.
bool ResolveOutputPath(const std::string& path, std::string* file, std::string* error);

// Makes the temporary file beside `path` (ordinary permissions) and marks it
// for removal on a signal. Its name fits wherever `path` itself fits. The
// descriptor, or -1 with `error` set. One temporary is pending at a time.
int CreatePendingTemporary(const std::string& path, std::string* temporaryPath, std::string* error);

// The temporary was renamed into place or removed: nothing is left for a
// signal to remove.
void ForgetPendingTemporary();

// Marks a call into the plug-in (`what`, a literal such as "render") for its
// lifetime. Should the plug-in end the process meanwhile (exit, quick_exit),
// the host removes any pending temporary, says "plug-in ended the process
// during `what`" and exits 1 instead of ending as if all went well.
class PluginCallScope {
 public:
  explicit PluginCallScope(const char* what);
  ~PluginCallScope();
  PluginCallScope(const PluginCallScope&) = delete;
  PluginCallScope& operator=(const PluginCallScope&) = delete;

 private:
  const char* previous_;
};

}  // namespace korvo::host
