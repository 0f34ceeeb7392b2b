#include "platform/linux_common/soup_transport.hpp"

#include <libsoup/soup.h>

#include <chrono>
#include <memory>

namespace zefko::platform::linux_common {

namespace {

struct Unref {
  void operator()(void* object) const { g_object_unref(object); }
};
template <class T>
using Owned = std::unique_ptr<T, Unref>;
using ErrorPtr = std::unique_ptr<GError, decltype([](GError* e) { g_error_free(e); })>;

core::Error transport_error(const GError* error, std::string_view address) {
  const std::string where = " (" + std::string(address) + ")";
  if (error->domain == G_TLS_ERROR) {
    return {core::code::certificate, "the server's certificate is not trusted: " + std::string(error->message) + where};
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_TIMED_OUT)) {
    return {core::code::timeout, "the server did not answer in time" + where};
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) return {core::code::failed, "the request was cancelled"};
  return {core::code::network, std::string(error->message) + where};
}

core::Result<core::HttpResponse> exchange(SoupSession* session, const core::HttpRequest& request,
                                          GCancellable* cancellable) {
  const std::string url = request.address.text();
  Owned<SoupMessage> message(soup_message_new(request.method.c_str(), url.c_str()));
  if (!message) return core::fail(core::code::bad_args, "the address cannot be requested: " + url);
  // The core follows redirects itself, within the account's origin only.
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* headers = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : request.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (!request.body.empty() || request.method == "PUT" || request.method == "POST") {
    GBytes* body = g_bytes_new(request.body.data(), request.body.size());
    soup_message_set_request_body_from_bytes(message.get(), nullptr, body);
    g_bytes_unref(body);
  }

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(request.timeout_seconds);
  GError* raw = nullptr;
  Owned<GInputStream> stream(soup_session_send(session, message.get(), cancellable, &raw));
  if (!stream) return std::unexpected(transport_error(ErrorPtr(raw).get(), url));

  core::HttpResponse response;
  response.status = static_cast<int>(soup_message_get_status(message.get()));
  SoupMessageHeadersIter it;
  soup_message_headers_iter_init(&it, soup_message_get_response_headers(message.get()));
  const char* name = nullptr;
  const char* value = nullptr;
  while (soup_message_headers_iter_next(&it, &name, &value)) {
    std::string key(name);
    for (char& c : key) c = static_cast<char>(g_ascii_tolower(c));
    response.headers.emplace_back(std::move(key), value);
  }
  char buffer[64 * 1024];
  for (;;) {
    if (std::chrono::steady_clock::now() > deadline) {
      return core::fail(core::code::timeout, "the server did not answer in time (" + url + ")");
    }
    const gssize n = g_input_stream_read(stream.get(), buffer, sizeof buffer, cancellable, &raw);
    if (n < 0) return std::unexpected(transport_error(ErrorPtr(raw).get(), url));
    if (n == 0) break;
    if (response.body.size() + static_cast<std::size_t>(n) > request.max_response_bytes) {
      return core::fail(core::code::too_large, "the server's answer is larger than allowed (" + url + ")");
    }
    response.body.append(buffer, static_cast<std::size_t>(n));
  }
  g_input_stream_close(stream.get(), nullptr, nullptr);
  return response;
}

}  // namespace

SoupTransport::SoupTransport(Deliver deliver)
    : cancellable_(g_cancellable_new()),
      worker_(std::move(deliver), [this](const auto& serve) { live(serve); }) {}

SoupTransport::~SoupTransport() {
  worker_.stop([this] { g_cancellable_cancel(cancellable_); });
  g_object_unref(cancellable_);
}

void SoupTransport::send(core::HttpRequest request, core::HttpDone done) {
  worker_.send(std::move(request), std::move(done));
}

void SoupTransport::live(const std::function<void(const core::HttpWorker::Exchange&)>& serve) {
  // The session belongs to this thread, under a main context of its own.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  {
    Owned<SoupSession> session(soup_session_new_with_options("timeout", core::HTTP_TIMEOUT_SECONDS, "idle-timeout", 60,
                                                             "user-agent", "Zefko/1.0", nullptr));
    // Credentials come from the core's header only: no stored or prompted ones.
    soup_session_remove_feature_by_type(session.get(), SOUP_TYPE_AUTH_MANAGER);
    serve([&](const core::HttpRequest& request) { return exchange(session.get(), request, cancellable_); });
  }
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

void deliver_on_main_loop(std::function<void()> closure) {
  auto* owned = new std::function<void()>(std::move(closure));
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      owned, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace zefko::platform::linux_common
