#pragma once
// The reliability suite's tools: the real devhost as a child process on a folder of its own, a
// bridge client that speaks as the page does, and the suite's figures. ZEFKO_RELIABILITY=long
// selects the long form (`make reliability`); the short one runs in `make test`.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/plan.hpp"
#include "core/test_support.hpp"

extern char** environ;

namespace zefko::test {

using json = nlohmann::json;
using namespace std::chrono_literals;

inline bool long_form() {
  const char* form = std::getenv("ZEFKO_RELIABILITY");
  return form != nullptr && std::string(form) == "long";
}

// Collected over the whole run and printed at its end.
struct Figures {
  std::atomic<long> runs{0};
  std::atomic<long> acknowledged{0};
  std::atomic<long> lost{0};
  std::atomic<long> integrity_failures{0};
  std::atomic<long> fuzzed{0};
  std::atomic<long> crashes{0};
};

inline Figures& figures() {
  static Figures f;
  return f;
}

// The page's own statements, as its store sends them (the plan's are held to the store's text by
// a unit test); ticking and deleting as its task store sends them.
inline const std::string CONNECTION(core::PLAN_DATABASE);
inline const std::string ADD_TASK(core::statements::INSERT_TASK);
inline const char* const TICK_TASK = "UPDATE tasks SET completed = ? WHERE id = ?";
inline const char* const DELETE_TASK = "DELETE FROM tasks WHERE id = ?";

// The devhost, started on a configuration folder, stopped (killed) by its destructor.
class DevhostProcess {
 public:
  // file_size_limit: the largest file the process may write, in bytes (a full disk).
  // bound_by_permissions: file permissions hold for the process even when the tests run as
  // root, which could otherwise write into any folder (started through util-linux's setpriv,
  // without the capabilities that override them).
  explicit DevhostProcess(const std::filesystem::path& config_dir, const std::filesystem::path& home,
                          std::optional<rlim_t> file_size_limit = std::nullopt, bool bound_by_permissions = false) {
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    const std::string binary = ZEFKO_DEVHOST;
    const std::string dir = config_dir.string();
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry(*e);
      if (entry.starts_with("HOME=") || entry.starts_with("XDG_CONFIG_HOME=")) continue;
      env_text.push_back(entry);
    }
    env_text.push_back("HOME=" + home.string());
    env_text.push_back("XDG_CONFIG_HOME=" + (home / ".config").string());
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {binary, "--port", "0", "--config-dir", dir};
    const bool drop_override = bound_by_permissions && ::geteuid() == 0;
    if (drop_override) {
      argv_text.insert(argv_text.begin(), {"setpriv", "--bounding-set=-dac_override,-dac_read_search", "--"});
    }
    std::vector<char*> argv;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    const int rc = drop_override ? posix_spawnp(&pid_, "setpriv", &actions, nullptr, argv.data(), envp.data())
                                 : posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    if (rc != 0) {
      ::close(out[0]);
      pid_ = -1;
      return;
    }
    if (file_size_limit) {
      const rlimit limit{*file_size_limit, *file_size_limit};
      ::prlimit(pid_, RLIMIT_FSIZE, &limit, nullptr);
    }
    read_address(out[0]);
    ::close(out[0]);
  }
  ~DevhostProcess() { kill(); }
  DevhostProcess(const DevhostProcess&) = delete;
  DevhostProcess& operator=(const DevhostProcess&) = delete;

  bool started() const { return port_ > 0; }
  pid_t pid() const { return pid_; }

  // Whether the process has ended by itself (a crash); reaps it then.
  bool ended() {
    if (pid_ <= 0) return true;
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return true;
    }
    return false;
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::unique_ptr<httplib::Client> client(std::chrono::seconds timeout = 30s) const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port_);
    c->set_read_timeout(timeout);
    c->set_default_headers({{"X-Zefko-Token", token_}});
    return c;
  }

  // One bridge call; nullopt when no answer came (the process is gone).
  std::optional<json> call(httplib::Client& c, const json& request) const {
    auto res = c.Post("/bridge", request.dump(), "application/json");
    if (!res) return std::nullopt;
    json answer = json::parse(res->body, nullptr, false);
    if (answer.is_discarded()) return json{{"ok", false}, {"error", {{"code", "transport"}, {"message", res->body}}}};
    return answer;
  }

  std::optional<json> sql(httplib::Client& c, const char* op, const std::string& query,
                          const json& values = json::array()) const {
    return call(c, {{"op", op}, {"args", {{"db", CONNECTION}, {"query", query}, {"values", values}}}});
  }

 private:
  void read_address(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[256];
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n <= 0) break;
      line.append(buffer, static_cast<std::size_t>(n));
    }
    // http://127.0.0.1:PORT/?token=TOKEN
    const auto colon = line.find(':', 7);
    const auto slash = line.find('/', colon == std::string::npos ? 0 : colon);
    const auto equals = line.find("token=");
    if (colon == std::string::npos || slash == std::string::npos || equals == std::string::npos) return;
    port_ = std::stoi(line.substr(colon + 1, slash - colon - 1));
    token_ = line.substr(equals + 6, line.find('\n') - equals - 6);
  }

  pid_t pid_ = -1;
  int port_ = 0;
  std::string token_;
};

inline bool answered_ok(const std::optional<json>& answer) {
  return answer && answer->is_object() && answer->value("ok", false) == true;
}

// The page's start: open the database and create its tables.
inline bool open_like_the_page(const DevhostProcess& host, httplib::Client& c) {
  return answered_ok(host.call(c, {{"op", "sql.load"}, {"args", {{"db", CONNECTION}}}})) &&
         answered_ok(host.sql(c, "sql.execute", std::string(core::statements::CREATE_TASKS))) &&
         answered_ok(host.sql(c, "sql.execute", std::string(core::statements::CREATE_SETTINGS)));
}

}  // namespace zefko::test
