#include "platform/linux/instance_lock.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/sync_request.hpp"

namespace zefko::platform::linux_gtk {

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

namespace {

std::unexpected<core::Error> os_failure(const std::string& what) {
  return core::fail("single instance: " + what + ": " + std::strerror(errno));
}

core::Result<sockaddr_un> socket_address(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof address.sun_path)
    return core::fail("single instance: socket path too long: " + text);
  std::memcpy(address.sun_path, text.c_str(), text.size() + 1);
  return address;
}

// A hand-over message or answer larger than this is not ours.
constexpr std::size_t MESSAGE_LIMIT = 1 << 20;

void set_receive_timeout(int fd, std::chrono::milliseconds timeout) {
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(timeout.count() / 1000);
  limit.tv_usec = static_cast<suseconds_t>((timeout.count() % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
}

bool write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return false;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

// Everything up to the other side's close; nullopt on a timeout, an error or too much.
std::optional<std::string> read_all(int fd) {
  std::string text;
  char buffer[4096];
  while (true) {
    const ssize_t got = ::recv(fd, buffer, sizeof buffer, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return text;
    text.append(buffer, static_cast<std::size_t>(got));
    if (text.size() > MESSAGE_LIMIT) return std::nullopt;
  }
}

// The running instance's answer (empty when `wait` is false: the message is on its way); nullopt
// when none accepted the connection.
core::Result<std::optional<std::string>> hand_over(const sockaddr_un& address, std::string_view message,
                                                   bool wait) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return os_failure("cannot create a socket");
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    return std::optional<std::string>();
  }
  // An export may take the instance a moment and a sync up to its wait; a hung one must not hold
  // this launch for ever.
  set_receive_timeout(fd.get(), core::HANDOVER_ANSWER_WAIT);
  if (!write_all(fd.get(), message) || ::shutdown(fd.get(), SHUT_WR) != 0) {
    return os_failure("cannot hand over to the running instance");
  }
  if (!wait) return std::optional<std::string>(std::string());
  auto answer = read_all(fd.get());
  if (!answer) return core::fail("single instance: the running instance did not answer");
  return answer;
}

}  // namespace

core::Result<std::optional<std::string>> InstanceLock::deliver(const std::filesystem::path& folder,
                                                               std::string_view name, std::string_view message) {
  auto address = socket_address(folder / (std::string(name) + ".sock"));
  if (!address) return std::unexpected(address.error());
  return hand_over(*address, message, true);
}

core::Result<std::unique_ptr<InstanceLock>> InstanceLock::claim(const std::filesystem::path& folder,
                                                                std::string_view name, std::string_view message,
                                                                std::chrono::milliseconds patience) {
  if (g_mkdir_with_parents(folder.c_str(), 0700) != 0) return os_failure("cannot create " + folder.string());
  const auto lock_path = folder / (std::string(name) + ".lock");
  const auto socket_path = folder / (std::string(name) + ".sock");
  auto address = socket_address(socket_path);
  if (!address) return std::unexpected(address.error());

  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
  if (!lock) return os_failure("cannot open " + lock_path.string());

  const auto deadline = std::chrono::steady_clock::now() + patience;
  while (true) {
    if (::flock(lock.get(), LOCK_EX | LOCK_NB) == 0) break;
    if (errno != EWOULDBLOCK && errno != EINTR) return os_failure("cannot lock " + lock_path.string());
    // The message is buffered in the connection: the instance reads it on its own time, even
    // after this launch has gone.
    auto answer = hand_over(*address, message, false);
    if (!answer) return std::unexpected(answer.error());
    if (*answer) return std::unique_ptr<InstanceLock>();
    // The holder is still starting (not listening yet) or just ending (the lock is about to go).
    if (std::chrono::steady_clock::now() >= deadline) {
      return core::fail("single instance: the running instance does not answer on " + socket_path.string());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  // The lock is ours, so a socket file left here belongs to an instance that is gone.
  ::unlink(socket_path.c_str());
  UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener) return os_failure("cannot create a socket");
  if (::bind(listener.get(), reinterpret_cast<const sockaddr*>(&*address), sizeof *address) != 0) {
    return os_failure("cannot bind " + socket_path.string());
  }
  if (::listen(listener.get(), 16) != 0) return os_failure("cannot listen on " + socket_path.string());
  return std::unique_ptr<InstanceLock>(new InstanceLock(std::move(lock), std::move(listener), socket_path));
}

InstanceLock::InstanceLock(UniqueFd lock, UniqueFd listener, std::filesystem::path socket_path)
    : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {
  source_ = g_unix_fd_add(listener_.get(), G_IO_IN, on_connection, this);
}

InstanceLock::~InstanceLock() {
  if (source_ != 0) g_source_remove(source_);
  // Still holding the lock, so the socket file is ours to remove.
  ::unlink(socket_path_.c_str());
}

gboolean InstanceLock::on_connection(gint fd, GIOCondition, gpointer self) {
  auto* lock = static_cast<InstanceLock*>(self);
  while (true) {
    UniqueFd connection(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) break;
    // A launch writes its few bytes at once; one that stalls must not hold the main loop.
    set_receive_timeout(connection.get(), std::chrono::seconds(2));
    const auto message = read_all(connection.get());
    if (!message) continue;
    // The answer may come later (an addition waits for the database); the connection stays
    // open until then, and closes unanswered when the reply is dropped.
    auto held = std::make_shared<UniqueFd>(std::move(connection));
    core::Reply reply = [held](std::string answer) { (void)write_all(held->get(), answer); };
    if (!lock->handler_) {
      reply({});
      continue;
    }
    try {
      lock->handler_(*message, std::move(reply));
    } catch (...) {
      // A failed hand-over is not reported here; the running instance carries on.
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace zefko::platform::linux_gtk
