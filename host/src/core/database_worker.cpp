/*
 * Runs database jobs in order on one thread and posts their answers to the UI loop, or runs them
 * on the caller's thread when there is no worker. run queues under the mutex, serve takes the
 * oldest job, and complete carries it out with the mutex released, so queuing never waits for a
 * running job. finish sets ending_, lets the queue drain and joins.
 */
#include "database_worker.hpp"

#include <cstdio>
#include <exception>
#include <utility>

namespace zefko::core {

namespace {

std::string run_guarded(const DatabaseWorker::Work& work) {
  try {
    return work();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "zefko: a database job failed: %s\n", e.what());
  } catch (...) {
    std::fputs("zefko: a database job failed\n", stderr);
  }
  return {};
}

}  // namespace

DatabaseWorker::DatabaseWorker(UiLoop* loop) : loop_(loop) {
  if (loop_ != nullptr) thread_ = std::thread([this] { serve(); });
}

DatabaseWorker::~DatabaseWorker() { finish(); }

void DatabaseWorker::run(Work work, Then then) {
  {
    std::scoped_lock lock(mutex_);
    if (thread_.joinable() && !ending_) {
      queue_.push_back({std::move(work), std::move(then)});
      wake_.notify_one();
      return;
    }
  }
  // The mutex is released by now, so a job run here may call run itself.
  std::string answer = run_guarded(work);
  if (then) then(std::move(answer));
}

void DatabaseWorker::finish() {
  {
    std::scoped_lock lock(mutex_);
    // A second call stops here, so the destructor may follow an explicit finish.
    if (ending_) return;
    ending_ = true;
  }
  wake_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void DatabaseWorker::serve() {
  while (true) {
    Job job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return ending_ || !queue_.empty(); });
      // Ending waits for the queue to run dry: every job was accepted for the page.
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    complete(std::move(job));
  }
}

void DatabaseWorker::complete(Job job) {
  std::string answer = run_guarded(job.work);
  // Frees what the work captured before its answer is posted.
  job.work = nullptr;
  if (!job.then) return;
  loop_->post([then = std::move(job.then), answer = std::move(answer)]() mutable { then(std::move(answer)); });
}

}  // namespace zefko::core
