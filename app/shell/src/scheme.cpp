// The lq:// scheme. GET serves the page's embedded files with a strict Content-Security-Policy;
// POST to "/__ipc/<command>" is the scheme call route (JSON arguments, or a raw body with
// x- headers), answered only for the shell's view on the app's origin. Replies: 200 with JSON
// or raw bytes, 400 with the error text.
#include <libsoup/soup.h>

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "intake.h"
#include "protocol.h"
#include "resources.h"
#include "shell.h"

namespace lq::shell {

// With default-src 'none', a kind of content without a line of its own is refused. The page's
// calls to the scheme route pass under connect-src 'self'. base-uri, form-action and
// frame-ancestors do not fall back to default-src, so each has to be named.
const char* const kContentSecurityPolicy =
    "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self' blob: data:; "
    "font-src 'self'; connect-src 'self'; worker-src 'self' blob:; base-uri 'none'; "
    "form-action 'none'; frame-src 'none'; frame-ancestors 'none'; object-src 'none'";

namespace {

namespace proto = protocol;
constexpr const char* kIpcPrefix = "/__ipc/";
constexpr gsize kReadChunk = 1 << 20;

// Answers the request and takes over the caller's reference to `body`, so a caller passes a fresh
// one and leaves it alone afterwards. The stream keeps a reference of its own, which holds the
// bytes until WebKit has read them.
void finish(WebKitURISchemeRequest* request, guint status, const char* mime, GBytes* body) {
  GInputStream* stream = g_memory_input_stream_new_from_bytes(body);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream,
                                                                     static_cast<gint64>(g_bytes_get_size(body)));
  webkit_uri_scheme_response_set_status(response, status, nullptr);
  webkit_uri_scheme_response_set_content_type(response, mime);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // With explicit headers WebKit takes the type from them, not from the response's own field.
  soup_message_headers_append(headers, "Content-Type", mime);
  soup_message_headers_append(headers, "Content-Security-Policy", kContentSecurityPolicy);
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(body);
}

void finish_text(WebKitURISchemeRequest* request, guint status, const std::string& text) {
  finish(request, status, "text/plain", g_bytes_new(text.data(), text.size()));
}

// Answers one scheme call on the main thread; holds a reference to the request until then.
class SchemeReply final : public app::ReplyRoute {
 public:
  SchemeReply(std::shared_ptr<MainQueue> queue, WebKitURISchemeRequest* request)
      : queue_(std::move(queue)), request_(WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request))) {}
  ~SchemeReply() override {
    if (!answered_.exchange(true)) post(400, "text/plain", "Internal state error");
    // The answer posted before this holds only a bare pointer to the request. The release is
    // therefore posted after it, and relies on the queue running its work in the order posted.
    queue_->post([r = request_] { g_object_unref(r); });
  }
  void reply_json(std::string json) override {
    if (!answered_.exchange(true)) post(200, "application/json", std::move(json));
  }
  void reply_error(std::string text) override {
    if (!answered_.exchange(true)) post(400, "text/plain", std::move(text));
  }
  void reply_bytes(lq::Bytes bytes) override {
    if (answered_.exchange(true)) return;
    // The bytes move to the heap and the GBytes points into them, so a large reply is not copied;
    // the free function deletes the vector when the last reader is done.
    auto* owned = new lq::Bytes(std::move(bytes));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<lq::Bytes*>(p); }, owned);
    queue_->post([r = request_, body] { finish(r, 200, "application/octet-stream", body); });
  }

 private:
  void post(guint status, const char* mime, std::string text) {
    // The pointer is taken only after the move to the heap: a short string keeps its text inside
    // the object, so its address changes with the move.
    auto* owned = new std::string(std::move(text));
    GBytes* body = g_bytes_new_with_free_func(
        owned->data(), owned->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    queue_->post([r = request_, status, mime, body] { finish(r, status, mime, body); });
  }
  std::shared_ptr<MainQueue> queue_;
  WebKitURISchemeRequest* request_;
  std::atomic<bool> answered_{false};
};

// Reads a call's body without blocking the main thread, then decodes and routes it.
struct BodyRead {
  Shell* shell;
  // A reference of the job's own. Each path that ends the read drops it and deletes the job, after
  // any answer that still uses it.
  WebKitURISchemeRequest* request;
  GInputStream* stream;
  std::string name;
  bool raw;
  std::map<std::string, std::string> headers;
  std::vector<std::uint8_t> bytes;
};

// Ends the read and passes the call from the main thread to the intake thread for decoding, then
// back to the main thread for routing. The reply takes its own reference to the request before the
// job's is dropped. The shell pointer is copied out because the job is deleted here, while the
// decoding may still be under way.
void dispatch_body(BodyRead* job) {
  auto reply = std::make_shared<SchemeReply>(job->shell->queue, job->request);
  Shell* shell = job->shell;
  intake_post([shell, reply, name = job->name, raw = job->raw, headers = std::move(job->headers),
               bytes = std::move(job->bytes)]() mutable {
    auto request = scheme_call_request(std::move(name), raw, std::move(headers), std::move(bytes));
    shell->queue->post([shell, reply, request = std::move(request)]() mutable {
      if (!request) return reply->reply_error(request.error());
      route_call(*shell, std::move(*request), reply);  // no channels on this route
    });
  });
  g_object_unref(job->stream);
  g_object_unref(job->request);
  delete job;
}

void read_more(BodyRead* job);

void on_chunk(GObject* source, GAsyncResult* result, gpointer data) {
  auto* job = static_cast<BodyRead*>(data);
  GError* error = nullptr;
  GBytes* chunk = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
  if (chunk == nullptr) {
    finish_text(job->request, 400, fmt::format("Could not read the request body: {}", error->message));
    g_error_free(error);
    g_object_unref(job->stream);
    g_object_unref(job->request);
    delete job;
    return;
  }
  gsize n = 0;
  const auto* p = static_cast<const std::uint8_t*>(g_bytes_get_data(chunk, &n));
  const std::size_t limit = job->raw ? proto::kMaxRawBody : proto::kMaxJsonArgs;
  // An empty chunk is the end of the body, not an error; a failed read gives null and was answered
  // above.
  if (n == 0) {
    g_bytes_unref(chunk);
    dispatch_body(job);
    return;
  }
  // Checked before the chunk is added, so the buffer never grows past the limit. A raw body of
  // exactly 1073741824 bytes passes; one byte more is answered with 400.
  if (job->bytes.size() + n > limit) {
    g_bytes_unref(chunk);
    finish_text(job->request, 400, job->raw ? "Request body is too large" : "Request arguments are too large");
    g_object_unref(job->stream);
    g_object_unref(job->request);
    delete job;
    return;
  }
  job->bytes.insert(job->bytes.end(), p, p + n);
  g_bytes_unref(chunk);
  read_more(job);
}

void read_more(BodyRead* job) {
  // The next read is asked for only once the last chunk is stored, so one callback at a time owns
  // the job.
  g_input_stream_read_bytes_async(job->stream, kReadChunk, G_PRIORITY_DEFAULT, nullptr, on_chunk, job);
}

void serve_call(Shell& shell, WebKitURISchemeRequest* request, const char* path) {
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  if (method == nullptr || std::strcmp(method, "POST") != 0) return finish_text(request, 405, "Calls use POST");
  // The caller has already matched the prefix, so this offset lies within the path:
  // "/__ipc/shell:dialog_open" gives "shell:dialog_open".
  std::string name(path + std::strlen(kIpcPrefix));
  if (name.empty() || name.size() > proto::kMaxCommandName)
    return finish_text(request, 400, "Command name is missing or too long");
  auto* job = new BodyRead{&shell, WEBKIT_URI_SCHEME_REQUEST(g_object_ref(request)), nullptr, name, false, {}, {}};
  SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request);
  if (headers != nullptr) {
    const char* type = soup_message_headers_get_one(headers, "Content-Type");
    // Only the first 16 characters are compared, without regard to case, so "application/json;
    // charset=utf-8" still counts as JSON. A missing type means a raw body; a request with no
    // header block at all stays JSON.
    job->raw = type == nullptr || g_ascii_strncasecmp(type, "application/json", 16) != 0;
    SoupMessageHeadersIter it;
    soup_message_headers_iter_init(&it, headers);
    const char* k = nullptr;
    const char* v = nullptr;
    while (soup_message_headers_iter_next(&it, &k, &v)) {
      if (g_ascii_strncasecmp(k, "x-", 2) != 0) continue;
      // With 32 headers kept, one more x- header is refused. The stream is not set yet, so only
      // the request and the job are released.
      if (job->headers.size() >= proto::kMaxHeaders || std::strlen(k) + std::strlen(v) > proto::kMaxHeaderText) {
        g_object_unref(job->request);
        delete job;
        return finish_text(request, 400, "Request headers are too large");
      }
      // Names are kept in lower case, so a command finds "x-tag" however it was written; a
      // repeated name keeps its last value.
      gchar* lk = g_ascii_strdown(k, -1);
      job->headers[lk] = v;
      g_free(lk);
    }
  }
  GInputStream* body = webkit_uri_scheme_request_get_http_body(request);
  if (body == nullptr) {
    // A call without a body reads an empty stream, so it takes the same path to its answer as the
    // others.
    job->stream = g_memory_input_stream_new();
  } else {
    job->stream = body;  // transfer full
  }
  read_more(job);
}

void on_request(WebKitURISchemeRequest* request, gpointer data) {
  Shell& shell = *static_cast<Shell*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  WebKitWebView* view = webkit_uri_scheme_request_get_web_view(request);
  // Only the shell's own view, and only "lq://app/...".
  if (view != shell.view || !is_app_uri(uri) || path == nullptr) return finish_text(request, 403, "Forbidden");
  if (std::strncmp(path, kIpcPrefix, std::strlen(kIpcPrefix)) == 0) {
    // A call needs more than a file does: the view must also be showing a page of the app's origin
    // at this moment.
    if (!is_app_view(shell, view)) return finish_text(request, 403, "Forbidden");
    return serve_call(shell, request, path);
  }
  std::string_view file(path);
  if (file == "/") file = "/index.html";
  // The table's paths have no leading slash. The query is not part of the path, so
  // "index.html?start=photo" finds the same file as "index.html".
  auto resource = find_page_resource(file.substr(1));
  if (!resource) return finish_text(request, 404, "Not found");
  std::string mime(resource->mime);
  finish(request, 200, mime.c_str(), g_bytes_new_static(resource->data, resource->size));
}

}  // namespace

std::expected<app::Request, std::string> scheme_call_request(std::string name, bool raw,
                                                             std::map<std::string, std::string> headers,
                                                             std::vector<std::uint8_t> bytes) {
  app::Request request;
  request.name = std::move(name);
  if (raw) {
    request.payload = app::RawBody{std::move(bytes), std::move(headers)};
    return request;
  }
  auto args = app::parse_arguments(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
  // The name was moved into the request above, so the message must take it from there.
  if (!args) return std::unexpected(fmt::format("invalid arguments for command `{}`: {}", request.name, args.error()));
  request.payload = std::move(*args);
  return request;
}

void register_app_scheme(Shell& shell, WebKitWebContext* context) {
  // The shell is passed as a bare pointer with no destroy function, so it must outlive the
  // context's use of the handler.
  webkit_web_context_register_uri_scheme(context, proto::kScheme, on_request, &shell, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, proto::kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, proto::kScheme);
}

}  // namespace lq::shell
