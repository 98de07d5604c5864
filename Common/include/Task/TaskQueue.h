// Scoped locks, asynchronous tasks and a first-in-first-out task queue served by a worker thread
// of its own.
#pragma once

#include <memory>
#include <mutex>
#include <thread>

#include "CommonApi.h"
#include "Messaging/MessageTarget.h"

// The lock a CMyAutoLock holds. Recursive, so that the thread holding it may enter it again.
using MyCriticalSection = std::recursive_mutex;

// Holds a lock for the lifetime of the guard; used on the stack, never copied.
class COMMON_API CMyAutoLock {
 public:
  // Enters aSection unless it is null.
  explicit CMyAutoLock(MyCriticalSection* aSection);
  virtual ~CMyAutoLock();
  CMyAutoLock(const CMyAutoLock&) = delete;
  CMyAutoLock& operator=(const CMyAutoLock&) = delete;

 private:
  MyCriticalSection* m_section;
};

// A unit of work. After DoTask the worker deletes an auto-free task, or posts the completion
// message of a posting task; a task that is neither stays its inserter's to free.
class COMMON_API CAsynTask {
 public:
  CAsynTask(plat::WindowHandle aWindow, unsigned aMessage);
  virtual ~CAsynTask();
  CAsynTask(const CAsynTask&) = delete;
  CAsynTask& operator=(const CAsynTask&) = delete;

  virtual void DoTask() = 0;
  // Non-zero when the worker deletes the task after running it. The base answers 0.
  virtual int IsAutoFree();
  // Non-zero when the worker posts the completion message after running it. The base answers 1.
  virtual int IsPostMsg();
  // Posts the completion message to the window, the task's address as the first parameter and
  // 0 as the second, retrying every 10 ms while the post fails and the window exists. True once
  // posted: the receiver then owns the task. False when the window is gone; the task was not
  // handed over.
  virtual bool PostMsg();

 protected:
  plat::WindowHandle m_window;
  unsigned m_message;
};

// Tasks run one at a time, in insertion order, on the queue's worker thread. The queue owns
// the tasks it holds. A task may insert further tasks.
class COMMON_API CTaskQueue {
 public:
  // Starts the worker.
  CTaskQueue();
  // Deletes the queued tasks, lets a running task finish and stops the worker. Called from a
  // task of this queue, it returns at once and the worker ends after that task.
  virtual ~CTaskQueue();
  CTaskQueue(const CTaskQueue&) = delete;
  CTaskQueue& operator=(const CTaskQueue&) = delete;

  // Appends a task; the queue owns it from now on. A null task is ignored.
  void InsertTask(CAsynTask* aTask);
  void InsertTask(std::unique_ptr<CAsynTask> aTask);
  // Deletes every queued task. A task that is running is not affected.
  void ClearTask();

 private:
  struct Shared;
  // The worker's entry point; aShared is the queue's shared state. Returns 0.
  static unsigned MyThreadProc(void* aShared);

  std::shared_ptr<Shared> m_shared;  // kept alive by the worker too
  std::thread m_worker;
};
