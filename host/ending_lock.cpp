/*
 * A process-wide lock made of an atomic flag and its holder's thread id. Every taker first blocks
 * all signals, then spins on an atomic exchange, sleeping a millisecond through an empty poll
 * between tries. The scoped object gives it back and restores the signal mask; the for-good forms
 * never give it back.
 */
#include "host/ending_lock.h"

#include <poll.h>
#include <pthread.h>

#include <atomic>

namespace korvo::host {

namespace {

// A flag, so that a signal's handler may take it.
std::atomic<bool> g_locked{false};
std::atomic<pthread_t> g_holder{};
static_assert(std::atomic<bool>::is_always_lock_free);
static_assert(std::atomic<pthread_t>::is_always_lock_free);

void BlockEverySignal(sigset_t* previous) {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, previous);
}

void Take() {
  while (g_locked.exchange(true, std::memory_order_acquire)) ::poll(nullptr, 0, 1);
  g_holder.store(::pthread_self(), std::memory_order_relaxed);
}

}  // namespace

EndingLock::EndingLock() {
  BlockEverySignal(&previous_);
  Take();
}

EndingLock::~EndingLock() {
  g_holder.store(pthread_t{}, std::memory_order_relaxed);
  g_locked.store(false, std::memory_order_release);
  ::pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
}

void EndingLock::TakeForGood() {
  BlockEverySignal(nullptr);
  Take();
}

void EndingLock::TakeForGoodUnlessHeldHere() {
  // Reading the holder without the lock is enough here: only this thread can have stored its own
  // id, and the id is cleared before the flag is released.
  const bool heldHere = g_locked.load() && ::pthread_equal(g_holder.load(std::memory_order_relaxed),
                                                           ::pthread_self()) != 0;
  if (!heldHere) TakeForGood();
}

}  // namespace korvo::host
