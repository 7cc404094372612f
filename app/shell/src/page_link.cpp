#include "page_link.h"

#include <gio/gunixfdlist.h>
#include <unistd.h>

#include "memfd.h"
#include "protocol.h"

namespace lq::shell {
namespace {

namespace proto = protocol;

void send_to_page(WebKitWebView* view, WebKitUserMessage* msg) {
  webkit_web_view_send_message_to_page(view, msg, nullptr, nullptr, nullptr);
}

class PageReply final : public app::ReplyRoute {
 public:
  PageReply(std::shared_ptr<PageLink> link, std::uint64_t id, std::uint64_t generation)
      : link_(std::move(link)), id_(id), generation_(generation) {}
  ~PageReply() override {
    if (!answered_.exchange(true)) post(proto::ReplyKind::Error, "Internal state error", -1, 0);
  }

  void reply_json(std::string json) override {
    if (!answered_.exchange(true)) post(proto::ReplyKind::Json, std::move(json), -1, 0);
  }
  void reply_error(std::string text) override {
    if (!answered_.exchange(true)) post(proto::ReplyKind::Error, std::move(text), -1, 0);
  }
  void reply_bytes(lq::Bytes bytes) override {
    if (answered_.exchange(true)) return;
    // The copy into the block happens here, on the answering thread, not on the window's.
    auto fd = memfd_from_bytes(bytes.data(), bytes.size());
    if (!fd) {
      post(proto::ReplyKind::Error, "Could not pass the reply: " + fd.error(), -1, 0);
      return;
    }
    post(proto::ReplyKind::Raw, {}, *fd, bytes.size());
  }

 private:
  void post(proto::ReplyKind kind, std::string text, int fd, std::size_t size) {
    link_->queue().post([link = link_, id = id_, gen = generation_, kind, text = std::move(text), fd, size] {
      WebKitWebView* view = link->view();
      if (view == nullptr || link->generation() != gen) {
        if (fd >= 0) close(fd);
        return;
      }
      GUnixFDList* fds = nullptr;
      if (fd >= 0) fds = g_unix_fd_list_new_from_array(&fd, 1);  // takes the descriptor
      GVariant* params = g_variant_new(proto::kReplyType, static_cast<guint64>(id), static_cast<guchar>(kind),
                                       text.c_str(), static_cast<guint64>(size));
      send_to_page(view, webkit_user_message_new_with_fd_list(proto::kReply, params, fds));
      if (fds != nullptr) g_object_unref(fds);
    });
  }

  std::shared_ptr<PageLink> link_;
  std::uint64_t id_;
  std::uint64_t generation_;
  std::atomic<bool> answered_{false};
};

class PageChannel final : public app::ProgressSender {
 public:
  PageChannel(std::shared_ptr<PageLink> link, std::uint64_t id, std::uint64_t generation)
      : link_(std::move(link)), id_(id), generation_(generation) {}

  bool send(std::string json) override {
    if (link_->generation() != generation_) return false;
    link_->queue().post([link = link_, id = id_, gen = generation_, json = std::move(json)] {
      WebKitWebView* view = link->view();
      if (view == nullptr || link->generation() != gen) return;
      GVariant* params = g_variant_new(proto::kChannelType, static_cast<guint64>(id), json.c_str());
      send_to_page(view, webkit_user_message_new(proto::kChannel, params));
    });
    return true;
  }

 private:
  std::shared_ptr<PageLink> link_;
  std::uint64_t id_;
  std::uint64_t generation_;
};

}  // namespace

std::shared_ptr<app::ReplyRoute> page_reply(std::shared_ptr<PageLink> link, std::uint64_t call_id,
                                            std::uint64_t generation) {
  return std::make_shared<PageReply>(std::move(link), call_id, generation);
}

std::shared_ptr<app::ProgressSender> page_channel(std::shared_ptr<PageLink> link, std::uint64_t channel_id,
                                                  std::uint64_t generation) {
  return std::make_shared<PageChannel>(std::move(link), channel_id, generation);
}

void send_page_event(const PageLink& link, const char* name, const std::string& json) {
  if (link.view() == nullptr) return;
  GVariant* params = g_variant_new(protocol::kEventType, name, json.c_str());
  send_to_page(link.view(), webkit_user_message_new(protocol::kEvent, params));
}

}  // namespace lq::shell
