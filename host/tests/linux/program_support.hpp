#pragma once
// Support for tests of the real program: a private run environment (an X server with a window
// manager, a D-Bus session and XDG folders of its own, so tests may run side by side and find
// only their own windows), the program started in it, and what the X server and the window
// manager say about its window.
//   waiting · RunEnvironment · Program · XServer

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/test_support.hpp"

// Xlib last: its macros (None, Status, Bool...) would clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace zefko::test {

using namespace std::chrono_literals;

// ---- waiting ------------------------------------------------------------------------------------

// Checks until `done` holds; false after `timeout`. The machine may be busy: generous timeouts.
template <class Done>
bool eventually(Done done, std::chrono::milliseconds timeout = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(100ms);
  }
  return true;
}

// ---- RunEnvironment -----------------------------------------------------------------------------

// Fresh XDG folders, a private X server (Xvfb, 1920 x 1080 unless told) managed by openbox, and a private
// session bus (or an address where no bus answers). Every process started by spawn() carries a
// mark, and whatever is left of them when the environment ends is killed.
class RunEnvironment {
 public:
  enum class Bus { session, none };

  explicit RunEnvironment(Bus bus = Bus::session, const std::string& screen = "1920x1080x24") {
    for (const char* sub : {"config", "data", "cache", "runtime"})
      std::filesystem::create_directories(dir_ / sub);
    std::filesystem::permissions(dir_ / "runtime", std::filesystem::perms::owner_all);
    start_display(screen);
    const auto socket = dir_ / "bus";
    bus_address_ = "unix:path=" + socket.string();
    if (bus == Bus::none) return;
    spawn({"dbus-daemon", "--session", "--nofork", "--address=" + bus_address_}, dir_ / "bus.log");
    if (!eventually([&] { return std::filesystem::exists(socket); }, 10s)) ADD_FAILURE() << "no D-Bus daemon";
  }

  ~RunEnvironment() {
    kill_marked(SIGTERM);
    eventually([&] { return marked_processes().empty(); }, 5s);
    kill_marked(SIGKILL);
    // Reap our own children (the others belonged to the program).
    while (::waitpid(-1, nullptr, WNOHANG) > 0) {
    }
  }

  RunEnvironment(const RunEnvironment&) = delete;
  RunEnvironment& operator=(const RunEnvironment&) = delete;

  const std::filesystem::path& path() const { return dir_.path(); }
  // The private session bus, as DBUS_SESSION_BUS_ADDRESS names it.
  const std::string& bus_address() const { return bus_address_; }
  // The private X server, as DISPLAY names it.
  const std::string& display() const { return display_; }
  std::filesystem::path config_home() const { return dir_ / "config"; }
  std::filesystem::path data_home() const { return dir_ / "data"; }
  std::filesystem::path cache_home() const { return dir_ / "cache"; }
  // The application's configuration folder inside this environment.
  std::filesystem::path app_config() const { return config_home() / "com.vornel.desktop"; }

  // Starts a process in this environment; its output goes to `log`, and `fd3`, when given,
  // becomes its file descriptor 3.
  pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log, int fd3 = -1) const {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      const auto name = entry.substr(0, entry.find('='));
      if (name == "XDG_CONFIG_HOME" || name == "XDG_DATA_HOME" || name == "XDG_CACHE_HOME" ||
          name == "XDG_RUNTIME_DIR" || name == "DBUS_SESSION_BUS_ADDRESS" || name == "ZEFKO_TEST_RUN" ||
          name == "DISPLAY" || name == "WAYLAND_DISPLAY") {
        continue;
      }
      env_text.push_back(entry);
    }
    env_text.push_back("XDG_CONFIG_HOME=" + config_home().string());
    env_text.push_back("XDG_DATA_HOME=" + data_home().string());
    env_text.push_back("XDG_CACHE_HOME=" + cache_home().string());
    env_text.push_back("XDG_RUNTIME_DIR=" + (dir_ / "runtime").string());
    env_text.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus_address_);
    if (!display_.empty()) env_text.push_back("DISPLAY=" + display_);
    env_text.push_back(mark());

    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    if (fd3 >= 0) posix_spawn_file_actions_adddup2(&actions, fd3, 3);
    pid_t pid = -1;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
      ADD_FAILURE() << "cannot start " << argv[0];
      return -1;
    }
    return pid;
  }

  // Runs a tool in this environment (on its display) to its end; its exit code.
  int run(const std::vector<std::string>& argv) const {
    const pid_t pid = spawn(argv, dir_ / "tools.log");
    int raw = 0;
    if (pid <= 0 || ::waitpid(pid, &raw, 0) != pid) return -1;
    return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  }

  // Processes of this environment still alive (zombies not counted).
  std::vector<pid_t> marked_processes() const {
    std::vector<pid_t> pids;
    const std::string wanted = mark();
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
      const std::string name = entry.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream status(entry.path() / "status");
      std::string line;
      bool zombie = false;
      while (std::getline(status, line)) {
        if (line.starts_with("State:")) zombie = line.find('Z') != std::string::npos;
      }
      if (zombie) continue;
      std::ifstream environ_file(entry.path() / "environ", std::ios::binary);
      std::string var;
      while (std::getline(environ_file, var, '\0')) {
        if (var == wanted) {
          pids.push_back(std::stoi(name));
          break;
        }
      }
    }
    return pids;
  }

 private:
  std::string mark() const { return "ZEFKO_TEST_RUN=" + dir_.path().string(); }
  void kill_marked(int signal) const {
    for (pid_t pid : marked_processes()) ::kill(pid, signal);
  }

  // Xvfb picks a free display and writes its number to fd 3 once it accepts clients; openbox
  // then manages it (windows mapped before that would stay unmanaged).
  void start_display(const std::string& screen) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return;
    }
    spawn({"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp"}, dir_ / "xvfb.log",
          ends[1]);
    ::close(ends[1]);
    std::string number;
    char c = 0;
    while (::read(ends[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(ends[0]);
    if (number.empty()) {
      ADD_FAILURE() << "Xvfb did not start";
      return;
    }
    display_ = ":" + number;
    spawn({"openbox", "--sm-disable"}, dir_ / "openbox.log");
    Display* x = XOpenDisplay(display_.c_str());
    if (x == nullptr) {
      ADD_FAILURE() << "cannot open " << display_;
      return;
    }
    const Atom check = XInternAtom(x, "_NET_SUPPORTING_WM_CHECK", False);
    const bool managed = eventually(
        [&] {
          Atom type = 0;
          int format = 0;
          unsigned long count = 0, rest = 0;
          unsigned char* data = nullptr;
          XGetWindowProperty(x, DefaultRootWindow(x), check, 0, 1, False, XA_WINDOW, &type, &format, &count,
                             &rest, &data);
          if (data != nullptr) XFree(data);
          return count == 1;
        },
        20s);
    XCloseDisplay(x);
    if (!managed) ADD_FAILURE() << "openbox did not start";
  }

  TempDir dir_;
  std::string display_;
  std::string bus_address_;
};

// ---- Program ---------------------------------------------------------------------------------------

// One launch of the program. Ended (SIGTERM, then SIGKILL) when the object goes.
class Program {
 public:
  // The built program by default; another (an installed one) or the same with arguments.
  explicit Program(const RunEnvironment& env, const std::vector<std::string>& argv = {ZEFKO_BINARY}) {
    static int launches = 0;
    log_ = env.path() / ("zefko-" + std::to_string(++launches) + ".log");
    pid_ = env.spawn(argv, log_);
  }

  ~Program() {
    if (pid_ <= 0 || status_) return;
    ::kill(pid_, SIGTERM);
    if (!wait_exit(10s)) {
      ::kill(pid_, SIGKILL);
      wait_exit(10s);
    }
  }

  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  pid_t pid() const { return pid_; }
  std::string log() const {
    std::ifstream in(log_);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // The exit code (or 128 + signal) once the program has ended within `timeout`.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout) {
    eventually([&] { return poll(); }, timeout);
    return status_;
  }

  bool running() { return !poll(); }

 private:
  bool poll() {
    if (status_) return true;
    int raw = 0;
    if (::waitpid(pid_, &raw, WNOHANG) != pid_) return false;
    status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
  }

  std::filesystem::path log_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

// ---- XServer -----------------------------------------------------------------------------------------

struct Geometry {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  bool viewable = false;
};

// A moment in a window's life as the root window saw it (its own or its frame's).
struct Configured {
  ::Window window;
  int x, y, width, height;
};

class XServer {
 public:
  explicit XServer(const std::string& name) : display_(XOpenDisplay(name.c_str())) {
    if (display_ == nullptr) {
      ADD_FAILURE() << "cannot open the X display " << name;
      return;
    }
    root_ = DefaultRootWindow(display_);
  }
  ~XServer() {
    if (display_ != nullptr) XCloseDisplay(display_);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  bool ok() const { return display_ != nullptr; }
  Display* display() const { return display_; }

  int screen_width() const { return DisplayWidth(display_, DefaultScreen(display_)); }
  int screen_height() const { return DisplayHeight(display_, DefaultScreen(display_)); }

  Atom atom(const char* name) const { return XInternAtom(display_, name, False); }

  // The window manager's managed windows.
  std::vector<::Window> clients() const {
    std::vector<::Window> out;
    for (long w : cardinals(root_, "_NET_CLIENT_LIST", XA_WINDOW)) out.push_back(static_cast<::Window>(w));
    return out;
  }

  // The program's windows: those the window manager manages under the title "Zefko" (GTK does
  // not set _NET_WM_PID here, so the private display is what tells them apart).
  std::vector<::Window> zefko_windows() const {
    std::vector<::Window> out;
    for (::Window w : clients()) {
      char* name = nullptr;
      if (XFetchName(display_, w, &name) != 0 && name != nullptr) {
        if (std::string(name) == "Zefko") out.push_back(w);
        XFree(name);
      }
    }
    return out;
  }

  // The program's main window, once the window manager manages it.
  std::optional<::Window> wait_for_window(std::chrono::milliseconds timeout = 90s) const {
    std::optional<::Window> found;
    eventually(
        [&] {
          const auto windows = zefko_windows();
          if (!windows.empty()) found = windows.front();
          return found.has_value();
        },
        timeout);
    return found;
  }

  std::vector<long> cardinals(::Window w, const char* property, Atom type) const {
    std::vector<long> out;
    Atom actual = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long rest = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display_, w, atom(property), 0, 1024, False, type, &actual, &format, &count, &rest,
                           &data) == Success &&
        data != nullptr && format == 32) {
      const long* values = reinterpret_cast<const long*>(data);
      out.assign(values, values + count);
    }
    if (data != nullptr) XFree(data);
    return out;
  }

  std::set<std::string> atom_names(::Window w, const char* property) const {
    std::set<std::string> out;
    for (long a : cardinals(w, property, XA_ATOM)) {
      char* name = XGetAtomName(display_, static_cast<Atom>(a));
      if (name != nullptr) {
        out.insert(name);
        XFree(name);
      }
    }
    return out;
  }

  Geometry geometry(::Window w) const {
    XWindowAttributes attributes{};
    Geometry g;
    if (XGetWindowAttributes(display_, w, &attributes) == 0) return g;
    ::Window child = 0;
    XTranslateCoordinates(display_, w, root_, 0, 0, &g.x, &g.y, &child);
    g.width = attributes.width;
    g.height = attributes.height;
    g.viewable = attributes.map_state == IsViewable;
    return g;
  }

  // The window's geometry once it has not moved or changed size for a second: the window manager
  // and the program may still be placing a window some time after it is shown.
  Geometry settled(::Window w, std::chrono::milliseconds timeout = 30s) const {
    Geometry last = geometry(w);
    int still = 0;
    eventually(
        [&] {
          const Geometry now = geometry(w);
          const bool same =
              now.x == last.x && now.y == last.y && now.width == last.width && now.height == last.height;
          still = same ? still + 1 : 0;
          last = now;
          return still >= 10;
        },
        timeout);
    return last;
  }

  // Whether the page's first render is on screen: only it draws the floating button (48 px round,
  // 14 px in from the window's right and bottom edges), here in the default theme's accent #a098eb
  // just below its plus. The page places the window before that render, so its placement is done.
  bool shows_first_render(::Window w) const {
    const Geometry g = geometry(w);
    if (!g.viewable) return false;
    const auto pixel = pixels(g.x + g.width - 38, g.y + g.height - 38 + 15, 1, 1);
    if (pixel.size() != 1) return false;
    for (int shift : {16, 8, 0}) {
      const int have = static_cast<int>((pixel[0] >> shift) & 0xFF);
      const int accent = (0xa098eb >> shift) & 0xFF;
      if (std::abs(have - accent) > 6) return false;
    }
    return true;
  }

  ::Window active_window() const {
    const auto active = cardinals(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW);
    return active.empty() ? 0 : static_cast<::Window>(active[0]);
  }

  // The window manager's close request, as a pager or "wmctrl -c" sends it (and Alt+F4 makes).
  void request_close(::Window w) const { send_to_root(w, "_NET_CLOSE_WINDOW", {CurrentTime, 2}); }

  // Another client asks for a size; the window manager applies the window's size hints.
  void request_size(::Window w, int width, int height) const {
    XResizeWindow(display_, w, static_cast<unsigned>(width), static_cast<unsigned>(height));
    XFlush(display_);
  }

  // The pixels of a rectangle of the screen, as 0xRRGGBB.
  std::vector<unsigned long> pixels(int x, int y, int width, int height) const {
    std::vector<unsigned long> out;
    XImage* image = XGetImage(display_, root_, x, y, static_cast<unsigned>(width),
                              static_cast<unsigned>(height), AllPlanes, ZPixmap);
    if (image == nullptr) return out;
    for (int row = 0; row < height; ++row) {
      for (int col = 0; col < width; ++col) out.push_back(XGetPixel(image, col, row) & 0xFFFFFF);
    }
    XDestroyImage(image);
    return out;
  }

  // Starts recording what the root window sees configured (frames and unmanaged windows).
  void watch_root() const {
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
  }
  // Everything recorded since the last call.
  std::vector<Configured> drain_configured() const {
    std::vector<Configured> out;
    while (XPending(display_) > 0) {
      XEvent event;
      XNextEvent(display_, &event);
      if (event.type == ConfigureNotify) {
        const auto& c = event.xconfigure;
        out.push_back({c.window, c.x, c.y, c.width, c.height});
      }
    }
    return out;
  }
  // The window that holds `w` on the root: the window manager's frame, or `w` itself.
  ::Window toplevel_of(::Window w) const {
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    while (XQueryTree(display_, w, &root, &parent, &children, &count) != 0) {
      if (children != nullptr) XFree(children);
      if (parent == root || parent == 0) return w;
      w = parent;
    }
    return w;
  }

 private:
  void send_to_root(::Window w, const char* message, std::vector<long> data) const {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = atom(message);
    event.xclient.format = 32;
    for (std::size_t i = 0; i < data.size() && i < 5; ++i) event.xclient.data.l[i] = data[i];
    XSendEvent(display_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &event);
    XFlush(display_);
  }

  Display* display_ = nullptr;
  ::Window root_ = 0;
};

}  // namespace zefko::test
