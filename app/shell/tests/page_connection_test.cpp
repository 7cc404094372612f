// The window's end of the page's connection, driven from a socket that plays the extension:
// calls reach the handler on the connection's thread, answers and progress come back in order,
// and once a new document's connection replaces it, nothing of the old one reaches the page.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "page_end.h"
#include "page_link.h"
#include "protocol.h"

namespace lq::shell {
namespace {

namespace proto = protocol;
using test::kLoadedMachineLimit;
using test::PageEnd;

// Calls as the window's side sees them, with the connection each came on.
struct Calls {
  PageConnection::CallHandler handler() {
    return [this](const std::shared_ptr<PageConnection>& connection, Message call) {
      guint64 id = 0;
      g_variant_get_child(call.params(), 0, "t", &id);
      std::lock_guard lock(mutex);
      seen.push_back({connection, id});
      arrived.notify_all();
    };
  }
  std::pair<std::shared_ptr<PageConnection>, std::uint64_t> wait(std::size_t index) {
    std::unique_lock lock(mutex);
    arrived.wait_for(lock, kLoadedMachineLimit, [&] { return seen.size() > index; });
    return seen.size() > index ? seen[index] : std::pair<std::shared_ptr<PageConnection>, std::uint64_t>{};
  }
  std::mutex mutex;
  std::condition_variable arrived;
  std::vector<std::pair<std::shared_ptr<PageConnection>, std::uint64_t>> seen;
};

TEST(PageConnection, CallsComeInAndTheirProgressLeavesBeforeTheirAnswer) {
  Calls calls;
  PageEnd page;
  page.call(7, "develop");  // made before the window took its end: it waits in the socket
  auto connection = PageConnection::open(page.window_end, calls.handler());
  ASSERT_TRUE(connection);
  page.call(8, "load");
  auto [on, id] = calls.wait(1);
  ASSERT_EQ(on, connection);
  EXPECT_EQ(calls.seen[0].second, 7u);
  EXPECT_EQ(id, 8u);

  auto reply = page_reply(connection, 7);
  auto progress = page_channel(connection, 3);
  std::thread([reply, progress] {
    for (int i = 0; i < 200; ++i) progress->send("{\"index\":" + std::to_string(i) + "}");
    reply->reply_json("\"done\"");
  }).join();
  for (int i = 0; i < 200; ++i) ASSERT_EQ(page.next(), "lq.channel 3 {\"index\":" + std::to_string(i) + "}");
  EXPECT_EQ(page.next(), "lq.reply 7 \"done\"");
  reply->reply_error("a second answer");  // only the first answer counts
  page_reply(connection, 8);              // dropped unanswered
  EXPECT_EQ(page.next(), "lq.reply 8 Internal state error");
  // Messages leave in the order they were sent: the next one comes right after, with nothing
  // between.
  page_reply(connection, 9)->reply_json("\"last\"");
  EXPECT_EQ(page.next(), "lq.reply 9 \"last\"");
  connection->close();
  EXPECT_EQ(page.next(), "end");
}

TEST(PageConnection, ANewDocumentsConnectionLeavesTheOldDocumentsAnswersBehind) {
  Calls calls;
  PageLink link;
  PageEnd old_page, new_page;
  link.connect(PageConnection::open(old_page.window_end, calls.handler()));
  old_page.call(1, "develop");
  auto old_connection = calls.wait(0).first;
  ASSERT_TRUE(old_connection);
  auto old_reply = page_reply(old_connection, 1);
  auto old_progress = page_channel(old_connection, 5);
  EXPECT_TRUE(old_progress->send("{}"));
  EXPECT_EQ(old_page.next(), "lq.channel 5 {}");

  // A reload: the new document connects and calls at once.
  link.connect(PageConnection::open(new_page.window_end, calls.handler()));
  new_page.call(1, "load");
  auto new_connection = calls.wait(1).first;
  ASSERT_TRUE(new_connection);
  EXPECT_NE(new_connection, old_connection);
  EXPECT_FALSE(old_connection->is_open());
  EXPECT_FALSE(old_progress->send("{}"));
  old_reply->reply_json("\"old\"");
  page_reply(new_connection, 1)->reply_json("\"new\"");
  EXPECT_EQ(new_page.next(), "lq.reply 1 \"new\"");
  // The new page's next message is its own next answer: nothing of the old document came between.
  page_reply(new_connection, 2)->reply_json("\"last\"");
  EXPECT_EQ(new_page.next(), "lq.reply 2 \"last\"");
  EXPECT_EQ(old_page.next(), "end");

  link.detach();
  EXPECT_FALSE(new_connection->is_open());
  EXPECT_EQ(new_page.next(), "end");
}

// A text that is not UTF-8 (an error naming a file whose name is not) reaches the page with its
// readable parts, the broken byte shown as U+FFFD.
TEST(PageConnection, TextsThatAreNotUtf8KeepTheirReadableParts) {
  Calls calls;
  PageEnd page;
  auto connection = PageConnection::open(page.window_end, calls.handler());
  ASSERT_TRUE(page_channel(connection, 2)->send("{\"file\":\"a\xff.jpg\"}"));
  page_reply(connection, 4)->reply_error("Cannot open /photos/b\xfe.jpg");
  EXPECT_EQ(page.next(), "lq.channel 2 {\"file\":\"a\xef\xbf\xbd.jpg\"}");
  EXPECT_EQ(page.next(), "lq.reply 4 Cannot open /photos/b\xef\xbf\xbd.jpg");
  connection->close();
}

TEST(PageConnection, ClosesWhenThePageBreaksTheStream) {
  Calls calls;
  PageEnd page;
  auto connection = PageConnection::open(page.window_end, calls.handler());
  OutFrame stray = make_frame(proto::kChannel, g_variant_new(proto::kChannelType, guint64{1}, "{}"));
  ASSERT_EQ(send_frame(page.sock, stray), SendResult::Done);  // the window takes no such message
  EXPECT_EQ(page.next(), "end");
  EXPECT_FALSE(connection->is_open());
  EXPECT_FALSE(page_channel(connection, 1)->send("{}"));
  EXPECT_TRUE(calls.seen.empty());
}

}  // namespace
}  // namespace lq::shell
