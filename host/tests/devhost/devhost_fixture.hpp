#pragma once
// A devhost served in-process on a free loopback port, with temporary configuration, XDG and
// home folders, and a client that sends its token; stopped and joined at the end of each test.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "core/test_support.hpp"
#include "platform/devhost/server.hpp"

namespace zefko::test {

using json = nlohmann::json;
namespace devhost = zefko::platform::devhost;

class DevhostTest : public ::testing::Test {
 protected:
  void SetUp() override { start_devhost(); }

  void TearDown() override {
    if (host_) {
      host_->stop();
      if (runner_.joinable()) runner_.join();
    }
  }

  // Starts (again) with the given page folder; nullopt serves the built-in page.
  void start_devhost(std::optional<std::filesystem::path> assets = std::nullopt) {
    TearDown();
    devhost::Options options;
    options.config_dir = config_.path();
    options.xdg_config_home = xdg_.path();
    options.assets = std::move(assets);
    options.test_controls = true;
    host_ = std::make_unique<devhost::Devhost>(options, home_.path());
    auto started = host_->start();
    ASSERT_TRUE(started) << started.error().message;
    runner_ = std::thread([this] { exit_code_ = host_->run(); });
    for (int i = 0; i < 500 && !host_->serving(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_TRUE(host_->serving());
  }

  // A client that speaks as the page does: token header, no Origin.
  std::unique_ptr<httplib::Client> client(bool with_token = true) const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", host_->port());
    c->set_read_timeout(5, 0);
    if (with_token) c->set_default_headers({{"X-Zefko-Token", host_->token()}});
    return c;
  }

  // The bridge's answer to one call, parsed.
  json bridge(const json& call) const {
    auto res = client()->Post("/bridge", call.dump(), "application/json");
    if (!res) {
      ADD_FAILURE() << "no answer from /bridge";
      return json();
    }
    EXPECT_EQ(res->status, 200);
    return json::parse(res->body);
  }

  json post(const std::string& path, const json& body) const {
    auto res = client()->Post(path, body.dump(), "application/json");
    if (!res) {
      ADD_FAILURE() << "no answer from " << path;
      return json();
    }
    EXPECT_EQ(res->status, 200) << path << ": " << res->body;
    return json::parse(res->body);
  }

  json state() const {
    auto res = client()->Get("/test/state");
    if (!res || res->status != 200) {
      ADD_FAILURE() << "no state";
      return json();
    }
    return json::parse(res->body);
  }

  TempDir config_;
  TempDir xdg_;
  TempDir home_;
  std::unique_ptr<devhost::Devhost> host_;
  std::thread runner_;
  int exit_code_ = -1;
};

}  // namespace zefko::test
