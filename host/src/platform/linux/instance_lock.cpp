#include "platform/linux/instance_lock.hpp"

#include <fcntl.h>
#include <glib-unix.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <thread>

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

// True when a running instance accepted the connection.
bool hand_over(const sockaddr_un& address) {
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return false;
  return ::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

}  // namespace

core::Result<std::unique_ptr<InstanceLock>> InstanceLock::claim(const std::filesystem::path& folder,
                                                                std::string_view name,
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
    if (hand_over(*address)) return std::unique_ptr<InstanceLock>();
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
  // The launch's arguments and folder are not used, so the connection itself is the message.
  while (true) {
    UniqueFd connection(::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC));
    if (!connection) break;
    if (lock->handler_) {
      try {
        lock->handler_();
      } catch (...) {
        // A failed hand-over is not reported; the running instance carries on.
      }
    }
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace zefko::platform::linux_gtk
