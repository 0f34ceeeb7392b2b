/*
 * Requests wait in a locked queue that one thread drains in order, running each blocking exchange
 * with the lock released, so send never waits for the network.
 */
#include "http_worker.hpp"

#include <memory>

namespace zefko::core {

// The thread starts inside this initializer list; being the last member declared, it finds the
// mutex, the queue and the flag already built.
HttpWorker::HttpWorker(Deliver deliver, Life life)
    : deliver_(std::move(deliver)),
      thread_([this, life = std::move(life)] { life([this](const Exchange& exchange) { serve(exchange); }); }) {}

HttpWorker::~HttpWorker() { stop(); }

void HttpWorker::send(HttpRequest request, HttpDone done) {
  {
    std::lock_guard lock(mutex_);
    if (stopping_) return;
    queue_.emplace_back(std::move(request), std::move(done));
  }
  wake_.notify_one();
}

void HttpWorker::stop(const std::function<void()>& interrupt) {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  // The flag is set first, so an exchange cut short here finds it on return and drops its answer.
  if (interrupt) interrupt();
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void HttpWorker::serve(const Exchange& exchange) {
  for (;;) {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    auto [request, done] = std::move(queue_.front());
    queue_.pop_front();
    lock.unlock();
    auto answer = std::make_shared<Result<HttpResponse>>(exchange(request));
    lock.lock();
    // Ended early by the interruption, or finished while the core goes: nobody to answer.
    if (stopping_) return;
    lock.unlock();
    deliver_([answer, done = std::move(done)] { done(std::move(*answer)); });
  }
}

}  // namespace zefko::core
