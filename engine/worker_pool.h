// A small pool of worker threads fed through two message queues: the poster
// pushes jobs onto the job queue and counts the replies that come back on
// the reply queue. The queues are last in, first out, and each is guarded by
// an auto-reset event, a list lock and a takers lock, so that any number of
// posts made before a take are taken one by one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace korvo {

// Everything the pool can run. The pool never frees or copies a job: its
// creator owns it and must keep it alive until its reply has been taken.
class WorkerJob {
 public:
  virtual void Run() = 0;

 protected:
  ~WorkerJob() = default;
};

// Message kinds.
inline constexpr int32_t kJobRun = 2;   // run the object's Run
inline constexpr int32_t kJobQuit = 3;  // the worker leaves its loop
inline constexpr int32_t kJobDone = 4;  // the reply to every message

// Status of a post that could not queue its message.
inline constexpr int16_t kPoolMemoryFull = -108;
// Status of a job post to a pool that has no running thread.
inline constexpr int16_t kPoolNoThreads = -1;

struct MessageNode {
  int32_t kind = 0;
  WorkerJob* object = nullptr;
  MessageNode* next = nullptr;
};

// An event that releases one waiter per signal and then resets itself.
class AutoResetEvent {
 public:
  void Set() noexcept;
  void Wait() noexcept;

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  bool signalled_ = false;
};

// A last-in, first-out message list. Outside its locks the event is
// signalled exactly when the list is not empty.
class MessageQueue {
 public:
  MessageQueue() noexcept = default;
  // Frees every node still queued; their objects are left alone.
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Pushes a new message; 0, or kPoolMemoryFull when no node could be had
  // (nothing is queued then).
  int16_t Post(int32_t kind, WorkerJob* object) noexcept;
  // Blocks until a message is there and removes it, writing its kind and
  // object through whichever pointer is not null. Always 0.
  int16_t Take(int32_t* kind, WorkerJob** object) noexcept;

  // The same two operations on a node the caller already holds: a worker
  // answers a message with the very node it took, so a reply can never be
  // lost to a failed allocation.
  void PostNode(MessageNode* node) noexcept;
  MessageNode* TakeNode() noexcept;

  // Number of queued messages (for tests; takes the list lock).
  int32_t Count() noexcept;

 private:
  AutoResetEvent event_;
  std::mutex listLock_;
  std::mutex takersLock_;
  MessageNode* head_ = nullptr;
};

// The processor count of the machine (at least 1).
int32_t ProcessorCount() noexcept;
bool IsMultiprocessor() noexcept;

// The thread a pool runs: -1 for a null pool, else the pool's worker loop.
int32_t WorkerThreadProc(void* pool) noexcept;

class WorkerPool;

// One worker thread of a pool. The slot holds the pool only while its thread
// runs. A slot is not tied to one thread: stopping it posts one quit, which
// whichever idle thread takes answers.
class WorkerSlot {
 public:
  WorkerSlot() noexcept = default;
  ~WorkerSlot() { Stop(); }
  WorkerSlot(const WorkerSlot&) = delete;
  WorkerSlot& operator=(const WorkerSlot&) = delete;

  // 0, or kPoolMemoryFull when no thread could be started.
  int16_t Start(WorkerPool* pool) noexcept;
  // Nothing when the slot has no running thread; otherwise posts a quit and
  // takes one reply.
  void Stop() noexcept;
  // Waits for the slot's own thread to end (every slot of the pool must have
  // been stopped first) and releases it.
  void Join() noexcept;
  bool Running() const noexcept { return pool_ != nullptr; }

 private:
  WorkerPool* pool_ = nullptr;
  std::thread* thread_ = nullptr;
  // Allocated before the thread starts, so that the quit can always be posted.
  MessageNode* quit_ = nullptr;
};

class WorkerPool {
 public:
  // One thread per processor, at most four.
  WorkerPool() noexcept : WorkerPool(ProcessorCount()) {}
  // For a given processor count (tests ask for eight on any machine).
  explicit WorkerPool(int32_t processors) noexcept;
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  static constexpr int32_t kMaxThreads = 4;

  // Threads that really started; posts are refused when there are none.
  int32_t ThreadCount() const noexcept { return threadCount_; }
  // Slots asked for (processor count, at most four).
  int32_t SlotCount() const noexcept { return slotCount_; }

  // 0 when posted; otherwise nothing was queued and the caller runs the job
  // itself.
  int16_t PostJob(WorkerJob* job) noexcept;
  int16_t TakeJob(int32_t* kind, WorkerJob** object) noexcept;
  // Takes one reply, discarding its kind and object.
  void TakeReply() noexcept;
  // Takes n replies; none for n below 1.
  void WaitForReplies(int32_t n) noexcept;

  int32_t WorkerLoop() noexcept;

  MessageQueue& JobQueue() noexcept { return jobs_; }
  MessageQueue& ReplyQueue() noexcept { return replies_; }

 private:
  friend class WorkerSlot;
  MessageQueue jobs_;
  MessageQueue replies_;
  WorkerSlot* slots_ = nullptr;
  int32_t slotCount_ = 0;
  int32_t threadCount_ = 0;
};

}  // namespace korvo
