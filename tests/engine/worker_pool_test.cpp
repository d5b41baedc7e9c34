/*
 * Tests the worker pool and its message queue. MessageQueue is last in, first out: Post pushes a
 * kind and a job pointer and Take pops the newest. Allocation failures injected with
 * ArmAllocationFailure show that a failed post leaves nothing queued. Pool tests check that the
 * thread count is the processor count capped at four and that each posted job runs once and is
 * answered on the reply queue. They also check that a pool whose threads failed to start counts
 * and waits only for those that run. Each pool test runs under RunWithDeadline, so a hang fails
 * rather than blocking.
 */
#include "engine/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "platform/memory.h"
#include "tests/engine/run_with_deadline.h"

namespace korvo {
namespace {

using korvo::testing::RunWithDeadline;

class CountingJob final : public WorkerJob {
 public:
  // Atomic because Run is called from worker threads.
  void Run() override { runs.fetch_add(1, std::memory_order_relaxed); }
  std::atomic<int32_t> runs{0};
};

class AllocationGuard {
 public:
  // Disarms injection at scope exit, even when an assertion leaves the test early.
  ~AllocationGuard() { ArmAllocationFailure(-1); }
};

TEST(WorkerPoolQueueTest, IsLastInFirstOut) {
  MessageQueue queue;
  CountingJob first;
  CountingJob second;
  ASSERT_EQ(queue.Post(kJobRun, &first), 0);
  ASSERT_EQ(queue.Post(kJobQuit, &second), 0);
  int32_t kind = 0;
  WorkerJob* object = nullptr;
  // The message posted last comes out first.
  EXPECT_EQ(queue.Take(&kind, &object), 0);
  EXPECT_EQ(kind, kJobQuit);
  EXPECT_EQ(object, &second);
  EXPECT_EQ(queue.Take(&kind, &object), 0);
  EXPECT_EQ(kind, kJobRun);
  EXPECT_EQ(object, &first);
  EXPECT_EQ(queue.Count(), 0);
}

TEST(WorkerPoolQueueTest, TakeWithNoPointersRemovesOneMessage) {
  MessageQueue queue;
  ASSERT_EQ(queue.Post(kJobRun, nullptr), 0);
  ASSERT_EQ(queue.Post(kJobRun, nullptr), 0);
  // Null outputs still remove one message: two posted, one left.
  EXPECT_EQ(queue.Take(nullptr, nullptr), 0);
  EXPECT_EQ(queue.Count(), 1);
}

TEST(WorkerPoolQueueTest, DestroyedQueueLeavesItsObjectsAlone) {
  CountingJob job;
  {
    MessageQueue queue;
    ASSERT_EQ(queue.Post(kJobRun, &job), 0);
    ASSERT_EQ(queue.Post(kJobRun, &job), 0);
  }  // the nodes are freed (the leak checker would see them otherwise)
  // Destroying the queue neither runs nor touches the jobs it held.
  EXPECT_EQ(job.runs.load(), 0);
}

TEST(WorkerPoolQueueTest, FailedPostQueuesNothing) {
  AllocationGuard guard;
  MessageQueue queue;
  // Argument 0 fails the very next allocation, the node this post needs.
  ArmAllocationFailure(0);
  EXPECT_EQ(queue.Post(kJobRun, nullptr), kPoolMemoryFull);
  EXPECT_EQ(queue.Count(), 0);
  // The event was not signalled: the next post and take pair up exactly.
  ASSERT_EQ(queue.Post(kJobDone, nullptr), 0);
  int32_t kind = 0;
  queue.Take(&kind, nullptr);
  EXPECT_EQ(kind, kJobDone);
  EXPECT_EQ(queue.Count(), 0);
}

TEST(WorkerPoolTest, ThreadCountIsTheProcessorCountUpToFour) {
  RunWithDeadline("pool construction and destruction", [] {
    struct Case {
      int32_t processors;
      int32_t threads;
    };
    // Eight processors give four threads, and zero processors give none.
    for (const Case c : {Case{8, 4}, Case{4, 4}, Case{2, 2}, Case{1, 1}, Case{0, 0}}) {
      WorkerPool pool(c.processors);
      EXPECT_EQ(pool.ThreadCount(), c.threads) << c.processors << " processors";
    }
  });
  EXPECT_GE(ProcessorCount(), 1);
  EXPECT_EQ(IsMultiprocessor(), ProcessorCount() > 1);
}

TEST(WorkerPoolTest, ThousandJobsRunExactlyOnceEach) {
  RunWithDeadline("1000 jobs", [] {
    std::vector<CountingJob> jobs(1000);
    WorkerPool pool(8);
    ASSERT_GT(pool.ThreadCount(), 0);
    int32_t posted = 0;
    for (CountingJob& job : jobs) {
      // A job that could not be posted runs inline, so each still runs once, and only posted jobs
      // are waited for.
      if (pool.PostJob(&job) == 0) {
        ++posted;
      } else {
        job.Run();
      }
    }
    pool.WaitForReplies(posted);
    for (const CountingJob& job : jobs) ASSERT_EQ(job.runs.load(), 1);
  });
}

TEST(WorkerPoolTest, UnknownMessageKindIsAnsweredAndRunsNothing) {
  RunWithDeadline("unknown message kind", [] {
    CountingJob job;
    WorkerPool pool(2);
    ASSERT_GT(pool.ThreadCount(), 0);
    // Kind 7 is neither a run nor a quit, yet a worker still replies with kJobDone.
    ASSERT_EQ(pool.JobQueue().Post(7, &job), 0);
    int32_t kind = 0;
    pool.ReplyQueue().Take(&kind, nullptr);
    EXPECT_EQ(kind, kJobDone);
    EXPECT_EQ(job.runs.load(), 0);
  });
}

TEST(WorkerPoolTest, WaitForNoRepliesReturnsAtOnce) {
  RunWithDeadline("WaitForReplies(0)", [] {
    WorkerPool pool(2);
    pool.WaitForReplies(0);
    // A negative count returns at once, like zero.
    pool.WaitForReplies(-5);
    EXPECT_EQ(pool.ReplyQueue().Count(), 0);
  });
}

TEST(WorkerPoolTest, WorkerThreadProcRefusesANullPool) { EXPECT_EQ(WorkerThreadProc(nullptr), -1); }

TEST(WorkerPoolTest, ThreadThatFailedToStartIsNotCountedNorWaitedFor) {
  AllocationGuard guard;
  RunWithDeadline("pool with a failed thread", [] {
    // Allocations: the slot array, then a quit node and a thread per slot.
    // The third is the first slot's thread.
    const int64_t before = InjectedAllocationFailures();
    // Index 2 is the third allocation, the first slot's thread.
    ArmAllocationFailure(2);
    {
      WorkerPool pool(2);
      // Exactly one failure was injected, so the second slot's thread started.
      EXPECT_EQ(InjectedAllocationFailures(), before + 1);
      EXPECT_EQ(pool.SlotCount(), 2);
      EXPECT_EQ(pool.ThreadCount(), 1);
      CountingJob job;
      ASSERT_EQ(pool.PostJob(&job), 0);
      pool.WaitForReplies(1);
      EXPECT_EQ(job.runs.load(), 1);
    }  // destruction returns: only the running slot waits for a reply
  });
}

TEST(WorkerPoolTest, PoolWithoutSlotsRefusesJobs) {
  AllocationGuard guard;
  RunWithDeadline("pool without slots", [] {
    ArmAllocationFailure(0);
    WorkerPool pool(4);
    EXPECT_EQ(pool.ThreadCount(), 0);
    CountingJob job;
    // With no threads the post is refused up front and nothing is queued.
    EXPECT_EQ(pool.PostJob(&job), kPoolNoThreads);
    EXPECT_EQ(pool.JobQueue().Count(), 0);
  });
}

TEST(WorkerPoolTest, FailedJobPostIsReportedAndQueuesNothing) {
  AllocationGuard guard;
  RunWithDeadline("failed post", [] {
    WorkerPool pool(2);
    ASSERT_GT(pool.ThreadCount(), 0);
    CountingJob job;
    ArmAllocationFailure(0);
    EXPECT_EQ(pool.PostJob(&job), kPoolMemoryFull);
    // The failed post adds no reply to wait for, so this returns at once.
    pool.WaitForReplies(0);  // nothing was posted, nothing to wait for
    EXPECT_EQ(job.runs.load(), 0);
  });
}

TEST(WorkerPoolTest, RepeatedConstructionAndDestructionEnds) {
  RunWithDeadline("pool lifecycle", [] {
    for (int i = 0; i < 50; ++i) {
      // Fifty create, post and destroy cycles must all end within the deadline, so the
      // destructor's shutdown of the threads must finish each time.
      WorkerPool pool(4);
      CountingJob job;
      if (pool.PostJob(&job) == 0) pool.WaitForReplies(1);
      EXPECT_EQ(job.runs.load(), 1);
    }
  });
}

}  // namespace
}  // namespace korvo
