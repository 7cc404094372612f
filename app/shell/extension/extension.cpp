// The web-process side of the window's bridge. It gives the app's page (main frame, app
// origin only) a native `__lqNative` object whose `send` forwards calls to the window, and it
// hands the window's answers, progress messages and events back to the page. Each app document
// gets a connection of its own to the window, a socket watched on this process's main loop,
// so calls and answers never wait for the window's thread; window events come as user
// messages. Raw bodies go both ways in sealed memfds: an answer's bytes reach the page as a
// new ArrayBuffer over the block, or copied once into one.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <glib-unix.h>
#include <jsc/jsc.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit-web-extension.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../src/frames.h"
#include "../src/memfd.h"
#include "../src/protocol.h"
#include "lq/core/log/log_text.h"

namespace {

namespace proto = lq::shell::protocol;
using lq::shell::FrameReader;
using lq::shell::Message;
using lq::shell::SendResult;

std::string g_shell_script;  // the page interface, evaluated in every app page
constexpr const char* kConnectionKey = "lq-connection";
constexpr int kReadsPerWake = 64;  // then the main loop gets a turn, and the rest comes next

// The app document's connection to the window. Reading and writing never block: what the
// socket cannot take at once waits in `writer` for room.
struct Connection {
  Connection(WebKitWebPage* p, int s) : page(p), sock(s) {}
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection() {
    if (read_watch != 0) g_source_remove(read_watch);
    if (write_watch != 0) g_source_remove(write_watch);
    close(sock);
  }
  WebKitWebPage* page;
  int sock;
  guint read_watch = 0, write_watch = 0;
  FrameReader reader{proto::kReply, proto::kChannel};
  lq::shell::FrameWriter writer;
};

std::shared_ptr<Connection> connection_of(WebKitWebPage* page) {
  auto* held = static_cast<std::shared_ptr<Connection>*>(g_object_get_data(G_OBJECT(page), kConnectionKey));
  return held != nullptr ? *held : nullptr;
}

void set_connection(WebKitWebPage* page, std::shared_ptr<Connection> connection) {
  auto* held = connection ? new std::shared_ptr<Connection>(std::move(connection)) : nullptr;
  g_object_set_data_full(G_OBJECT(page), kConnectionKey, held,
                         [](gpointer p) { delete static_cast<std::shared_ptr<Connection>*>(p); });
}

// Ends the page's connection; calls made after it are refused.
void drop_connection(WebKitWebPage* page, const char* why) {
  if (why != nullptr) lq::core::write_log_line(std::string("[app] the connection to the window was closed: ") + why);
  set_connection(page, nullptr);
}

gboolean on_writable(gint, GIOCondition, gpointer data) {
  auto* c = static_cast<Connection*>(data);
  switch (c->writer.flush(c->sock)) {
    case SendResult::Blocked: return G_SOURCE_CONTINUE;
    case SendResult::Done: c->write_watch = 0; return G_SOURCE_REMOVE;
    case SendResult::Failed: break;
  }
  c->write_watch = 0;
  drop_connection(c->page, "writing failed");
  return G_SOURCE_REMOVE;
}

// Sends one frame, or queues it behind those waiting for room. False when the connection broke.
bool send_to_window(const std::shared_ptr<Connection>& c, lq::shell::OutFrame frame) {
  c->writer.push(std::move(frame));
  if (c->write_watch != 0) return true;  // the watch sends it when the socket has room
  switch (c->writer.flush(c->sock)) {
    case SendResult::Done: return true;
    case SendResult::Blocked: c->write_watch = g_unix_fd_add(c->sock, G_IO_OUT, on_writable, c.get()); return true;
    case SendResult::Failed: break;
  }
  drop_connection(c->page, "writing failed");
  return false;
}

bool is_app_uri(const char* uri) {
  std::string prefix = std::string(proto::kOrigin) + "/";
  return uri != nullptr && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0;
}

// The app page's script context, or null when the main frame shows anything else.
JSCContext* app_context(WebKitWebPage* page) {
  WebKitFrame* frame = webkit_web_page_get_main_frame(page);
  if (frame == nullptr || !is_app_uri(webkit_frame_get_uri(frame))) return nullptr;
  return webkit_frame_get_js_context(frame);  // transfer full
}

// Reads the headers object of a call: own enumerable properties with string values.
bool read_headers(JSCValue* headers, GVariantBuilder* out, std::string& error) {
  if (jsc_value_is_undefined(headers) || jsc_value_is_null(headers)) return true;
  if (!jsc_value_is_object(headers)) {
    error = "Request headers must be an object";
    return false;
  }
  gchar** names = jsc_value_object_enumerate_properties(headers);
  bool ok = true;
  std::size_t count = 0;
  for (gchar** n = names; n != nullptr && *n != nullptr; ++n) {
    JSCValue* v = jsc_value_object_get_property(headers, *n);
    gchar* text = jsc_value_is_string(v) ? jsc_value_to_string(v) : nullptr;
    if (text == nullptr) {
      error = "Request header values must be texts";
      ok = false;
    } else if (++count > proto::kMaxHeaders || std::strlen(*n) + std::strlen(text) > proto::kMaxHeaderText) {
      error = "Request headers are too large";
      ok = false;
    } else {
      g_variant_builder_add(out, "{ss}", *n, text);
    }
    g_free(text);
    g_object_unref(v);
    if (!ok) break;
  }
  g_strfreev(names);
  return ok;
}

// Reads the list of channel ids a call passes: whole numbers, at most a few.
bool read_channels(JSCValue* list, GVariantBuilder* out, std::string& error) {
  if (jsc_value_is_undefined(list) || jsc_value_is_null(list)) return true;
  if (!jsc_value_is_array(list)) {
    error = "Channel list must be an array";
    return false;
  }
  JSCValue* length_v = jsc_value_object_get_property(list, "length");
  const double length = jsc_value_to_double(length_v);
  g_object_unref(length_v);
  if (!(length >= 0 && length <= static_cast<double>(proto::kMaxChannels))) {
    error = "Too many channels in one call";
    return false;
  }
  for (guint i = 0; i < static_cast<guint>(length); ++i) {
    JSCValue* v = jsc_value_object_get_property_at_index(list, i);
    const double id = jsc_value_is_number(v) ? jsc_value_to_double(v) : -1;
    g_object_unref(v);
    if (!(id >= 0 && id < 9007199254740992.0) || id != static_cast<double>(static_cast<guint64>(id))) {
      error = "Channel ids must be whole numbers";
      return false;
    }
    g_variant_builder_add(out, "t", static_cast<guint64>(id));
  }
  return true;
}

// `__lqNative.send(id, name, payload, headers, channels)`: payload is the JSON text of the arguments,
// or an ArrayBuffer / typed array for a raw body. Returns null when the call left, else the
// error text, which the page's interface turns into a rejected promise.
JSCValue* native_send(GPtrArray* args, gpointer user_data) {
  auto* page = static_cast<WebKitWebPage*>(user_data);
  JSCContext* ctx = jsc_context_get_current();
  auto fail = [&](const std::string& text) { return jsc_value_new_string(ctx, text.c_str()); };
  if (args->len < 3) return fail("Malformed call");
  auto* id_v = static_cast<JSCValue*>(args->pdata[0]);
  auto* name_v = static_cast<JSCValue*>(args->pdata[1]);
  auto* payload = static_cast<JSCValue*>(args->pdata[2]);
  if (!jsc_value_is_number(id_v) || !jsc_value_is_string(name_v)) return fail("Malformed call");
  std::shared_ptr<Connection> connection = connection_of(page);
  if (!connection) return fail("The window is not connected");
  double id_d = jsc_value_to_double(id_v);
  if (!(id_d >= 0 && id_d < 9007199254740992.0)) return fail("Malformed call");
  gchar* name = jsc_value_to_string(name_v);
  std::string name_s(name);
  g_free(name);
  if (name_s.size() > proto::kMaxCommandName) return fail("Command name is too long");

  GVariantBuilder headers;
  g_variant_builder_init(&headers, G_VARIANT_TYPE("a{ss}"));
  std::string error;
  if (args->len >= 4 && !read_headers(static_cast<JSCValue*>(args->pdata[3]), &headers, error)) {
    g_variant_builder_clear(&headers);
    return fail(error);
  }

  GVariantBuilder channels;
  g_variant_builder_init(&channels, G_VARIANT_TYPE("at"));
  if (args->len >= 5 && !read_channels(static_cast<JSCValue*>(args->pdata[4]), &channels, error)) {
    g_variant_builder_clear(&headers);
    g_variant_builder_clear(&channels);
    return fail(error);
  }

  bool raw = false;
  std::string json;
  const std::uint8_t* bytes = nullptr;
  gsize size = 0;
  if (jsc_value_is_string(payload)) {
    gchar* text = jsc_value_to_string(payload);
    json = text;
    g_free(text);
    if (json.size() > proto::kMaxJsonArgs) error = "Request arguments are too large";
  } else if (jsc_value_is_typed_array(payload)) {
    raw = true;
    gsize len = 0;
    bytes = static_cast<const std::uint8_t*>(jsc_value_typed_array_get_data(payload, &len));
    size = jsc_value_typed_array_get_size(payload);
  } else if (jsc_value_is_array_buffer(payload)) {
    raw = true;
    bytes = static_cast<const std::uint8_t*>(jsc_value_array_buffer_get_data(payload, &size));
  } else {
    error = "Request payload must be JSON text or bytes";
  }
  if (raw && size > proto::kMaxRawBody) error = "Request body is too large";

  int fd = -1;
  if (error.empty() && raw) {
    auto block = lq::shell::memfd_from_bytes(bytes, size);
    if (block) fd = *block;
    else error = "Could not pass the request body: " + block.error();
  }
  if (!error.empty()) {
    g_variant_builder_clear(&headers);
    g_variant_builder_clear(&channels);
    return fail(error);
  }
  GVariant* params = g_variant_new(proto::kInvokeType, static_cast<guint64>(id_d), name_s.c_str(), raw, json.c_str(),
                                   &headers, static_cast<guint64>(size), &channels);
  if (!send_to_window(connection, lq::shell::make_frame(proto::kInvoke, params, fd)))
    return fail("The window is not connected");
  return jsc_value_new_null(ctx);
}

void report_exception(JSCContext* ctx) {
  if (JSCException* e = jsc_context_get_exception(ctx)) {
    gchar* report = jsc_exception_report(e);
    lq::core::write_log_line(std::string("[app] page bridge callback failed: ") + (report != nullptr ? report : ""));
    g_free(report);
    jsc_context_clear_exception(ctx);
  }
}

// Calls `__lqNative.<method>(values...)` in the app page; takes ownership of the values.
void call_page(WebKitWebPage* page, const char* method, JSCValue** values, guint n) {
  JSCContext* ctx = app_context(page);
  if (ctx == nullptr) {
    for (guint i = 0; i < n; ++i) g_object_unref(values[i]);
    return;
  }
  JSCValue* native = jsc_context_get_value(ctx, "__lqNative");
  if (jsc_value_is_object(native) && jsc_value_object_has_property(native, method)) {
    JSCValue* r = jsc_value_object_invoke_methodv(native, method, n, values);
    if (r != nullptr) g_object_unref(r);
    report_exception(ctx);
  }
  g_object_unref(native);
  for (guint i = 0; i < n; ++i) g_object_unref(values[i]);
  g_object_unref(ctx);
}

// A reply's block to let go of: its map in this process, or its descriptor.
struct ReplyBlock {
  void* data = nullptr;
  std::size_t size = 0;
  int fd = -1;
};

void release_now(gpointer block, gpointer) {
  auto* b = static_cast<ReplyBlock*>(block);
  if (b->data != nullptr) munmap(b->data, b->size);
  if (b->fd >= 0) close(b->fd);
  delete b;
}

// Reply blocks are let go of on a thread of their own, since that frees their memory: the engine
// frees array buffers in bunches when it collects garbage, and unmapping tens of megabytes at
// once held the page's main thread for longer than a frame; closing even a quick preview's
// block once it is read is worth taking off this thread, since the page takes its answer only
// after this message's work is done.
void release_block(ReplyBlock* block) {
  static GThreadPool* releaser = g_thread_pool_new(release_now, nullptr, 1, FALSE, nullptr);
  if (!g_thread_pool_push(releaser, block, nullptr)) release_now(block, nullptr);
}

void unmap_block(gpointer block) { release_block(static_cast<ReplyBlock*>(block)); }

// Whether this process allocates through the C library (WebKit's "Malloc" switch, which the
// window sets when the page is painted on the processor). Array buffers then live in ordinary
// memory; with WebKit's own allocator they live in a reserved region of their own, which
// memory from elsewhere would open.
bool system_allocator() {
  static const bool on = g_strcmp0(g_getenv("Malloc"), "1") == 0;
  return on;
}

// Replies from this size on are mapped rather than read (with the C library's allocator).
constexpr guint64 kMappedReplyBytes = 4u << 20;

// Reads the whole block into `data`; false, with the error, when it cannot.
bool read_block(int fd, void* data, guint64 size, std::string& error) {
  auto read = lq::shell::memfd_read(fd, static_cast<std::uint8_t*>(data), size);
  if (!read) error = "Could not read the reply: " + read.error();
  return read.has_value();
}

// Reads the block into a new ArrayBuffer of the page's own constructor (which clears it first).
JSCValue* read_into_page_buffer(JSCContext* ctx, int fd, guint64 size, std::string& error) {
  JSCValue* ctor = jsc_context_get_value(ctx, "ArrayBuffer");
  JSCValue* length = jsc_value_new_number(ctx, static_cast<double>(size));
  JSCValue* params[1] = {length};
  JSCValue* buffer = jsc_value_constructor_callv(ctor, 1, params);
  g_object_unref(length);
  g_object_unref(ctor);
  gsize got = 0;
  void* data = buffer != nullptr && jsc_value_is_array_buffer(buffer) ? jsc_value_array_buffer_get_data(buffer, &got)
                                                                      : nullptr;
  if (data == nullptr && size > 0) {
    jsc_context_clear_exception(ctx);
    if (buffer != nullptr) g_object_unref(buffer);
    error = "Out of memory for the reply";
    return nullptr;
  }
  if (got != size) {
    g_object_unref(buffer);
    error = "Reply buffer has the wrong size";
    return nullptr;
  }
  if (!read_block(fd, data, size, error)) {
    g_object_unref(buffer);
    return nullptr;
  }
  return buffer;
}

// Reads the block into memory of the C library's allocator that the new ArrayBuffer then owns:
// its heap serves a quick preview's 2.4 MB from memory it has used before, and the bytes are
// written once, where the page's constructor would clear them before the read.
JSCValue* read_into_own_buffer(JSCContext* ctx, int fd, guint64 size, std::string& error) {
  void* data = g_try_malloc(size);
  if (data == nullptr) {
    error = "Out of memory for the reply";
    return nullptr;
  }
  if (!read_block(fd, data, size, error)) {
    g_free(data);
    return nullptr;
  }
  // From here the memory is the engine's to free, even should it fail to make the buffer; the
  // block is then read again into a buffer of the page's.
  if (JSCValue* buffer = jsc_value_new_array_buffer(ctx, data, size, g_free, data)) return buffer;
  jsc_context_clear_exception(ctx);
  return read_into_page_buffer(ctx, fd, size, error);
}

// The reply block as a new ArrayBuffer of the page. With the C library's allocator a large block
// is mapped copy-on-write, so that the page reads the window's bytes where they are: no copy,
// and no fresh memory of the page's own to clear first (10 MB for a 2000-px preview, all of it
// cleared on the page's main thread, more slowly still when the heap has to grow). A smaller
// block, a quick preview's 2.4 MB say, is read: one copy is cheaper than the first reads of a
// fresh map, which fault in every page (docs/speed-preview-window.md). Without that allocator,
// or when the engine does not make
// a buffer over the map, every block is read, into the page's own buffer without the allocator.
JSCValue* array_buffer_from_fd(JSCContext* ctx, int fd, guint64 size, std::string& error) {
  if (size > proto::kMaxRawBody * 4ull) {
    error = "Reply is too large";
    return nullptr;
  }
  if (size >= kMappedReplyBytes && system_allocator()) {
    auto map = lq::shell::memfd_map(fd, size);
    if (!map) {
      error = "Could not read the reply: " + map.error();
      return nullptr;
    }
    // From here the map is the engine's to release through `unmap_block`. Should it fail to
    // make the buffer, the map is left to it rather than risk unmapping it twice, and the block
    // is read instead.
    auto* block = new ReplyBlock{*map, size, -1};
    if (JSCValue* buffer = jsc_value_new_array_buffer(ctx, *map, size, unmap_block, block)) return buffer;
    jsc_context_clear_exception(ctx);
  }
  if (system_allocator() && size > 0) return read_into_own_buffer(ctx, fd, size, error);
  return read_into_page_buffer(ctx, fd, size, error);
}

// An answer of the window: its value (text, or the raw bytes of the frame's memfd `fd`) goes
// to the page's `onReply`.
void on_reply(WebKitWebPage* page, GVariant* p, int fd) {
  guint64 id = 0, size = 0;
  guchar kind = 0;
  const gchar* text = nullptr;
  g_variant_get(p, "(ty&st)", &id, &kind, &text, &size);
  JSCContext* ctx = app_context(page);
  if (ctx == nullptr) return;
  JSCValue* value = nullptr;
  if (kind == static_cast<guchar>(proto::ReplyKind::Raw)) {
    std::string error;
    value = array_buffer_from_fd(ctx, fd, size, error);
    if (value == nullptr) {
      kind = static_cast<guchar>(proto::ReplyKind::Error);
      value = jsc_value_new_string(ctx, error.c_str());
    }
  } else {
    value = jsc_value_new_string(ctx, text);
  }
  JSCValue* values[3] = {jsc_value_new_number(ctx, static_cast<double>(id)), jsc_value_new_number(ctx, kind), value};
  g_object_unref(ctx);
  call_page(page, "onReply", values, 3);
}

void on_channel(WebKitWebPage* page, GVariant* p) {
  JSCContext* ctx = app_context(page);
  if (ctx == nullptr) return;
  guint64 id = 0;
  const gchar* text = nullptr;
  g_variant_get(p, "(t&s)", &id, &text);
  JSCValue* values[2] = {jsc_value_new_number(ctx, static_cast<double>(id)), jsc_value_new_string(ctx, text)};
  g_object_unref(ctx);
  call_page(page, "onChannel", values, 2);
}

void deliver(WebKitWebPage* page, Message& message) {
  if (message.name() == proto::kReply) {
    int fd = message.take_fd();
    on_reply(page, message.params(), fd);
    if (fd >= 0) release_block(new ReplyBlock{nullptr, 0, fd});
  } else {
    on_channel(page, message.params());
  }
}

gboolean on_readable(gint, GIOCondition, gpointer data) {
  std::shared_ptr<Connection> c = connection_of(static_cast<Connection*>(data)->page);
  std::vector<Message> messages;
  for (int reads = 0; reads < kReadsPerWake; ++reads) {
    messages.clear();
    const FrameReader::Status status = c->reader.read(c->sock, messages);
    for (Message& m : messages) {
      deliver(c->page, m);
      // The page's answer to a message may have ended the connection.
      if (connection_of(c->page) != c) return G_SOURCE_REMOVE;
    }
    if (status == FrameReader::Status::Frames) continue;
    if (status == FrameReader::Status::Blocked) return G_SOURCE_CONTINUE;
    c->read_watch = 0;
    drop_connection(c->page, status == FrameReader::Status::Broken ? c->reader.error().c_str() : nullptr);
    return G_SOURCE_REMOVE;
  }
  return G_SOURCE_CONTINUE;
}

// Gives the page's new app document its connection: one end stays here, the other goes to the
// window. Calls the page makes before the window takes its end wait in the socket.
void connect_to_window(WebKitWebPage* page) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
    lq::core::write_log_line(std::string("[app] no connection to the window: ") + std::strerror(errno));
    return;
  }
  const int flags = fcntl(pair[0], F_GETFL);
  if (flags < 0 || fcntl(pair[0], F_SETFL, flags | O_NONBLOCK) != 0) {
    lq::core::write_log_line(std::string("[app] no connection to the window: ") + std::strerror(errno));
    close(pair[0]);
    close(pair[1]);
    return;
  }
  auto c = std::make_shared<Connection>(page, pair[0]);
  c->read_watch = g_unix_fd_add(pair[0], static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), on_readable,
                                c.get());
  set_connection(page, std::move(c));
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&pair[1], 1);  // takes the window's end
  webkit_web_page_send_message_to_view(page, webkit_user_message_new_with_fd_list(proto::kConnect, nullptr, fds),
                                       nullptr, nullptr, nullptr);
  g_object_unref(fds);
}

// Window events ("close-requested", "drop") go to the page's `onEvent`.
gboolean on_message(WebKitWebPage* page, WebKitUserMessage* msg, gpointer) {
  if (std::strcmp(webkit_user_message_get_name(msg), proto::kEvent) != 0) return FALSE;
  GVariant* p = webkit_user_message_get_parameters(msg);
  JSCContext* ctx = app_context(page);
  if (ctx == nullptr) return TRUE;
  if (p != nullptr && g_variant_is_of_type(p, G_VARIANT_TYPE(proto::kEventType))) {
    const gchar* ev = nullptr;
    const gchar* text = nullptr;
    g_variant_get(p, "(&s&s)", &ev, &text);
    JSCValue* values[2] = {jsc_value_new_string(ctx, ev), jsc_value_new_string(ctx, text)};
    call_page(page, "onEvent", values, 2);
  }
  g_object_unref(ctx);
  return TRUE;
}

void on_window_object_cleared(WebKitScriptWorld* world, WebKitWebPage* page, WebKitFrame* frame, gpointer) {
  if (!webkit_frame_is_main_frame(frame)) return;
  // A new document: the connection of the one before ends with it.
  drop_connection(page, nullptr);
  if (!is_app_uri(webkit_frame_get_uri(frame))) return;
  connect_to_window(page);
  JSCContext* ctx = webkit_frame_get_js_context_for_script_world(frame, world);
  JSCValue* native = jsc_value_new_object(ctx, nullptr, nullptr);
  JSCValue* send = jsc_value_new_function_variadic(ctx, "send", G_CALLBACK(native_send), page, nullptr, JSC_TYPE_VALUE);
  jsc_value_object_define_property_data(native, "send", JSC_VALUE_PROPERTY_ENUMERABLE, send);
  g_object_unref(send);
  JSCValue* global = jsc_context_get_global_object(ctx);
  jsc_value_object_define_property_data(global, "__lqNative", JSC_VALUE_PROPERTY_ENUMERABLE, native);
  g_object_unref(global);
  g_object_unref(native);
  JSCValue* r = jsc_context_evaluate_with_source_uri(ctx, g_shell_script.c_str(), -1, "lq://app/shell.js", 1);
  if (r != nullptr) g_object_unref(r);
  report_exception(ctx);
  g_object_unref(ctx);
}

void on_page_created(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "user-message-received", G_CALLBACK(on_message), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  if (data != nullptr && g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE_STRING))
    g_shell_script = g_variant_get_string(const_cast<GVariant*>(data), nullptr);
  g_signal_connect(webkit_script_world_get_default(), "window-object-cleared", G_CALLBACK(on_window_object_cleared),
                   nullptr);
  g_signal_connect(extension, "page-created", G_CALLBACK(on_page_created), nullptr);
}
