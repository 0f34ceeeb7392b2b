#include "program.hpp"

// Sections: fatal stops · the running instance · the configuration · the launch · run_program.

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <system_error>

#include "command_line.hpp"
#include "data_commands.hpp"
#include "data_safety.hpp"
#include "host.hpp"
#include "host_action.hpp"
#include "sync_request.hpp"

namespace zefko::core {

// ---- fatal stops ------------------------------------------------------------------------------------

void fatal(const std::string& message) {
  std::fprintf(stderr, "zefko: %s\n", message.c_str());
  std::fflush(stderr);
  std::abort();
}

void InstanceHooks::fail(const std::string& message) { fatal(message); }

// ---- start-up marks ------------------------------------------------------------------------------------

void mark_startup(std::string_view step) {
  static const bool wanted = std::getenv("ZEFKO_STARTUP_MARKS") != nullptr;
  if (!wanted) return;
  const auto now = std::chrono::duration<double, std::milli>(std::chrono::system_clock::now().time_since_epoch());
  std::printf("startup %.*s %.3f\n", static_cast<int>(step.size()), step.data(), now.count());
  std::fflush(stdout);
}

void InstanceHooks::log(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
}

// ---- the running instance -----------------------------------------------------------------------------

Instance::Instance(const AppConfiguration& configuration, InstanceHooks& hooks,
                   std::optional<std::filesystem::path> config_dir, std::filesystem::path home)
    : configuration_(configuration), hooks_(hooks), config_dir_(std::move(config_dir)), home_(std::move(home)) {}

Instance::~Instance() {
  // The page stops reaching the application before it goes; the application's databases close
  // with it, and every write the page was told of is committed by then.
  if (page_ != nullptr) page_->serve(nullptr);
}

void Instance::start() {
  try {
    // The window shows first: starting the web engine takes longer than the whole window does,
    // and the window need not wait for it.
    window_ = &hooks_.open_window(configuration_.main_window);
    mark_startup("window");
    hooks_.open_page(*window_, [this](PageHost& page) { on_page_ready(page); });
  } catch (const std::exception& e) {
    hooks_.fail(std::string("running the application failed: ") + e.what());
  }
}

void Instance::on_page_ready(PageHost& page) {
  if (app_) return;
  try {
    page_ = &page;
    mark_startup("web-view");
    // The page loads while the rest is set up: nothing below waits for it, and none of its
    // calls can come before control returns to the event loop, by when the bridge serves.
    page.navigate(configuration_.main_window.url);
    mark_startup("navigation");
    const Platform platform{hooks_.services(configuration_, *window_), window_, &page};
    app_ = std::make_unique<Application>(configuration_, platform, config_dir_, home_);
    bridge_ = std::make_unique<Bridge>(*app_);
    page.serve(bridge_.get());

    // The snapshot at start is the database worker's first job: queued before control returns
    // to the event loop, so before the page, though already on its way, can send its first
    // statement; the copy itself no longer holds up the window.
    Application& app = *app_;
    auto log = [this](const std::string& line) { hooks_.log(line); };
    const auto started = std::chrono::system_clock::now();
    app.database.run([&app, log, started] {
      start_data_safety(app, started, log);
      return std::string();
    });
    hooks_.repeat(SNAPSHOT_CHECK_PERIOD, [this, log] {
      if (!app_) return;
      app_->database.run([&app = *app_, log] {
        keep_daily_snapshot(app, std::chrono::system_clock::now(), log);
        return std::string();
      });
    });

    if (auto setup = setup_host(*app_); !setup) {
      return hooks_.fail("setting up the application failed: " + setup.error().message);
    }
    forward_window_events(*window_, page);
    const MainWindowSettings& settings = configuration_.main_window;
    if (settings.visible && settings.focus) window_->give_page_keyboard();
    mark_startup("setup");
  } catch (const std::exception& e) {
    return hooks_.fail(std::string("running the application failed: ") + e.what());
  }
  for (auto& [message, reply] : std::exchange(pending_, {})) answer(message, std::move(reply));
}

void Instance::receive(std::string message, Reply reply) {
  if (!app_) {
    pending_.emplace_back(std::move(message), std::move(reply));
    return;
  }
  answer(message, std::move(reply));
}

void Instance::answer(std::string_view message, Reply reply) {
  Application& app = *app_;
  if (message.empty()) {
    on_second_instance(app);
    // A restore ends with such a launch: the page loads the restored database, and the launch
    // is answered once it has been told.
    return reload_if_restored(app, [reply = std::move(reply)] { reply(encode_host_answer({})); });
  }
  auto action = decode_host_action(message);
  if (!action) return reply(encode_host_answer(std::unexpected(action.error())));
  answer_host_action(app, *action, std::move(reply));
}

// ---- the configuration ---------------------------------------------------------------------------------

// Nothing in our configuration needs the stack or the thread; both are part of the program's
// required start-up behaviour, which other tools match, so they stay although they look
// removable.
AppConfiguration build_configuration(ProgramHooks& hooks) {
  struct Job {
    std::optional<AppConfiguration> configuration;
    std::string failure;
  } job;
  auto body = [](void* data) {
    auto* job = static_cast<Job*>(data);
    try {
      job->configuration = make_app_configuration();
    } catch (const std::exception& e) {
      job->failure = e.what();
    } catch (...) {
      job->failure = "unknown failure";
    }
  };
  if (!hooks.run_on_new_thread(CONFIGURATION_STACK, body, &job)) fatal("unable to create thread with 8MiB stack");
  if (!job.configuration) {
    std::fprintf(stderr, "zefko: the generated configuration context failed during creation: %s\n",
                 job.failure.c_str());
    std::exit(101);
  }
  return std::move(*job.configuration);
}

// ---- the launch ------------------------------------------------------------------------------------------

namespace {

// The exit code of an outcome: 0, or 1 with the message on the error stream.
int report(const Result<void>& outcome) {
  if (outcome) return 0;
  std::fprintf(stderr, "zefko: %s\n", outcome.error().message.c_str());
  std::fflush(stderr);
  return 1;
}

// Hides, quits, adds, exports, imports or syncs for a launch that is not to become the running
// instance: handed to the running one, or without one, the additions, exports and imports go to
// the plan's file directly (no display needed); a sync needs the running page's engine.
int act_from_outside(ProgramHooks& hooks, const HostAction& action) {
  auto answer = hooks.deliver(encode_host_action(action));
  if (!answer) return report(std::unexpected(answer.error()));
  if (*answer && action.kind == HostAction::Kind::sync) {
    // The running instance answers once its page has synced: the counts, or what went wrong.
    auto line = sync_answer_line(**answer);
    if (!line) return report(std::unexpected(line.error()));
    std::printf("%s\n", line->c_str());
    std::fflush(stdout);
    return 0;
  }
  if (*answer) return report(decode_host_answer(**answer));
  if (action.kind == HostAction::Kind::add || action.kind == HostAction::Kind::export_plan ||
      action.kind == HostAction::Kind::import_plan || action.kind == HostAction::Kind::sync) {
    SqlBridge sql(hooks.config_folder());
    const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::system_clock::now().time_since_epoch());
    return report(perform_offline(sql, action, now.count()));
  }
  // Without an instance there is no window to hide and nothing to end: done as asked.
  return 0;
}

// `--restore`: a running instance learns of it as of a plain later launch, and loads its page
// again; with none, nothing starts.
int restore(ProgramHooks& hooks, const std::string& choice) {
  const int status =
      run_restore_command(hooks.config_folder(), choice, std::chrono::system_clock::now(), std::cout, std::cerr);
  std::cout.flush();
  if (status == 0) (void)hooks.deliver("");
  return status;
}

}  // namespace

// ---- run_program -------------------------------------------------------------------------------------------

int run_program(const std::vector<std::string>& args, ProgramHooks& hooks) {
  mark_startup("main");
  // The command line is read before anything starts, so a mistaken one touches nothing.
  auto command = parse_command_line(args);
  if (!command) {
    std::fprintf(stderr, "zefko: %s\n\n%s", command.error().message.c_str(), usage_text().c_str());
    return 2;
  }
  switch (command->mode) {
    case CommandLine::Mode::help:
      std::fputs(usage_text().c_str(), stdout);
      return 0;
    case CommandLine::Mode::version:
      std::printf("zefko %s\n", std::string(VERSION).c_str());
      return 0;
    case CommandLine::Mode::backups: {
      const int status = run_backups_command(hooks.config_folder(), std::cout, std::cerr);
      std::cout.flush();
      return status;
    }
    case CommandLine::Mode::restore:
      return restore(hooks, command->restore_choice);
    case CommandLine::Mode::forget_autostart: {
      auto forgotten = hooks.forget_own_autostart();
      if (!forgotten) return report(std::unexpected(forgotten.error()));
      std::puts(*forgotten ? "starting with the system: switched off" : "starting with the system: left as it was");
      return 0;
    }
    case CommandLine::Mode::run:
    case CommandLine::Mode::action:
      break;
  }
  std::optional<HostAction> action = command->action;
  if (action && (action->kind == HostAction::Kind::export_plan || action->kind == HostAction::Kind::import_plan)) {
    // The running instance has a working folder of its own.
    std::error_code ec;
    action->path = std::filesystem::absolute(action->path, ec).string();
  }
  const bool starts = !action || action->kind == HostAction::Kind::show || action->kind == HostAction::Kind::toggle;
  if (!starts) return act_from_outside(hooks, *action);
  // An action for a running instance; empty for a plain launch, which shows its window.
  const std::string message = action ? encode_host_action(*action) : std::string();

  hooks.prepare();
  const AppConfiguration configuration = build_configuration(hooks);
  mark_startup("configuration");
  Instance instance(configuration, hooks, hooks.config_folder(), hooks.home_folder());
  auto claimed = hooks.claim(message, [&instance](std::string text, Reply reply) {
    instance.receive(std::move(text), std::move(reply));
  });
  mark_startup("guard");
  if (!claimed) fatal("running the application failed: " + claimed.error().message);
  if (*claimed) {
    // The running instance has this launch.
    if (message.empty() || (*claimed)->empty()) return 0;
    return report(decode_host_answer(**claimed));
  }
  return hooks.run_loop([&instance] { instance.start(); });
}

}  // namespace zefko::core
