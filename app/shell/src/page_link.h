#pragma once
// The app page that calls come from: its view, its document's connection, and the routes that
// carry answers and progress messages back on that connection (window events go to the view).
#include <webkit2/webkit2.h>

#include <cstdint>
#include <memory>
#include <string>

#include "lq/app/dispatch/dispatch.h"
#include "page_connection.h"

namespace lq::shell {

class PageLink {
 public:
  // Main thread only.
  void attach(WebKitWebView* view) { view_ = view; }
  void detach();
  WebKitWebView* view() const { return view_; }
  // `connection` becomes the page's: the one before is closed, and answers still due on it are
  // dropped (they belong to a document that is gone).
  void connect(std::shared_ptr<PageConnection> connection);

 private:
  WebKitWebView* view_ = nullptr;
  std::shared_ptr<PageConnection> connection_;
};

// The answer route of call `call_id` that came on `connection`. A route dropped without an
// answer answers "Internal state error".
std::shared_ptr<app::ReplyRoute> page_reply(std::shared_ptr<PageConnection> connection, std::uint64_t call_id);

// The sender of progress channel `channel_id` of the document on `connection`.
std::shared_ptr<app::ProgressSender> page_channel(std::shared_ptr<PageConnection> connection, std::uint64_t channel_id);

// Sends a window event ("close-requested", "drop") to the page. Main thread only.
void send_page_event(const PageLink& link, const char* name, const std::string& json);

}  // namespace lq::shell
