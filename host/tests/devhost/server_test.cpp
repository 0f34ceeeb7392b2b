// The devhost's HTTP front on loopback: who is admitted, the bridge on a real SQLite file, the
// event stream, the page's files and the test controls' wiring to the core.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>

#include "devhost/devhost_fixture.hpp"

namespace zefko::test {
namespace {

using namespace std::chrono_literals;

// Leaves a trace when it runs, the file vornel.db, so the tests can tell a refused call from one
// that was carried out.
const json CREATE_TABLE = {
    {"op", "sql.execute"},
    {"args", {{"db", "sqlite:vornel.db"}, {"query", "CREATE TABLE t (a)"}, {"values", json::array()}}}};

// The whole address must match, so anything before or after the 64 hex digits of the token fails
// the test.
TEST_F(DevhostTest, AddressLineCarriesTheLoopbackPortAndAFreshLongToken) {
  const std::regex line(R"(http://127\.0\.0\.1:(\d+)/\?token=([0-9a-f]{64}))");
  std::smatch m;
  const std::string url = host_->url();
  ASSERT_TRUE(std::regex_match(url, m, line)) << url;
  EXPECT_EQ(std::stoi(m[1]), host_->port());

  // The second devhost is only constructed, not started: its token exists from construction on,
  // and it takes no port.
  devhost::Options other;
  other.config_dir = config_.path();
  other.xdg_config_home = xdg_.path();
  devhost::Devhost second(other, home_.path());
  EXPECT_NE(second.token(), host_->token());
}

// One call that must be refused. The headers are the complete set the test adds, since the client
// used for it doesn't send the token by itself.
struct Refusal {
  std::string name;
  std::string path;
  httplib::Headers headers;
};

TEST_F(DevhostTest, RefusesCallsWithoutTheTokenFromAnotherOriginOrForAnotherHost) {
  const std::string token = host_->token();
  std::string near_miss = token;
  // Changes the last digit whatever it is: '0' becomes '1' and anything else becomes '0', so the
  // near miss can't equal the token by chance.
  near_miss.back() = near_miss.back() == '0' ? '1' : '0';
  const std::string port = std::to_string(host_->port());
  // The cases with the right token get just one other header wrong, so the refusal can only come
  // from that header. The query case matters because /events does take its token there, while
  // /bridge must not.
  const std::vector<Refusal> cases = {
      {"no token", "/bridge", {}},
      {"empty token", "/bridge", {{"X-Zefko-Token", ""}}},
      {"token differing in the last digit", "/bridge", {{"X-Zefko-Token", near_miss}}},
      {"token's prefix", "/bridge", {{"X-Zefko-Token", token.substr(0, 32)}}},
      {"token with a suffix", "/bridge", {{"X-Zefko-Token", token + "0"}}},
      {"token in the query instead of the header", "/bridge?token=" + token, {}},
      {"another site's page", "/bridge", {{"X-Zefko-Token", token}, {"Origin", "http://example.com"}}},
      {"loopback by another name",
       "/bridge",
       {{"X-Zefko-Token", token}, {"Origin", "http://localhost:" + port}}},
      {"an opaque origin", "/bridge", {{"X-Zefko-Token", token}, {"Origin", "null"}}},
      {"another port",
       "/bridge",
       {{"X-Zefko-Token", token}, {"Origin", "http://127.0.0.1:" + std::to_string(host_->port() + 1)}}},
      {"a rebound host name", "/bridge", {{"X-Zefko-Token", token}, {"Host", "attacker.test:" + port}}},
      {"localhost as Host", "/bridge", {{"X-Zefko-Token", token}, {"Host", "localhost:" + port}}},
      {"test controls without the token", "/test/window", {}},
  };
  for (const Refusal& c : cases) {
    SCOPED_TRACE(c.name);
    auto res = client(false)->Post(c.path, c.headers, CREATE_TABLE.dump(), "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
    // Parsing without exceptions turns a body that isn't JSON into a discarded value, so the next
    // check fails with the body printed instead of the test being thrown out.
    const json answer = json::parse(res->body, nullptr, false);
    ASSERT_TRUE(answer.is_object()) << res->body;
    // The default is the opposite of what is expected, so an answer without "ok" fails too.
    EXPECT_EQ(answer.value("ok", true), false);
    EXPECT_EQ(answer.value(json::json_pointer("/error/code"), std::string()), "forbidden");
  }
  // Nothing ran: the statement never reached SQLite.
  EXPECT_FALSE(std::filesystem::exists(config_ / "vornel.db"));

  // The counterpart to the refusals: the same statement with the host's own origin must succeed,
  // which shows that the calls above weren't refused for being malformed.
  auto own_origin =
      client()->Post("/bridge", {{"Origin", host_->origin()}}, CREATE_TABLE.dump(), "application/json");
  ASSERT_TRUE(own_origin);
  EXPECT_EQ(json::parse(own_origin->body).value("ok", false), true) << own_origin->body;
}

// A caller with a wrong token announces a huge body and sends none of it: the refusal must come
// at once, from the headers alone. A server that read the body first would wait for it and
// answer only when its read timed out, with something other than the refusal.
TEST_F(DevhostTest, AWrongTokenIsRefusedBeforeTheBodyIsRead) {
  for (const std::string path : {"/bridge", "/test/window"}) {
    SCOPED_TRACE(path);
    // A plain socket, because an HTTP client would send the body along with the headers.
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(host_->port()));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Bounds each recv to twenty seconds; after that it returns -1, the loop below ends and the
    // check on the status line fails instead of the test hanging.
    timeval wait{20, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Only the token is wrong here: Host names the right port and there is no Origin. The
    // announced length is 200 * 1024 * 1024 bytes, and nothing follows the blank line.
    const std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(host_->port()) +
                             "\r\nX-Zefko-Token: wrong\r\nContent-Type: application/json\r\n"
                             "Content-Length: 209715200\r\n\r\n";
    ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
    std::string received;
    char buffer[4096];
    ssize_t n = 0;
    // The answer may come in several pieces, so reading goes on until the blank line after its
    // headers, or until the connection closes or times out.
    while (received.find("\r\n\r\n") == std::string::npos && (n = ::recv(fd, buffer, sizeof buffer, 0)) > 0) {
      received.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    // With position 0, rfind only looks at the very start, so this is a "starts with" test.
    EXPECT_EQ(received.rfind("HTTP/1.1 403", 0), 0u) << received;
  }
}

TEST_F(DevhostTest, EventStreamAndStateRefuseAWrongToken) {
  auto c = client(false);
  // The event stream is tried with no token and with one that lacks its first digit, so 63 digits
  // instead of 64.
  for (const std::string& path :
       std::vector<std::string>{"/events", "/events?token=" + host_->token().substr(1), "/test/state"}) {
    SCOPED_TRACE(path);
    auto res = c->Get(path);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 403);
  }
  // This client does send the right token, so the name in Host is the only ground for refusal.
  auto wrong_host = client()->Get("/test/state", {{"Host", "localhost:" + std::to_string(host_->port())}});
  ASSERT_TRUE(wrong_host);
  EXPECT_EQ(wrong_host->status, 403);
}

TEST_F(DevhostTest, BridgeRoundTripReachesASqliteFileInTheConfigurationFolder) {
  EXPECT_EQ(bridge(CREATE_TABLE).value("ok", false), true);
  EXPECT_TRUE(std::filesystem::is_regular_file(config_ / "vornel.db"));

  // One value each of text, floating point and null, to show that the bridge binds and returns
  // every one of them unchanged.
  const json insert = bridge({{"op", "sql.execute"},
                              {"args",
                               {{"db", "sqlite:vornel.db"},
                                {"query", "INSERT INTO t (a) VALUES (?), (?), (?)"},
                                {"values", {"文字", 2.5, nullptr}}}}});
  ASSERT_EQ(insert.value("ok", false), true) << insert;
  EXPECT_EQ(insert["value"]["rowsAffected"], 3);
  // Row ids in a new table start at 1, so the last of three rows has id 3.
  EXPECT_EQ(insert["value"]["lastInsertId"], 3);

  // The alias becomes the key of each row's object, and ordering by rowid gives the rows back as
  // they were inserted.
  const json rows = bridge({{"op", "sql.select"},
                            {"args",
                             {{"db", "sqlite:vornel.db"},
                              {"query", "SELECT a AS value FROM t ORDER BY rowid"},
                              {"values", json::array()}}}});
  ASSERT_EQ(rows.value("ok", false), true) << rows;
  EXPECT_EQ(rows["value"], json::parse(R"([{"value":"文字"},{"value":2.5},{"value":null}])"));
}

// A refused operation still answers with status 200, which bridge() checks, and carries its reason
// in error.code. An operation that is known but not allowed is told apart from one that doesn't
// exist.
TEST_F(DevhostTest, BridgeRefusalsAreAnswersNotTransportErrors) {
  const json not_allowed = bridge({{"op", "window.setAlwaysOnTop"}, {"args", {{"alwaysOnTop", false}}}});
  EXPECT_EQ(not_allowed["error"]["code"], "forbidden");
  const json unknown = bridge({{"op", "no.such.op"}});
  EXPECT_EQ(unknown["error"]["code"], "unknown-op");
  // Posted directly, because bridge() serialises a JSON value and so can't send a broken one.
  auto garbage = client()->Post("/bridge", "{not json", "application/json");
  ASSERT_TRUE(garbage);
  EXPECT_EQ(json::parse(garbage->body)["error"]["code"], "bad-args");
}

// Reads /events on its own thread and keeps every byte received.
class EventListener {
 public:
  // The thread starts in the body, not in the initialiser list, because it uses the mutex,
  // condition and flags that are declared after thread_ and must exist first. It takes its own
  // copy of the token, as the caller's string may be gone before the request is made.
  EventListener(int port, const std::string& token) : client_("127.0.0.1", port) {
    client_.set_read_timeout(10, 0);
    thread_ = std::thread([this, token] {
      client_.Get("/events?token=" + token, [this](const char* data, std::size_t size) {
        std::lock_guard lock(mutex_);
        received_.append(data, size);
        changed_.notify_all();
        // Returning false makes the client give up the request, so a stream that is still
        // receiving data ends at its next piece once quit_ is set.
        return !quit_;
      });
      std::lock_guard lock(mutex_);
      // Reached however Get returns: the server ended the stream, the client was stopped, or the
      // read timed out.
      ended_ = true;
      changed_.notify_all();
    });
  }
  // The order matters. The flag is set first and the lock released, since the receiver needs it to
  // finish; stop() then ends a Get that is waiting for data, and the join comes before the members
  // the thread uses are destroyed.
  ~EventListener() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
    }
    client_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // True once the stream holds `text` (within a few seconds).
  bool saw(const std::string& text) {
    std::unique_lock lock(mutex_);
    // The condition is tested before waiting, so text that has already arrived returns at once.
    // Nothing is removed from received_, so a frame seen earlier matches again: tests must wait
    // for texts that differ.
    return changed_.wait_for(lock, 5s, [&] { return received_.find(text) != std::string::npos; });
  }
  bool ended() {
    std::unique_lock lock(mutex_);
    // Five seconds is less than the client's read timeout of ten, so a stream that has merely gone
    // quiet is unlikely to pass for one the server ended.
    return changed_.wait_for(lock, 5s, [&] { return ended_; });
  }
  std::string received() {
    // Returns a copy made under the lock, because the thread may append at any moment.
    std::lock_guard lock(mutex_);
    return received_;
  }

 private:
  httplib::Client client_;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable changed_;
  // This and the two flags below are shared with the thread and only touched while mutex_ is held.
  std::string received_;
  bool quit_ = false;
  bool ended_ = false;
};

TEST_F(DevhostTest, EveryListenerGetsEachEventAsOneFrame) {
  EventListener first(host_->port(), host_->token());
  EventListener second(host_->port(), host_->token());
  // Both streams must be open before anything is triggered, as a listener gets only the events
  // sent after it joined. A line that begins with a colon is a comment in the event-stream format.
  ASSERT_TRUE(first.saw(": connected\n\n"));
  ASSERT_TRUE(second.saw(": connected\n\n"));

  post("/test/window", {{"x", -300}, {"y", 25}});
  const std::string moved = "data: {\"event\":\"window-moved\",\"payload\":{\"x\":-300,\"y\":25}}\n\n";
  EXPECT_TRUE(first.saw(moved)) << first.received();
  EXPECT_TRUE(second.saw(moved)) << second.received();

  // An event from the page's own call, through the core: a resize to the window's limit.
  ASSERT_EQ(
      bridge({{"op", "window.setSize"}, {"args", {{"width", 400}, {"height", 2000}, {"unit", "logical"}}}})
          .value("ok", false),
      true);
  // The requested height of 2000 is cut to the limit of 1200, and the event reports the size that
  // was applied. The keys come out in alphabetical order, so height stands before width.
  const std::string resized =
      "data: {\"event\":\"window-resized\",\"payload\":{\"height\":1200,\"width\":400}}\n\n";
  EXPECT_TRUE(first.saw(resized)) << first.received();
}

TEST_F(DevhostTest, ListenersThatLeaveDoNotStopTheOthers) {
  // Held by pointer so that it can be closed in the middle of the test while the other listener
  // stays.
  auto leaving = std::make_unique<EventListener>(host_->port(), host_->token());
  EventListener staying(host_->port(), host_->token());
  ASSERT_TRUE(leaving->saw(": connected"));
  ASSERT_TRUE(staying.saw(": connected"));
  // Waits for the listener's thread to end, so its connection is closed before the first event
  // below is sent.
  leaving.reset();
  // Writes to the closed connection fail (the first may still be accepted by the system): the
  // devhost must go on serving, not die of the broken pipe.
  // One choice after another, each once the staying listener has the one before.
  for (const char* theme : {"DarkGreen", "WarmSand", "FrostWhite"}) {
    post("/test/tray", {{"action", "menu"}, {"id", std::string("theme:") + theme}});
    EXPECT_TRUE(staying.saw("data: {\"event\":\"theme-changed\",\"payload\":\"" + std::string(theme) + "\"}\n\n"))
        << staying.received();
  }
  // Getting the state at all takes a server that still answers ordinary requests.
  EXPECT_EQ(state()["window"]["visible"], true);
}

TEST_F(DevhostTest, StoppingEndsOpenEventStreams) {
  EventListener listener(host_->port(), host_->token());
  ASSERT_TRUE(listener.saw(": connected"));
  host_->stop(0);
  // Joined here so that the run is over before the stream is checked; TearDown finds the thread no
  // longer joinable and doesn't join it twice.
  runner_.join();
  EXPECT_TRUE(listener.ended());
}

TEST_F(DevhostTest, StateStartsDockedAndFollowsAUserMoveAndResize) {
  json s = state();
  // The region's right and bottom lie one past the window's size: 400 gives 401 and 720 gives 721,
  // just as the height of 600 below gives 601.
  EXPECT_EQ(s["window"], json::parse(R"({"x":1504,"y":60,"width":400,"height":720,"scaleFactor":1.0,
      "visible":true,"focused":true,"dragging":0,
      "region":{"right":401,"bottom":721,"ellipseWidth":16,"ellipseHeight":16}})"));

  // Width is left out and isn't touched; a move and a resize may come in one call, and negative
  // coordinates are allowed.
  post("/test/window", {{"x", 120}, {"y", -40}, {"height", 600}});
  s = state();
  EXPECT_EQ(s["window"]["x"], 120);
  EXPECT_EQ(s["window"]["y"], -40);
  EXPECT_EQ(s["window"]["height"], 600);
  // The corners follow the new height.
  EXPECT_EQ(s["window"]["region"]["bottom"], 601);
  // The user cannot drag the height past the window's limits either.
  post("/test/window", {{"height", 100}});
  // The height of 100 is raised to the lower limit of 420.
  EXPECT_EQ(state()["window"]["height"], 420);

  // The page must be told the same position that the test control set.
  const json position = bridge({{"op", "window.outerPosition"}});
  EXPECT_EQ(position["value"], json::parse(R"({"x":120,"y":-40})"));
  ASSERT_EQ(bridge({{"op", "window.startDragging"}}).value("ok", false), true);
  // A counter, not a flag: it was 0 at the start and goes up with the page's call.
  EXPECT_EQ(state()["window"]["dragging"], 1);
}

TEST_F(DevhostTest, SqlFailuresFailTheNextWritesOnlyAndLeaveTheFileAsItWas) {
  // The table is made before the failures are set, because this statement is an sql.execute call
  // as well.
  ASSERT_EQ(bridge(CREATE_TABLE).value("ok", false), true);
  const auto insert = [&](int value) {
    return bridge({{"op", "sql.execute"},
                   {"args", {{"db", "sqlite:vornel.db"}, {"query", "INSERT INTO t (a) VALUES (?)"}, {"values", {value}}}}});
  };
  const json select = {{"op", "sql.select"},
                       {"args", {{"db", "sqlite:vornel.db"}, {"query", "SELECT a FROM t ORDER BY rowid"}, {"values", json::array()}}}};
  // With a count of 2, the inserts of 1 and 2 fail and the insert of 3 goes through, so the table
  // ends up holding 3 alone.
  post("/test/sql-failures", {{"count", 2}});
  // Reads are not counted and keep working between the failing writes.
  for (int i = 1; i <= 2; ++i) {
    const json failed = insert(i);
    EXPECT_EQ(failed.value("ok", true), false) << failed;
    EXPECT_EQ(failed["error"]["code"], "failed");
    // The empty result shows that the failed insert left no row behind.
    EXPECT_EQ(bridge(select)["value"], json::array());
  }
  EXPECT_EQ(insert(3).value("ok", false), true);
  EXPECT_EQ(bridge(select)["value"], json::parse(R"([{"a":3}])"));
}

TEST_F(DevhostTest, TestControlsRefuseMalformedBodies) {
  // Each body breaks one rule: no known field, a number given as text, no JSON at all, an unknown
  // action, a menu choice without its id, an object where a list belongs, a position without y, a
  // negative scale, a work area that isn't an object or has no width, and a count that is negative
  // or not whole.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"/test/window", "{}"},
      {"/test/window", R"({"x":"10"})"},
      {"/test/window", "not json"},
      {"/test/tray", R"({"action":"triple-click"})"},
      {"/test/tray", R"({"action":"menu"})"},
      {"/test/monitors", R"({"name":"m"})"},
      {"/test/monitors",
       R"([{"name":"m","position":{"x":0},"size":{"width":10,"height":10},"scaleFactor":1}])"},
      {"/test/monitors",
       R"([{"name":"m","position":{"x":0,"y":0},"size":{"width":10,"height":10},"scaleFactor":-1}])"},
      {"/test/monitors",
       R"([{"name":"m","position":{"x":0,"y":0},"size":{"width":10,"height":10},"scaleFactor":1,"workArea":5}])"},
      {"/test/monitors", R"([{"name":"m","position":{"x":0,"y":0},"size":{"width":10,"height":10},"scaleFactor":1,)"
                         R"("workArea":{"position":{"x":0,"y":0},"size":{"width":0,"height":10}}}])"},
      {"/test/dialog", "{}"},
      {"/test/dialog", R"({"next":5})"},
      {"/test/sql-failures", "{}"},
      {"/test/sql-failures", R"({"count":-1})"},
      {"/test/sql-failures", R"({"count":1.5})"},
  };
  // The whole state is compared before and after, so a body that was refused but applied in part
  // would show.
  const json before = state();
  for (const auto& [path, body] : cases) {
    SCOPED_TRACE(path + " " + body);
    // Sent as raw text, because post() takes parsed JSON and expects status 200.
    auto res = client()->Post(path, body, "application/json");
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 400);
    EXPECT_EQ(json::parse(res->body)["error"]["code"], "bad-args");
  }
  EXPECT_EQ(state(), before);
}

TEST_F(DevhostTest, MonitorsSetByATestAreWhatThePageSees) {
  // The first monitor in the list becomes the primary one. Only the second has a work area of its
  // own: 60 pixels are taken off its top, leaving 1440 - 60 = 1380.
  post("/test/monitors", json::parse(R"([
      {"name":"left","position":{"x":0,"y":0},"size":{"width":1920,"height":1080},"scaleFactor":1.25},
      {"name":"right","position":{"x":1920,"y":0},"size":{"width":2560,"height":1440},"scaleFactor":1.5,
       "workArea":{"position":{"x":1920,"y":60},"size":{"width":2560,"height":1380}}}])"));
  EXPECT_EQ(bridge({{"op", "window.primaryMonitor"}})["value"]["name"], "left");
  // Without a stand-in taskbar the whole monitor is free.
  EXPECT_EQ(bridge({{"op", "window.primaryMonitor"}})["value"]["workArea"],
            json::parse(R"({"position":{"x":0,"y":0},"size":{"width":1920,"height":1080}})"));
  // The right monitor spans x from 1920 to 1920 + 2560 = 4480, so a window at 2000 lies on it, and
  // the scale factor must follow from 1.25 to 1.5.
  post("/test/window", {{"x", 2000}, {"y", 100}});
  EXPECT_EQ(bridge({{"op", "window.currentMonitor"}})["value"]["name"], "right");
  EXPECT_EQ(bridge({{"op", "window.currentMonitor"}})["value"]["workArea"],
            json::parse(R"({"position":{"x":1920,"y":60},"size":{"width":2560,"height":1380}})"));
  EXPECT_EQ(bridge({{"op", "window.scaleFactor"}})["value"], 1.5);
  EXPECT_EQ(state()["window"]["scaleFactor"], 1.5);
}

TEST_F(DevhostTest, TrayClicksAndMenuChoicesReachTheCore) {
  // The window starts out visible, so a left click hides it. The second instance then shows and
  // focuses it, which gives the right click below a visible window to leave alone.
  post("/test/tray", {{"action", "left-click"}});
  EXPECT_EQ(state()["window"]["visible"], false);
  post("/test/second-instance", json::object());
  EXPECT_EQ(state()["window"]["visible"], true);
  EXPECT_EQ(state()["window"]["focused"], true);

  post("/test/tray", {{"action", "right-click"}});
  EXPECT_EQ(state()["window"]["visible"], true);

  post("/test/tray", {{"action", "menu"}, {"id", "theme:FrostWhite"}});
  // The choice must be in the file by the time the call returns, as the bare name without a line
  // end.
  EXPECT_EQ(read_bytes(config_ / "theme.txt"), "FrostWhite");
  // The menu is addressed by position, 2 for the themes and 3 for autostart, so inserting an entry
  // before them means changing these numbers.
  const json themes = state()["tray"]["menu"][2];
  ASSERT_EQ(themes["id"], "theme");
  EXPECT_EQ(themes["items"][1], json::parse(R"({"kind":"check","id":"theme:FrostWhite","label":"冰蓝",
      "checked":true,"items":[]})"));
  // The choices exclude one another: checking FrostWhite must leave the first theme unchecked.
  EXPECT_EQ(themes["items"][0]["checked"], false);

  post("/test/tray", {{"action", "menu"}, {"id", "autostart"}});
  EXPECT_EQ(state()["autostart"], true);
  // The entry goes below the temporary XDG folder, so the test doesn't touch the autostart of the
  // user who runs it.
  EXPECT_TRUE(std::filesystem::is_regular_file(xdg_ / "autostart" / "Zefko.desktop"));
  EXPECT_EQ(state()["tray"]["menu"][3]["checked"], true);

  post("/test/tray", {{"action", "menu"}, {"id", "community"}});
  EXPECT_EQ(state()["communityOpened"], 1);
}

TEST_F(DevhostTest, TrayExitEndsTheDevhostWithCodeZero) {
  post("/test/tray", {{"action", "menu"}, {"id", "exit"}});
  // Nothing calls stop() here, so this join returns only if the menu choice itself ends run(). It
  // must come before exit_code_ is read, since the runner thread writes it; the field starts at
  // -1, so a zero can only come from run().
  runner_.join();
  EXPECT_EQ(exit_code_, 0);
  EXPECT_FALSE(host_->serving());
}

TEST_F(DevhostTest, SaveDialogAnswersTheNextPathOnceThenCancels) {
  const std::string chosen = (home_ / "plan.md").string();
  // Sets the answer for one dialog only: the first save returns this path, and the second returns
  // null as if the user had cancelled. Both are counted, hence 2 below.
  post("/test/dialog", {{"next", chosen}});
  const json save = {{"op", "dialog.save"},
                     {"args",
                      {{"defaultPath", "plan.md"},
                       {"filters", json::array({{{"name", "Markdown"}, {"extensions", {"md"}}}})}}}};
  EXPECT_EQ(bridge(save)["value"], chosen);
  EXPECT_EQ(bridge(save)["value"], nullptr);
  EXPECT_EQ(state()["dialogs"], 2);
}

TEST_F(DevhostTest, ServesTheBuiltInPageWithoutTheToken) {
  auto index = client(false)->Get("/");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->body.find("<div id=\"app\">"), std::string::npos);

  // The script's path is taken from the page itself, so the test holds whatever the file is
  // called. The match points into index->body, which therefore has to outlive it.
  const std::smatch script = [&] {
    std::smatch m;
    // Accepts "assets/", "/assets/" and "./assets/". The raw string needs its own delimiter
    // because the pattern contains a closing bracket followed by a quote.
    static const std::regex src(R"re(src="\.?/?(assets/[^"]+\.js)")re");
    std::regex_search(index->body, m, src);
    return m;
  }();
  ASSERT_FALSE(script.empty()) << index->body;
  auto js = client(false)->Get("/" + script[1].str());
  ASSERT_TRUE(js);
  EXPECT_EQ(js->status, 200);
  EXPECT_EQ(js->get_header_value("Content-Type"), "text/javascript; charset=utf-8");

  // A missing asset must be reported as such and not answered with the index page.
  auto missing = client(false)->Get("/assets/nothing.js");
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->status, 404);
}

TEST_F(DevhostTest, ServesAPageFolderAndNothingOutsideIt) {
  TempDir root;
  std::filesystem::create_directories(root / "dist" / "assets");
  write_bytes(root / "dist" / "index.html", "<p>folder page</p>");
  write_bytes(root / "dist" / "assets" / "app.css", "p{}");
  // Lies next to the served folder, not in it, so it is two levels up from dist/assets.
  write_bytes(root / "secret.txt", "secret");
  // The link's own path is inside the served folder and only its target is outside, so looking at
  // the requested path alone wouldn't be enough to refuse it.
  std::filesystem::create_symlink(root / "secret.txt", root / "dist" / "assets" / "link.txt");
  // Stops the devhost that SetUp started with the built-in page and serves the folder from a new
  // one. client() asks for the port at each call, so later requests reach the new one.
  start_devhost(root / "dist");

  auto index = client(false)->Get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->body, "<p>folder page</p>");
  auto css = client(false)->Get("/assets/app.css");
  ASSERT_TRUE(css);
  EXPECT_EQ(css->get_header_value("Content-Type"), "text/css; charset=utf-8");

  // The way out is tried with plain dots, with encoded dots and with encoded slashes, then through
  // the link; the last path names a folder instead of a file.
  for (const char* path : {"/assets/../../secret.txt", "/assets/%2e%2e/%2e%2e/secret.txt",
                           "/assets/..%2f..%2fsecret.txt", "/assets/link.txt", "/assets/"}) {
    SCOPED_TRACE(path);
    auto res = client(false)->Get(path);
    ASSERT_TRUE(res);
    // Which error is given is left open; what counts is that the request doesn't succeed and that
    // the body doesn't hold the file's text.
    EXPECT_NE(res->status, 200);
    EXPECT_EQ(res->body.find("secret"), std::string::npos);
  }
}

}  // namespace
}  // namespace zefko::test
