#pragma once
// Sync's transport on Linux: libsoup 3 (which the web view already brings) on a worker thread of
// its own, so that a slow server never holds up the page. Certificates are checked against the
// system's store by GIO's TLS backend; redirects are left to the core, which knows the account.

#include <functional>

#include "core/http_worker.hpp"
#include "core/sync_host.hpp"

typedef struct _GCancellable GCancellable;

namespace zefko::platform::linux_common {

class SoupTransport : public core::HttpTransport {
 public:
  // Runs an answer where the core runs (the GTK main loop; the devhost's core lock).
  using Deliver = core::HttpWorker::Deliver;
  explicit SoupTransport(Deliver deliver);
  // Cancels what is under way; answers not yet delivered are dropped with the program.
  ~SoupTransport() override;
  SoupTransport(const SoupTransport&) = delete;
  SoupTransport& operator=(const SoupTransport&) = delete;

  void send(core::HttpRequest request, core::HttpDone done) override;

 private:
  // The worker thread's life: a session of its own under a main context of its own.
  void live(const std::function<void(const core::HttpWorker::Exchange&)>& serve);

  GCancellable* cancellable_;
  core::HttpWorker worker_;  // last: its thread uses the cancellable
};

// Hands the closure to the default main context (the GTK program's main loop).
void deliver_on_main_loop(std::function<void()> closure);

}  // namespace zefko::platform::linux_common
