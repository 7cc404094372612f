#pragma once
// The app page that calls come from, and the routes that carry answers, progress messages and
// events back to it through the web-process extension.
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

#include "lq/app/dispatch/dispatch.h"
#include "main_queue.h"

namespace lq::shell {

class PageLink {
 public:
  explicit PageLink(std::shared_ptr<MainQueue> queue) : queue_(std::move(queue)) {}

  // Main thread only.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach() { view_ = nullptr; ++generation_; }
  // A new document was committed in the view: answers meant for the old one are dropped.
  void new_document() { ++generation_; }
  WebKitWebView* view() const { return view_; }

  // Any thread.
  std::uint64_t generation() const { return generation_.load(); }
  MainQueue& queue() { return *queue_; }

 private:
  std::shared_ptr<MainQueue> queue_;
  WebKitWebView* view_ = nullptr;
  std::atomic<std::uint64_t> generation_{1};
};

// The answer route of call `call_id` made by the page's document `generation`. A route dropped
// without an answer answers "Internal state error".
std::shared_ptr<app::ReplyRoute> page_reply(std::shared_ptr<PageLink> link, std::uint64_t call_id,
                                            std::uint64_t generation);

// The sender of progress channel `channel_id` of the page's document `generation`.
std::shared_ptr<app::ProgressSender> page_channel(std::shared_ptr<PageLink> link, std::uint64_t channel_id,
                                                  std::uint64_t generation);

// Sends a window event ("close-requested", "drop") to the page. Main thread only.
void send_page_event(const PageLink& link, const char* name, const std::string& json);

}  // namespace lq::shell
