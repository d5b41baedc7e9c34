// A hook that tells an observer when the objects of one call of `main` are
// built and destroyed: the command context, the host adapter and the effect
// context. Nothing is observed unless an observer is set (the dispatch
// tests set one to see which objects a command builds, and in which order).
#pragma once

#include <cstdint>

namespace korvo {

enum class DveBuildEvent : uint8_t {
  kCommandContextBuilt,
  kAdapterBuilt,
  kEffectContextBuilt,
  kEffectContextDestroyed,
  kAdapterDestroyed,
  kCommandContextDestroyed,
};

using DveBuildObserver = void (*)(DveBuildEvent event);

// Sets the observer (null for none); answers the previous one.
DveBuildObserver SetDveBuildObserver(DveBuildObserver observer) noexcept;
// Tells the observer, if any.
void NoteDveBuild(DveBuildEvent event) noexcept;

}  // namespace korvo
