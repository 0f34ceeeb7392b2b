#pragma once
// The disk off the window's thread: one worker owns the work on the database files (the page's
// statements, the snapshots, the additions from outside) and runs it in the order it was
// queued; what each job answers goes back to the UI loop. A slow or busy disk then delays only
// the answers that wait for it, never a redraw, the tray or the window's own calls.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace zefko::core {

// The UI thread's event loop as the worker reaches it.
class UiLoop {
 public:
  virtual ~UiLoop() = default;
  // Runs `work` on the UI thread soon, after what was posted before it; callable from any
  // thread. Work posted once the loop has ended may never run (the page it answers is gone).
  virtual void post(std::function<void()> work) = 0;
  // Runs `work` on the UI thread once `delay` has passed; called on the UI thread. Work still
  // waiting when the loop ends never runs, so it must not count on running.
  virtual void post_after(std::chrono::milliseconds delay, std::function<void()> work) = 0;
};

class DatabaseWorker {
 public:
  using Work = std::function<std::string()>;
  using Then = std::function<void(std::string)>;

  // Without a loop (the core's tests on plain fakes, the command line without a window) every
  // job runs at once on the caller's thread and its answer follows at once.
  explicit DatabaseWorker(UiLoop* loop);
  // Runs every job queued so far to its end: a write the page was told of is committed.
  ~DatabaseWorker();
  DatabaseWorker(const DatabaseWorker&) = delete;
  DatabaseWorker& operator=(const DatabaseWorker&) = delete;

  // Runs `work` after every job queued before it, then `then` (when set) with what it answered,
  // on the UI loop. `then` is called, copied and destroyed on the UI thread only, so it may
  // hold the web view's reply handles. A job that throws answers an empty text.
  void run(Work work, Then then = nullptr);

  // Runs what is queued to its end and ends the thread; later jobs run at once.
  void finish();

 private:
  struct Job {
    Work work;
    Then then;
  };
  void serve();
  void complete(Job job);

  UiLoop* loop_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job> queue_;
  bool ending_ = false;
  std::thread thread_;
};

}  // namespace zefko::core
