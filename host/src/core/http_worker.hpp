#pragma once
// The thread behind a platform's HttpTransport: the requests queue up and run one after another
// on a worker of their own, each through the platform's blocking exchange, and every answer is
// handed back to the core's thread. A slow server then holds up only the requests behind it,
// never the page. The platform gives the exchange and a way to end the one under way.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <utility>

#include "sync_host.hpp"

namespace zefko::core {

class HttpWorker {
 public:
  // Runs an answer where the core runs (the UI loop; the devhost's core lock).
  using Deliver = std::function<void(std::function<void()>)>;
  // One request to its end, on the worker thread.
  using Exchange = std::function<Result<HttpResponse>(const HttpRequest& request)>;
  // The worker thread's life: sets up what the requests share (a session), calls `serve` with
  // the exchange, which returns once the worker stops, and takes it down again.
  using Life = std::function<void(const std::function<void(const Exchange&)>& serve)>;

  HttpWorker(Deliver deliver, Life life);
  // Stops, if stop() was not called.
  ~HttpWorker();
  HttpWorker(const HttpWorker&) = delete;
  HttpWorker& operator=(const HttpWorker&) = delete;

  // Queues the request; `done` runs once, through `deliver`, unless the worker stops first.
  void send(HttpRequest request, HttpDone done);

  // Takes no more requests, calls `interrupt` (which ends the exchange under way early) and
  // waits for the thread to end. Answers not delivered yet are dropped: the core they would
  // reach is going.
  void stop(const std::function<void()>& interrupt = nullptr);

 private:
  void serve(const Exchange& exchange);

  Deliver deliver_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::pair<HttpRequest, HttpDone>> queue_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace zefko::core
