#include "Task/TaskQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <system_error>
#include <utility>

CMyAutoLock::CMyAutoLock(MyCriticalSection* aSection) : m_section(aSection) {
  if (m_section != nullptr) m_section->lock();
}

CMyAutoLock::~CMyAutoLock() {
  if (m_section != nullptr) m_section->unlock();
  m_section = nullptr;
}

CAsynTask::CAsynTask(plat::WindowHandle aWindow, unsigned aMessage)
    : m_window(aWindow), m_message(aMessage) {}

CAsynTask::~CAsynTask() = default;

int CAsynTask::IsAutoFree() { return 0; }

int CAsynTask::IsPostMsg() { return 1; }

bool CAsynTask::PostMsg() {
  constexpr auto kRetryDelay = std::chrono::milliseconds(10);
  while (plat::MessageTargetExists(m_window)) {
    if (plat::PostToTarget(m_window, m_message, reinterpret_cast<std::uintptr_t>(this), 0))
      return true;
    std::this_thread::sleep_for(kRetryDelay);
  }
  return false;
}

// State shared by the queue object and its worker, so that a queue destroyed by one of its own
// tasks leaves the worker something valid to finish with.
struct CTaskQueue::Shared {
  std::atomic<long> stop{0};

  // Auto-reset event: one Wait consumes one Signal.
  std::mutex eventMutex;
  std::condition_variable eventCondition;
  bool signalled = false;

  MyCriticalSection lock;  // guards tasks only, never a running task
  std::deque<std::unique_ptr<CAsynTask>> tasks;

  void Signal() {
    {
      std::lock_guard<std::mutex> guard(eventMutex);
      signalled = true;
    }
    eventCondition.notify_one();
  }

  void WaitForSignal() {
    std::unique_lock<std::mutex> guard(eventMutex);
    eventCondition.wait(guard, [this] { return signalled; });
    signalled = false;
  }

  std::unique_ptr<CAsynTask> TakeOldest() {
    CMyAutoLock guard(&lock);
    if (tasks.empty()) return nullptr;
    std::unique_ptr<CAsynTask> task = std::move(tasks.front());
    tasks.pop_front();
    return task;
  }

  // The tasks are deleted outside the lock, so that their destructors may use the queue.
  void DeleteQueued() {
    std::deque<std::unique_ptr<CAsynTask>> doomed;
    {
      CMyAutoLock guard(&lock);
      doomed.swap(tasks);
    }
  }
};

CTaskQueue::CTaskQueue() : m_shared(std::make_shared<Shared>()) {
  std::shared_ptr<Shared> shared = m_shared;
  m_worker = std::thread([shared] { MyThreadProc(shared.get()); });
}

CTaskQueue::~CTaskQueue() {
  m_shared->DeleteQueued();
  m_shared->stop.exchange(1);
  m_shared->Signal();
  if (!m_worker.joinable()) return;
  if (m_worker.get_id() == std::this_thread::get_id()) {
    // Destroyed by one of its own tasks: the worker cannot wait for itself. It ends when that
    // task returns, holding the shared state until then.
    m_worker.detach();
    return;
  }
  try {
    m_worker.join();
  } catch (const std::system_error&) {
    m_worker.detach();
  }
}

void CTaskQueue::InsertTask(CAsynTask* aTask) { InsertTask(std::unique_ptr<CAsynTask>(aTask)); }

void CTaskQueue::InsertTask(std::unique_ptr<CAsynTask> aTask) {
  if (!aTask) return;
  {
    CMyAutoLock guard(&m_shared->lock);
    m_shared->tasks.push_back(std::move(aTask));
  }
  m_shared->Signal();
}

void CTaskQueue::ClearTask() { m_shared->DeleteQueued(); }

unsigned CTaskQueue::MyThreadProc(void* aShared) {
  Shared& shared = *static_cast<Shared*>(aShared);
  plat::ComThreadScope com;
  while (shared.stop.load() == 0) {
    shared.WaitForSignal();
    // Drain the queue; once the queue is being destroyed no further task starts.
    while (shared.stop.load() == 0) {
      std::unique_ptr<CAsynTask> task = shared.TakeOldest();
      if (!task) break;
      task->DoTask();
      if (task->IsAutoFree() != 0) {
        task.reset();
      } else if (task->IsPostMsg() != 0) {
        // Once posted the receiver owns the task (and may already have freed it); a task whose
        // window is gone has no receiver and is deleted here.
        if (task->PostMsg()) (void)task.release();
      } else {
        (void)task.release();  // the inserter's to free
      }
    }
  }
  return 0;
}
