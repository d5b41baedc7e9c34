// The host's output file is written to a temporary file beside it, which the
// process's ending (process_ending.h) renames into place as its last step,
// or removes.
#pragma once

#include <optional>
#include <string>

#include "host/failure.h"

namespace korvo::host {

// The file an output named `path` goes to, in `file`: `path` itself when
// nothing is there or a regular file is, else the file its symbolic links
// lead to (the link stays a link). A failure ("cannot write PATH: ...")
// when that is a folder, a FIFO, a socket or a device, which a picture must
// not replace, or when the links loop.
std::optional<Failure> ResolveOutputPath(const std::string& path, std::string* file);

// The temporary file an output is written to, made beside it. Until it is
// handed to the ending, this object removes it when it goes away; so do the
// signals and the plug-ins' exits that end the process meanwhile, as
// process_ending.h says.
class PendingOutput {
 public:
  PendingOutput() = default;
  ~PendingOutput();
  PendingOutput(const PendingOutput&) = delete;
  PendingOutput& operator=(const PendingOutput&) = delete;

  // Makes the temporary beside `path` ("NAME.tmp-XXXXXX"), whose name fits
  // wherever `path` itself fits. It takes the permissions of the file it is
  // to replace, its owner where the system lets the host give it, and its
  // group where the system lets the host give that (a group of the user's
  // own, when the owner cannot be kept); a new file gets 0666 less the
  // umask, read without changing it (where the system does not say it, the
  // file stays 0600). The descriptor, which the caller closes; -1 with
  // `failure` set.
  int Create(const std::string& path, Failure* failure);
  const std::string& Path() const { return path_; }
  const std::string& TemporaryPath() const { return temporary_; }
  // Hands the temporary to the ending, which renames it onto Path() as the
  // last step of the process, once the host's work is finished with exit
  // code 0, and removes it on any other ending. This object lets go of it.
  std::optional<Failure> CommitWhenTheHostEnds();

 private:
  std::string path_, temporary_;
  bool pending_ = false;
};

}  // namespace korvo::host
