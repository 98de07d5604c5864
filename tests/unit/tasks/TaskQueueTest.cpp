/*
 * Tests the background task queue and its task base class. Tasks enter through InsertTask and run
 * one at a time on a worker thread in insertion order. After DoTask, each task is deleted, posted
 * to a message target with itself as wParam, or left to its inserter, as IsAutoFree and IsPostMsg
 * choose. JournalTask records each run and deletion in a Journal, and Gate objects hold the worker
 * so tests can change the queue while a task runs. Later tests cover posting to full or destroyed
 * targets and the reentrant CMyAutoLock.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Messaging/MessageTarget.h"
#include "Task/TaskQueue.h"

namespace {

using namespace std::chrono_literals;
// Every wait is bounded by this, so a broken queue fails the test rather than hanging it.
constexpr auto kPatience = 5s;  // far longer than any step here takes

// What the tasks did, in order, for the test thread to wait on.
class Journal {
 public:
  // Notifies after releasing the lock; each waiter rechecks its own predicate, so one notify_all
  // serves all of them.
  void Add(const std::string& entry) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      entries_.push_back(entry);
    }
    changed_.notify_all();
  }
  // Returns false if the entry has not appeared within kPatience. An entry added before the call
  // still counts, because the predicate is checked before any waiting.
  bool WaitFor(const std::string& entry) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, kPatience, [&] {
      return std::find(entries_.begin(), entries_.end(), entry) != entries_.end();
    });
  }
  // Returns a copy, so the caller can search it while tasks keep adding entries.
  std::vector<std::string> Entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> entries_;
};

// A one-way gate: tasks wait until the test opens it.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    opened_.notify_all();
  }
  // Returns at once if already open; the gate never closes again, so every later wait passes.
  bool Wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    return opened_.wait_for(lock, kPatience, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable opened_;
  bool open_ = false;
};

// The defaults give a task the queue deletes after running, without posting; window and message
// are passed to the CAsynTask constructor.
struct TaskOptions {
  int autoFree = 1;
  int post = 0;
  plat::WindowHandle window = nullptr;
  unsigned message = 0;
};

// A task that logs its name, runs an optional action and counts its deletion.
class JournalTask : public CAsynTask {
 public:
  JournalTask(Journal& journal, std::string name, TaskOptions options = {},
              std::function<void()> action = {})
      : CAsynTask(options.window, options.message),
        journal_(journal),
        name_(std::move(name)),
        options_(options),
        action_(std::move(action)) {}
  // The destructor's entry shows when the task was freed, whether by the queue, ClearTask, the
  // receiver or the test.
  ~JournalTask() override { journal_.Add("deleted " + name_); }
  void DoTask() override {
    journal_.Add(name_);
    if (action_) action_();
  }
  // Both flags are returned exactly as set in the options, so each test chooses the task's fate
  // after DoTask.
  int IsAutoFree() override { return options_.autoFree; }
  int IsPostMsg() override { return options_.post; }

 private:
  Journal& journal_;
  std::string name_;
  TaskOptions options_;
  std::function<void()> action_;
};

// Keeps only the names of tasks that ran, in order; rfind at position 0 tests for the deletion
// prefix.
std::vector<std::string> RunOrder(const std::vector<std::string>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries)
    if (e.rfind("deleted ", 0) != 0) out.push_back(e);
  return out;
}

class TaskQueueTest : public ::testing::Test {
 protected:
  // Inserts a task that holds the worker until the gate opens.
  void BlockWorker(CTaskQueue& queue) {
    // The blocker opens started once the worker is inside it, then waits on gate, so tasks
    // inserted meanwhile stay queued.
    queue.InsertTask(new JournalTask(journal, "blocker", {}, [this] {
      started.Open();
      gate.Wait();
    }));
    // Ensures the worker is busy before the test inserts more tasks.
    ASSERT_TRUE(started.Wait());
  }
  Journal journal;
  Gate gate;
  // started reports that the worker has entered the blocker, and gate lets it go on.
  Gate started;
};

// A task inserted from inside a running task goes to the back, after B and C, which were already
// queued.
TEST_F(TaskQueueTest, RunsInInsertionOrderAndTasksMayInsertTasks) {
  CTaskQueue queue;
  BlockWorker(queue);
  queue.InsertTask(new JournalTask(journal, "A", {}, [&] {
    queue.InsertTask(new JournalTask(journal, "D"));
  }));
  queue.InsertTask(new JournalTask(journal, "B"));
  queue.InsertTask(new JournalTask(journal, "C"));
  gate.Open();
  // D runs and is freed last, so its deletion means every task has finished.
  ASSERT_TRUE(journal.WaitFor("deleted D"));
  EXPECT_EQ(RunOrder(journal.Entries()),
            (std::vector<std::string>{"blocker", "A", "B", "C", "D"}));
}

TEST_F(TaskQueueTest, ClearTaskDeletesQueuedTasksButNotTheRunningOne) {
  CTaskQueue queue;
  queue.ClearTask();  // empty: nothing to do
  BlockWorker(queue);
  queue.InsertTask(new JournalTask(journal, "one"));
  queue.InsertTask(new JournalTask(journal, "two"));
  // Called while the blocker still runs, so only the two waiting tasks are in the queue.
  queue.ClearTask();
  // Deleted by ClearTask itself, before the worker is free again.
  const auto entries = journal.Entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "deleted one"), entries.end());
  EXPECT_NE(std::find(entries.begin(), entries.end(), "deleted two"), entries.end());
  // The running blocker is left alone by ClearTask.
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "deleted blocker"), entries.end());

  gate.Open();
  // The queue still accepts and runs tasks after clearing.
  queue.InsertTask(new JournalTask(journal, "after"));
  ASSERT_TRUE(journal.WaitFor("deleted after"));
  EXPECT_EQ(RunOrder(journal.Entries()), (std::vector<std::string>{"blocker", "after"}));
}

// Leaving the scope destroys the queue while slow sleeps. The destructor waits for slow to finish
// and deletes queued without running it.
TEST_F(TaskQueueTest, DestructionWaitsForTheRunningTaskAndDropsTheRest) {
  std::atomic<bool> finished{false};
  {
    CTaskQueue queue;
    queue.InsertTask(new JournalTask(journal, "slow", {}, [&] {
      started.Open();
      std::this_thread::sleep_for(200ms);
      finished = true;
    }));
    // Ensures slow is running before queued is inserted, so queued is certain to be waiting when
    // the queue is destroyed.
    ASSERT_TRUE(started.Wait());
    queue.InsertTask(new JournalTask(journal, "queued"));
  }
  EXPECT_TRUE(finished);
  EXPECT_EQ(RunOrder(journal.Entries()), (std::vector<std::string>{"slow"}));
  const auto entries = journal.Entries();
  EXPECT_NE(std::find(entries.begin(), entries.end(), "deleted queued"), entries.end());
}

// The running task destroys its own queue from the worker thread. That destruction must not wait
// for the thread it runs on, and the queued task is still deleted without running.
TEST_F(TaskQueueTest, QueueDestroyedByItsOwnTaskDoesNotHang) {
  auto queue = std::make_unique<CTaskQueue>();
  queue->InsertTask(new JournalTask(journal, "destroyer", {}, [&] {
    // Waits until queued has been inserted, so the destruction has a waiting task to drop.
    gate.Wait();
    queue.reset();
  }));
  queue->InsertTask(new JournalTask(journal, "queued"));
  gate.Open();
  ASSERT_TRUE(journal.WaitFor("deleted destroyer"));
  EXPECT_EQ(RunOrder(journal.Entries()), (std::vector<std::string>{"destroyer"}));
  EXPECT_TRUE(journal.WaitFor("deleted queued"));
}

// With both flags zero, the queue neither deletes nor posts the task after it runs, so the
// unique_ptr keeps ownership.
TEST_F(TaskQueueTest, TaskThatNeitherFreesNorPostsStaysWithItsInserter) {
  CTaskQueue queue;
  auto kept = std::make_unique<JournalTask>(journal, "kept", TaskOptions{0, 0});
  queue.InsertTask(kept.get());
  queue.InsertTask(new JournalTask(journal, "next"));
  // next runs after kept, so once next is deleted, kept has run and the queue has let go of it.
  ASSERT_TRUE(journal.WaitFor("deleted next"));
  const auto entries = journal.Entries();
  EXPECT_EQ(std::find(entries.begin(), entries.end(), "deleted kept"), entries.end());
  kept.reset();  // ours to free, as the queue let go of it
}

// With posting on and auto-free off, the completion message carries the task pointer in wParam and
// zero in lParam, and the receiver takes ownership.
TEST_F(TaskQueueTest, CompletionMessageCarriesTheTaskToTheReceiver) {
  plat::MessageTarget target;
  ASSERT_NE(target.Handle(), nullptr);
  CTaskQueue queue;
  auto* task = new JournalTask(journal, "posting", TaskOptions{0, 1, target.Handle(), 0x8196});
  queue.InsertTask(task);

  plat::PostedMessage message;
  ASSERT_TRUE(target.Wait(message, kPatience));
  // The message number is the one passed through TaskOptions to the CAsynTask constructor.
  EXPECT_EQ(message.message, 0x8196u);
  EXPECT_EQ(message.wParam, reinterpret_cast<std::uintptr_t>(task));
  EXPECT_EQ(message.lParam, 0);
  EXPECT_EQ(RunOrder(journal.Entries()), (std::vector<std::string>{"posting"}));
  delete reinterpret_cast<CAsynTask*>(message.wParam);  // the receiver owns it
}

// PostMsg to a destroyed target returns false at once instead of retrying. In the queue, a task
// whose post fails is deleted by the worker.
TEST_F(TaskQueueTest, PostingToAGoneTargetReturnsAndTheWorkerFreesTheTask) {
  plat::WindowHandle gone = nullptr;
  {
    plat::MessageTarget target;
    gone = target.Handle();
  }
  ASSERT_FALSE(plat::MessageTargetExists(gone));

  JournalTask direct(journal, "direct", TaskOptions{0, 1, gone, 1});
  const auto before = std::chrono::steady_clock::now();
  EXPECT_FALSE(direct.PostMsg());
  EXPECT_LT(std::chrono::steady_clock::now() - before, 1s);

  CTaskQueue queue;
  queue.InsertTask(new JournalTask(journal, "queued", TaskOptions{0, 1, gone, 1}));
  EXPECT_TRUE(journal.WaitFor("deleted queued"));
}

#if !defined(_WIN32)
// A full queue makes posts fail while the target exists; Windows queues cannot be filled on
// demand, so these run on the portable targets only.
TEST_F(TaskQueueTest, PostRetriesWhileTheTargetIsFull) {
  // Capacity 1, and the one slot is filled at once, so the next post cannot be placed.
  plat::MessageTarget target(1);
  ASSERT_TRUE(plat::PostToTarget(target.Handle(), 7, 0, 0));
  JournalTask task(journal, "t", TaskOptions{0, 1, target.Handle(), 9});
  auto posted = std::async(std::launch::async, [&] { return task.PostMsg(); });
  // Still retrying after 60 ms, because the slot is taken.
  EXPECT_EQ(posted.wait_for(60ms), std::future_status::timeout);

  plat::PostedMessage message;
  // Taking the first message frees the slot, which lets the retried post succeed.
  ASSERT_TRUE(target.Peek(message));
  EXPECT_EQ(message.message, 7u);
  ASSERT_EQ(posted.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(posted.get());
  ASSERT_TRUE(target.Peek(message));
  EXPECT_EQ(message.message, 9u);
  EXPECT_EQ(message.wParam, reinterpret_cast<std::uintptr_t>(&task));
}

TEST_F(TaskQueueTest, PostStopsRetryingWhenTheTargetGoes) {
  auto target = std::make_unique<plat::MessageTarget>(1);
  ASSERT_TRUE(plat::PostToTarget(target->Handle(), 7, 0, 0));
  JournalTask task(journal, "t", TaskOptions{0, 1, target->Handle(), 9});
  auto posted = std::async(std::launch::async, [&] { return task.PostMsg(); });
  EXPECT_EQ(posted.wait_for(60ms), std::future_status::timeout);
  // Destroying the target while PostMsg is retrying makes it stop and return false.
  target.reset();
  ASSERT_EQ(posted.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(posted.get());
}

// The wake callback runs once for each successful post, so two posts give two wakes.
TEST(MessageTargetTest, WakeRunsAfterEachPost) {
  std::atomic<int> wakes{0};
  plat::MessageTarget target(plat::MessageTarget::kDefaultCapacity, [&] { ++wakes; });
  EXPECT_TRUE(plat::PostToTarget(target.Handle(), 1, 0, 0));
  EXPECT_TRUE(plat::PostToTarget(target.Handle(), 2, 0, 0));
  EXPECT_EQ(wakes.load(), 2);
}
#endif

TEST(MyAutoLockTest, HoldsTheSectionForItsLifetime) {
  MyCriticalSection section;
  // The try must come from another thread, since the holding thread may re-enter the section.
  auto tryFromOtherThread = [&] {
    return std::async(std::launch::async, [&] {
             const bool got = section.try_lock();
             if (got) section.unlock();
             return got;
           })
        .get();
  };
  {
    CMyAutoLock guard(&section);
    EXPECT_FALSE(tryFromOtherThread());
    CMyAutoLock again(&section);  // the holder may enter again
  }
  // Both guards have left scope and unlocked, so another thread can take the section.
  EXPECT_TRUE(tryFromOtherThread());
  // A guard built with no section must do nothing, in its constructor or its destructor.
  CMyAutoLock none(nullptr);
}

}  // namespace
