/*
 * Keeps a numbered list of launches that wait for a sync and sees that each is answered once,
 * whichever comes first: the page's report, the failure to ask the page, the end of the wait or
 * the destructor. All of these go through one shared map, where taking an entry out is what grants
 * the right to answer it. Reports are checked and turned into the launch's encoded answer before
 * the map is touched. The last function runs at the other end and turns that answer into the
 * printed line.
 */
#include "sync_request.hpp"

#include <map>
#include <utility>

#include "host_action.hpp"

namespace zefko::core {

namespace {

// A message of the page's sync panel, handed on word for word; longer than this is not one.
constexpr std::size_t MAX_MESSAGE_BYTES = 1000;

std::string waited_too_long() {
  return "no outcome of the sync within " + std::to_string(SYNC_ANSWER_WAIT.count()) +
         " s: it may still be running, and the window's sync panel shows how it ends";
}

std::unexpected<Error> refuse(std::string message) { return fail(code::bad_args, "sync.outcome: " + message); }

// One count of the engine's: a whole number from 0.
bool count_of(const json& counts, const char* name, json& into) {
  const auto it = counts.find(name);
  // Fractions such as 1.0 are refused, and a value from 2^63 up turns negative in the conversion,
  // so it is refused too.
  if (it == counts.end() || !it->is_number_integer() || it->get<std::int64_t>() < 0) return false;
  into[name] = it->get<std::int64_t>();
  return true;
}

// The launch's answer for a well-formed report.
Result<std::string> answer_of(const json& args) {
  const bool synced = args.contains("synced");
  const bool failed = args.contains("failed");
  const bool off = args.contains("off");
  // Presence alone counts here: {"off": false} passes as one outcome and is refused further down,
  // while "failed" beside "off" adds up to 2.
  if (int(synced) + int(failed) + int(off) != 1) return refuse("one of 'synced', 'failed' and 'off' is wanted");
  if (synced) {
    const json& counts = args["synced"];
    json value = json::object();
    if (!counts.is_object() || !count_of(counts, "received", value) || !count_of(counts, "sent", value) ||
        !count_of(counts, "conflicts", value)) {
      return refuse("'synced' wants the whole numbers 'received', 'sent' and 'conflicts'");
    }
    return encode_host_value(value);
  }
  if (failed) {
    const json& message = args["failed"];
    if (!message.is_string() || message.get_ref<const std::string&>().empty() ||
        message.get_ref<const std::string&>().size() > MAX_MESSAGE_BYTES) {
      return refuse("'failed' wants the panel's message");
    }
    // A failed sync is still a well-formed report, so the failure travels inside the answer text;
    // this function's own error is kept for malformed reports.
    return encode_host_answer(fail(message.get<std::string>()));
  }
  // Only "off" can be left after the count above, so the key exists, which operator[] on a const
  // json requires.
  if (args["off"] != true) return refuse("'off' is true or absent");
  return encode_host_answer(fail("sync is not set up: turn it on in the window's menu under 同步…"));
}

}  // namespace

// ---- the wait ------------------------------------------------------------------------------------

struct SyncRequests::Waiting {
  std::map<std::int64_t, std::function<void(std::string)>> launches;
  std::int64_t next = 1;

  // Answers request `id` when its launch still waits; whether it did.
  bool answer(std::int64_t id, std::string text) {
    const auto it = launches.find(id);
    if (it == launches.end()) return false;
    // Moved out and erased before the call, so a reply that leads back here with the same id finds
    // nothing and cannot run twice.
    auto reply = std::move(it->second);
    launches.erase(it);
    reply(std::move(text));
    return true;
  }
};

SyncRequests::SyncRequests(UiLoop* loop) : loop_(loop), waiting_(std::make_shared<Waiting>()) {}

SyncRequests::~SyncRequests() {
  // The map is emptied first, so the loop walks a private copy that no reply can change.
  for (auto& [id, reply] : std::exchange(waiting_->launches, {})) {
    reply(encode_host_answer(fail("the running instance ended before the sync's outcome came")));
  }
}

void SyncRequests::ask(EventSink* events, std::function<void(std::string)> reply) {
  const std::int64_t id = waiting_->next++;
  // Waiting before the page is asked: a page that reports at once finds the launch.
  waiting_->launches.emplace(id, std::move(reply));
  if (events == nullptr || !events->emit(SYNC_REQUESTED_EVENT, json{{"request", id}})) {
    waiting_->answer(id, encode_host_answer(fail("the running instance's page could not be asked to sync")));
    return;
  }
  if (loop_ == nullptr) return;
  // The timer is not cancelled by a report; it then finds no entry for the id and does nothing.
  loop_->post_after(SYNC_ANSWER_WAIT, [waiting = std::weak_ptr<Waiting>(waiting_), id] {
    if (auto still = waiting.lock()) still->answer(id, encode_host_answer(fail(waited_too_long())));
  });
}

Result<bool> SyncRequests::report(const json& args) {
  const auto request = args.find("request");
  if (request == args.end() || !request->is_number_integer()) return refuse("'request' must be a whole number");
  const std::int64_t id = request->get<std::int64_t>();
  // Numbers start at 1 and are not reused: with next at 4, requests 1 to 3 pass even if already
  // answered, and 4 is refused.
  if (id < 1 || id >= waiting_->next) return refuse("no sync was asked with request " + std::to_string(id));
  auto answer = answer_of(args);
  // A malformed report leaves the launch waiting, so a corrected one can still answer it.
  if (!answer) return std::unexpected(answer.error());
  return waiting_->answer(id, std::move(*answer));
}

json SyncRequests::waiting() const {
  json ids = json::array();
  for (const auto& [id, reply] : waiting_->launches) ids.push_back(id);
  return ids;
}

// ---- the launch's words ------------------------------------------------------------------------

Result<std::string> sync_answer_line(std::string_view answer) {
  auto value = decode_host_value(answer);
  if (!value) return std::unexpected(value.error());
  // A running instance of an older version answers at once, without waiting for the page.
  if (value->is_null()) return std::string("zefko: the sync has started");
  json counts = json::object();
  if (!value->is_object() || !count_of(*value, "received", counts) || !count_of(*value, "sent", counts) ||
      !count_of(*value, "conflicts", counts)) {
    return fail("the running instance gave no outcome of the sync");
  }
  return "zefko: synced: " + counts["received"].dump() + " received, " + counts["sent"].dump() + " sent, " +
         counts["conflicts"].dump() + " conflicts";
}

}  // namespace zefko::core
