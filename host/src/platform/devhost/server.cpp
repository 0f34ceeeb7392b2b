#include "platform/devhost/server.hpp"

// Sections: the token and the admission checks · start-up · the page's files · the bridge and
// the event stream · run and stop. The /test controls are in test_controls.cpp.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <iterator>
#include <random>
#include <system_error>

#include "core/content_type.hpp"
#include "core/host_action.hpp"
#include "platform/linux_common/autostart_xdg.hpp"

namespace zefko::platform::devhost {

namespace fs = std::filesystem;

namespace {

// Chromium keeps up to six connections per host open, each event stream holds one more, and
// every open connection holds a worker: leave plenty.
constexpr std::size_t WORKER_THREADS = 32;
// Comments on an idle event stream: they also reveal listeners that went away.
constexpr std::chrono::seconds KEEP_ALIVE_INTERVAL{15};
// A bridge call answers at once; only a platform dialog may answer later.
constexpr std::chrono::seconds ANSWER_TIMEOUT{30};
// The server compresses a bare "application/json" at Brotli's slowest setting, which takes
// seconds for a large answer on loopback, where compressing buys nothing; with the charset named
// the type is the same to every client and the answer goes out as it is.
constexpr const char* JSON_TYPE = "application/json; charset=utf-8";

// ---- the token and the admission checks -----------------------------------------------------

std::string fresh_token() {
  // 256 bits from the kernel's generator, as hex.
  std::random_device random("/dev/urandom");
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  for (int i = 0; i < 8; ++i) {
    std::uint32_t word = random();
    for (int nibble = 0; nibble < 8; ++nibble, word >>= 4) token += hex[word & 0xf];
  }
  return token;
}

// Takes as long for a near miss as for a wild guess.
bool same_secret(std::string_view given, std::string_view expected) {
  unsigned difference = given.size() == expected.size() ? 0U : 1U;
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const unsigned char g = i < given.size() ? static_cast<unsigned char>(given[i]) : 0U;
    difference |= g ^ static_cast<unsigned char>(expected[i]);
  }
  return difference == 0;
}

void refuse(httplib::Response& response, const std::string& message) {
  response.status = 403;
  response.set_content(core::answer_error({core::code::forbidden, message}), JSON_TYPE);
}

std::optional<std::string> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) return std::nullopt;
  return bytes;
}

}  // namespace

bool Devhost::admit(const httplib::Request& request, std::string_view token,
                    httplib::Response& response) const {
  // A page of another site may reach loopback too; only our own page (or a client that sends
  // no Origin at all, like a test) may call, and only with the token from our address line.
  if (request.has_header("Origin") && (request.get_header_value_count("Origin") != 1 ||
                                       !core::PageSite{page_origin_}.is_origin(request.get_header_value("Origin")))) {
    refuse(response, "calls are served only for the devhost's own page");
    return false;
  }
  if (!same_secret(token, token_)) {
    refuse(response, "missing or wrong token");
    return false;
  }
  return true;
}

// ---- the loop's delayed work ----------------------------------------------------------------

void LockedLoop::post_after(std::chrono::milliseconds delay, std::function<void()> work) {
  std::lock_guard lock(mutex_);
  if (stopping_) return;
  delayed_.emplace(std::chrono::steady_clock::now() + delay, std::move(work));
  if (!thread_.joinable()) thread_ = std::thread([this] { run_delayed(); });
  changed_.notify_one();
}

void LockedLoop::stop() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    delayed_.clear();
  }
  changed_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void LockedLoop::run_delayed() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (delayed_.empty()) {
      changed_.wait(lock);
      continue;
    }
    const auto due = delayed_.begin()->first;
    if (due > std::chrono::steady_clock::now()) {
      changed_.wait_until(lock, due);
      continue;
    }
    auto work = std::move(delayed_.begin()->second);
    delayed_.erase(delayed_.begin());
    // Never the core's lock while this one is held: post_after is called under the core's.
    lock.unlock();
    {
      std::lock_guard core(core_);
      work();
    }
    lock.lock();
  }
}

// ---- start-up -------------------------------------------------------------------------------

Devhost::Devhost(Options options, fs::path home)
    : options_(std::move(options)),
      token_(fresh_token()),
      config_(core::make_app_configuration()),
      window_(display_, config_.main_window),
      autostart_(std::make_unique<linux_common::XdgAutostart>(options_.xdg_config_home)),
      control_([this](int exit_code) { stop(exit_code); }),
      // Answers reach the core under its lock, like every other call into it.
      http_(std::make_unique<linux_common::SoupTransport>([this](std::function<void()> answer) {
        std::lock_guard lock(core_mutex_);
        answer();
      })),
      instance_(config_, *this, options_.config_dir, std::move(home)) {
  server_.new_task_queue = [] { return new httplib::ThreadPool(WORKER_THREADS); };
  // Each bridge answer is one small write; without this, Nagle's algorithm holds it back until the
  // client's delayed acknowledgement, some 30–40 ms a call.
  server_.set_tcp_nodelay(true);
  install_routes();
  if (options_.test_controls) install_test_controls();
}

Devhost::~Devhost() {
  stop();
  // Its delayed work runs in the core: it ends before the core does.
  loop_.stop();
  // Its worker delivers into the core: ended before the core is.
  http_.reset();
}

core::Window& Devhost::open_window(const core::MainWindowSettings&) { return window_; }

void Devhost::open_page(core::Window&, std::function<void(core::PageHost&)> ready) { ready(page_); }

core::Services Devhost::services(const core::AppConfiguration&, core::Window&) {
  core::Services services{autostart_.get(), &urls_, &clock_, &dialogs_, &tray_, &control_};
  services.http = http_.get();
  services.secrets = &secrets_;
  services.loop = &loop_;
  return services;
}

// A devhost runs for a test or a development session, not for days.
void Devhost::repeat(std::chrono::seconds, std::function<void()>) {}

void Devhost::fail(const std::string& message) {
  if (!start_failure_) start_failure_ = message;
}

std::string Devhost::receive(std::string message) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = answer->get_future();
  {
    std::lock_guard lock(core_mutex_);
    instance_.receive(std::move(message), [answer](std::string given) { answer->set_value(std::move(given)); });
  }
  if (future.wait_for(core::HANDOVER_ANSWER_WAIT) != std::future_status::ready) {
    return core::encode_host_answer(core::fail("the running instance gave no answer in time"));
  }
  return future.get();
}

core::Result<void> Devhost::start() {
  {
    std::lock_guard lock(core_mutex_);
    instance_.start();
    if (start_failure_) return core::fail(*start_failure_);
  }
  if (options_.port == 0) {
    port_ = server_.bind_to_any_port("127.0.0.1");
  } else if (server_.bind_to_port("127.0.0.1", options_.port)) {
    port_ = options_.port;
  } else {
    port_ = -1;
  }
  if (port_ <= 0) {
    return core::fail("cannot listen on 127.0.0.1:" + std::to_string(options_.port));
  }
  host_ = "127.0.0.1:" + std::to_string(port_);
  page_origin_ = origin() + "/";
  return {};
}

std::string Devhost::origin() const { return "http://" + host_; }

std::string Devhost::url() const { return origin() + "/?token=" + token_; }

void Devhost::install_routes() {
  server_.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
    // Another name for loopback (a rebound DNS name) would make another site's page same-origin.
    if (request.get_header_value_count("Host") != 1 || request.get_header_value("Host") != host_) {
      refuse(response, "wrong Host");
      return httplib::Server::HandlerResponse::Handled;
    }
    // This runs before the body is read: a caller without the token must not make us read (and
    // hold) whatever it sends. The connection closes, so the unread body is never taken for the
    // next request.
    if (request.method == "POST" && !admit(request, request.get_header_value("X-Zefko-Token"), response)) {
      response.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server_.set_exception_handler([](const httplib::Request&, httplib::Response& response, std::exception_ptr) {
    response.status = 500;
    response.set_content(core::answer_error({core::code::failed, "internal error"}), JSON_TYPE);
  });

  server_.Get("/", [this](const httplib::Request&, httplib::Response& response) {
    serve_page_file("index.html", response);
  });
  server_.Get("/index.html", [this](const httplib::Request&, httplib::Response& response) {
    serve_page_file("index.html", response);
  });
  server_.Get(R"(/assets/.+)", [this](const httplib::Request& request, httplib::Response& response) {
    serve_page_file(std::string_view(request.path).substr(1), response);
  });

  server_.Post("/bridge", [this](const httplib::Request& request, httplib::Response& response) {
    if (!admit(request, request.get_header_value("X-Zefko-Token"), response)) return;
    response.set_header("Cache-Control", "no-store");
    response.set_content(call_bridge(request.body), JSON_TYPE);
  });

  server_.Get("/events", [this](const httplib::Request& request, httplib::Response& response) {
    if (!admit(request, request.get_param_value("token"), response)) return;
    // Registered before the answer starts, so an event emitted once the client sees the stream
    // open reaches it.
    const EventHub::ListenerId id = events_.connect();
    response.set_header("Cache-Control", "no-store");
    response.set_chunked_content_provider(
        "text/event-stream",
        [this, id](std::size_t offset, httplib::DataSink& sink) {
          std::string frames;
          if (offset == 0) {
            frames = ": connected\n\n";
          } else if (!events_.wait(id, KEEP_ALIVE_INTERVAL, frames)) {
            sink.done();
            return true;
          }
          if (frames.empty()) frames = ": keep-alive\n\n";
          // A failed write means the listener went away; the releaser below forgets it.
          return sink.write(frames.data(), frames.size());
        },
        [this, id](bool) { events_.disconnect(id); });
  });
}

// ---- the page's files -----------------------------------------------------------------------

void Devhost::serve_page_file(std::string_view path, httplib::Response& response) const {
  response.set_header("Cache-Control", "no-store");
  if (!options_.assets) {
    core::ResourceAnswer answer = core::answer_asset(path);
    response.status = answer.status;
    if (answer.status == 200) response.set_content(std::move(answer.body), answer.content_type);
    return;
  }

  const fs::path relative = fs::path(path).lexically_normal();
  std::error_code ec;
  const fs::path root = fs::canonical(*options_.assets, ec);
  const fs::path file = ec ? fs::path() : fs::weakly_canonical(root / relative, ec);
  // Served only from inside the folder, whatever "..", links or odd bytes the path holds.
  const auto [root_end, file_it] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
  if (ec || relative.is_absolute() || root_end != root.end() || !fs::is_regular_file(file, ec)) {
    response.status = 404;
    return;
  }
  auto bytes = read_file(file);
  if (!bytes) {
    response.status = 500;
    return;
  }
  response.set_content(std::move(*bytes), std::string(core::content_type_for(file.filename().string())));
}

// ---- the bridge -----------------------------------------------------------------------------

namespace {

bool is_sql_execute(std::string_view request) {
  const core::json call = core::json::parse(request, nullptr, false);
  return call.is_object() && call.value("op", core::json()) == "sql.execute";
}

}  // namespace

std::string Devhost::call_bridge(std::string_view request) {
  auto answer = std::make_shared<std::promise<std::string>>();
  std::future<std::string> future = answer->get_future();
  {
    std::lock_guard lock(core_mutex_);
    if (failing_sql_executes_ > 0 && is_sql_execute(request)) {
      --failing_sql_executes_;
      return core::answer_error({core::code::failed, "disk I/O error (the test controls fail this write)"});
    }
    core::serve_page_call(page_.bridge(), core::Caller{std::string(core::MAIN_WINDOW_LABEL), true}, request,
                          [answer](std::string text) { answer->set_value(std::move(text)); });
  }
  if (future.wait_for(ANSWER_TIMEOUT) != std::future_status::ready) {
    return core::answer_error({core::code::failed, "the host gave no answer in time"});
  }
  return future.get();
}

// ---- run and stop ---------------------------------------------------------------------------

int Devhost::run() {
  if (!stop_requested_) server_.listen_after_bind();
  return exit_code_;
}

void Devhost::stop(int exit_code) {
  if (!stop_requested_.exchange(true)) exit_code_ = exit_code;
  // The event streams first: the server waits for every connection's worker to finish.
  events_.close();
  server_.stop();
}

}  // namespace zefko::platform::devhost
