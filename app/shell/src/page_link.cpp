/*
 * Turns answers and progress messages into frames on a document's connection, and window events
 * into WebKit user messages for the view. Each route holds its own reference to the connection its
 * call came on, so after the page connects anew a late answer goes to the old, closed connection
 * and is dropped there instead of reaching the new document. Answers may come from any thread, and
 * an atomic flag lets only the first through.
 */
#include "page_link.h"

#include <atomic>

#include <fmt/format.h>

#include "lq/app/core/startup.h"
#include "memfd.h"
#include "protocol.h"

namespace lq::shell {
namespace {

namespace proto = protocol;

// A text as a GVariant string, which must be UTF-8: a text that is not (an error naming a file
// whose name is not, say) keeps its readable parts, each broken sequence shown as U+FFFD,
// instead of arriving as GLib's "[Invalid UTF-8]".
GVariant* text_value(const std::string& text) {
  if (g_utf8_validate(text.c_str(), -1, nullptr)) return g_variant_new_string(text.c_str());
  gchar* valid = g_utf8_make_valid(text.c_str(), -1);
  GVariant* value = g_variant_new_string(valid);
  g_free(valid);
  return value;
}

class PageReply final : public app::ReplyRoute {
 public:
  PageReply(std::shared_ptr<PageConnection> connection, std::uint64_t id)
      : connection_(std::move(connection)), id_(id) {}
  ~PageReply() override {
    // The exchange returns the old value, so this error is sent only when no answer came before
    // the last reference went.
    if (!answered_.exchange(true)) send(proto::ReplyKind::Error, "Internal state error", -1, 0);
  }

  void reply_json(std::string json) override {
    if (!answered_.exchange(true)) send_text(proto::ReplyKind::Json, json);
  }
  void reply_error(std::string text) override {
    if (!answered_.exchange(true)) send_text(proto::ReplyKind::Error, text);
  }
  void reply_bytes(lq::Bytes bytes) override {
    if (answered_.exchange(true) || !connection_->is_open()) return;
    // The copy into the block happens here, on the answering thread.
    auto fd = memfd_from_bytes(bytes.data(), bytes.size());
    if (!fd) {
      // The flag is already set here, so reply_error would drop this text; the error is sent
      // directly.
      send(proto::ReplyKind::Error, "Could not pass the reply: " + fd.error(), -1, 0);
      return;
    }
    send(proto::ReplyKind::Raw, {}, *fd, bytes.size());
    memfd_make_spare(bytes.size());
  }

 private:
  // An answer text too long for one frame would end the page's connection.
  void send_text(proto::ReplyKind kind, const std::string& text) {
    // The limit itself still passes: 67108864 bytes are sent, one byte more is replaced by the
    // short error, so the call still gets an answer.
    if (text.size() > proto::kMaxJsonArgs) {
      app::log_line(fmt::format("[app] an answer of {} bytes was too large for the page", text.size()));
      send(proto::ReplyKind::Error, "Reply is too large", -1, 0);
      return;
    }
    send(kind, text, -1, 0);
  }

  void send(proto::ReplyKind kind, const std::string& text, int fd, std::size_t size) {
    // The arguments are variadic, so each cast must match its letter: t takes 64 bits, y a byte.
    // With "@s" the tuple takes over the floating string from text_value, which needs no unref
    // here.
    GVariant* params = g_variant_new("(ty@st)", static_cast<guint64>(id_), static_cast<guchar>(kind), text_value(text),
                                     static_cast<guint64>(size));
    connection_->send(proto::kReply, params, fd);
  }

  std::shared_ptr<PageConnection> connection_;
  std::uint64_t id_;
  std::atomic<bool> answered_{false};
};

class PageChannel final : public app::ProgressSender {
 public:
  PageChannel(std::shared_ptr<PageConnection> connection, std::uint64_t id)
      : connection_(std::move(connection)), id_(id) {}

  bool send(std::string json) override {
    if (!connection_->is_open()) return false;
    GVariant* params = g_variant_new("(t@s)", static_cast<guint64>(id_), text_value(json));
    return connection_->send(proto::kChannel, params);
  }

 private:
  std::shared_ptr<PageConnection> connection_;
  std::uint64_t id_;
};

}  // namespace

void PageLink::detach() {
  view_ = nullptr;
  connect(nullptr);
}

void PageLink::connect(std::shared_ptr<PageConnection> connection) {
  // Closing first also stops the old connection's threads, which hold references of their own and
  // would otherwise go on.
  if (connection_) connection_->close();
  connection_ = std::move(connection);
}

std::shared_ptr<app::ReplyRoute> page_reply(std::shared_ptr<PageConnection> connection, std::uint64_t call_id) {
  return std::make_shared<PageReply>(std::move(connection), call_id);
}

std::shared_ptr<app::ProgressSender> page_channel(std::shared_ptr<PageConnection> connection,
                                                  std::uint64_t channel_id) {
  return std::make_shared<PageChannel>(std::move(connection), channel_id);
}

void send_page_event(const PageLink& link, const char* name, const std::string& json) {
  if (link.view() == nullptr) return;
  GVariant* params = g_variant_new(protocol::kEventType, name, json.c_str());
  webkit_web_view_send_message_to_page(link.view(), webkit_user_message_new(protocol::kEvent, params), nullptr, nullptr,
                                       nullptr);
}

}  // namespace lq::shell
