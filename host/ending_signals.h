// The signals that end the process while a temporary output is pending
// (process_ending.h says what they do).
#pragma once

namespace korvo::host {

// Gives every signal whose default action ends the process, that can be
// caught and that is found at its default action a handler that removes
// the pending temporary and ends the process with that same signal; a
// signal then ignored, or already handled (a sanitizer's handler of faults,
// a plug-in's own), is left as it is. Hooks the sanitizers' last step the
// same way. Once per process; the first temporary made calls it.
void InstallSignalEndings();

}  // namespace korvo::host
