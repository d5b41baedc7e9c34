#include "engine/worker_pool.h"

#include <new>

#include "platform/memory.h"

namespace korvo {

void AutoResetEvent::Set() noexcept {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    signalled_ = true;
  }
  wake_.notify_one();
}

void AutoResetEvent::Wait() noexcept {
  std::unique_lock<std::mutex> lock(mutex_);
  wake_.wait(lock, [this] { return signalled_; });
  signalled_ = false;
}

MessageQueue::~MessageQueue() {
  std::lock_guard<std::mutex> lock(listLock_);
  while (head_) {
    MessageNode* next = head_->next;
    FreeBytes(head_);
    head_ = next;
  }
}

int16_t MessageQueue::Post(int32_t kind, WorkerJob* object) noexcept {
  std::lock_guard<std::mutex> lock(listLock_);
  void* memory = AllocBytes(sizeof(MessageNode));
  if (!memory) return kPoolMemoryFull;
  auto* node = new (memory) MessageNode{kind, object, head_};
  head_ = node;
  event_.Set();
  return 0;
}

void MessageQueue::PostNode(MessageNode* node) noexcept {
  std::lock_guard<std::mutex> lock(listLock_);
  node->next = head_;
  head_ = node;
  event_.Set();
}

MessageNode* MessageQueue::TakeNode() noexcept {
  // One taker at a time waits on the event; the event stays signalled while
  // nodes remain, so the next taker finds the next message.
  std::lock_guard<std::mutex> takers(takersLock_);
  event_.Wait();
  std::lock_guard<std::mutex> list(listLock_);
  MessageNode* node = head_;
  head_ = node->next;
  node->next = nullptr;
  if (head_) event_.Set();
  return node;
}

int16_t MessageQueue::Take(int32_t* kind, WorkerJob** object) noexcept {
  MessageNode* node = TakeNode();
  if (kind) *kind = node->kind;
  if (object) *object = node->object;
  FreeBytes(node);
  return 0;
}

int32_t MessageQueue::Count() noexcept {
  std::lock_guard<std::mutex> lock(listLock_);
  int32_t n = 0;
  for (const MessageNode* node = head_; node; node = node->next) ++n;
  return n;
}

int32_t ProcessorCount() noexcept {
  const unsigned n = std::thread::hardware_concurrency();
  if (n == 0) return 1;
  return n > 0x7fffffffu ? 0x7fffffff : static_cast<int32_t>(n);
}

bool IsMultiprocessor() noexcept { return ProcessorCount() > 1; }

int32_t WorkerThreadProc(void* pool) noexcept {
  if (!pool) return -1;
  return static_cast<WorkerPool*>(pool)->WorkerLoop();
}

int16_t WorkerSlot::Start(WorkerPool* pool) noexcept {
  if (pool_ || !pool) return 0;
  void* quitMemory = AllocBytes(sizeof(MessageNode));
  if (!quitMemory) return kPoolMemoryFull;
  void* threadMemory = AllocBytes(sizeof(std::thread));
  if (!threadMemory) {
    FreeBytes(quitMemory);
    return kPoolMemoryFull;
  }
  try {
    thread_ = new (threadMemory) std::thread([pool] { WorkerThreadProc(pool); });
  } catch (...) {
    // No thread: the slot stays empty and nobody will wait for it.
    FreeBytes(threadMemory);
    FreeBytes(quitMemory);
    return kPoolMemoryFull;
  }
  quit_ = new (quitMemory) MessageNode{kJobQuit, nullptr, nullptr};
  pool_ = pool;
  return 0;
}

void WorkerSlot::Stop() noexcept {
  if (!pool_) return;
  MessageNode* quit = quit_;
  quit_ = nullptr;
  pool_->jobs_.PostNode(quit);  // the node now belongs to the queues
  pool_->TakeReply();
  pool_ = nullptr;
}

void WorkerSlot::Join() noexcept {
  if (quit_) {  // never posted
    FreeBytes(quit_);
    quit_ = nullptr;
  }
  if (!thread_) return;
  if (thread_->joinable()) {
    try {
      thread_->join();
    } catch (...) {
      // join only fails for a thread that cannot be joined, checked above.
    }
  }
  thread_->~thread();
  FreeBytes(thread_);
  thread_ = nullptr;
}

WorkerPool::WorkerPool(int32_t processors) noexcept {
  const int32_t wanted = processors < 0 ? 0 : (processors > kMaxThreads ? kMaxThreads : processors);
  if (wanted == 0) return;
  slots_ = AllocArray<WorkerSlot>(static_cast<size_t>(wanted));
  if (!slots_) return;  // a pool without threads
  slotCount_ = wanted;
  for (int32_t i = 0; i < slotCount_; ++i) new (&slots_[i]) WorkerSlot();
  for (int32_t i = 0; i < slotCount_; ++i) {
    if (slots_[i].Start(this) == 0) ++threadCount_;
  }
}

WorkerPool::~WorkerPool() {
  if (!slots_) return;
  // Every slot posts one quit and takes one reply; only then has every
  // thread left its loop, whichever quit it took, and can be joined.
  for (int32_t i = 0; i < slotCount_; ++i) slots_[i].Stop();
  for (int32_t i = 0; i < slotCount_; ++i) {
    slots_[i].Join();
    slots_[i].~WorkerSlot();
  }
  FreeBytes(slots_);
  slots_ = nullptr;
  slotCount_ = 0;
  threadCount_ = 0;
}

int16_t WorkerPool::PostJob(WorkerJob* job) noexcept {
  if (threadCount_ == 0) return kPoolNoThreads;
  return jobs_.Post(kJobRun, job);
}

int16_t WorkerPool::TakeJob(int32_t* kind, WorkerJob** object) noexcept {
  return jobs_.Take(kind, object);
}

void WorkerPool::TakeReply() noexcept { replies_.Take(nullptr, nullptr); }

void WorkerPool::WaitForReplies(int32_t n) noexcept {
  for (int32_t i = 0; i < n; ++i) TakeReply();
}

int32_t WorkerPool::WorkerLoop() noexcept {
  for (;;) {
    MessageNode* node = jobs_.TakeNode();
    const int32_t kind = node->kind;
    if (kind == kJobRun && node->object) node->object->Run();
    // Every message is answered, the quit included, with the node it came in.
    node->kind = kJobDone;
    node->object = nullptr;
    replies_.PostNode(node);
    if (kind == kJobQuit) return 0;
  }
}

}  // namespace korvo
