// The window's two readers of the page's requests, the page connection's calls and the scheme
// call route, read argument text strictly: a text that a lenient reading would take (a key given
// twice, nesting past the limit, a second value after the first) is refused before it reaches a
// command.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lq/app/core/state.h"
#include "lq/app/start/app_start.h"
#include "main_queue.h"
#include "page_end.h"
#include "shell.h"

namespace lq::shell {
namespace {

struct Case {
  std::string text;
  std::string reason;  // the strict reader's reason; empty when the text is read
};

// `open_image` with a path that is not a string: a text that is read reaches the command, which
// refuses the argument itself.
std::vector<Case> cases() {
  const std::string deep = std::string(300, '[') + std::string(300, ']');
  return {
      {R"({"path":1})", ""},
      {R"({"path":1,"path":2})", "duplicate field `path`"},
      {R"({"path":)" + deep + "}", "recursion limit exceeded"},
      {R"({"path":1} {"path":2})", "*"},
  };
}

const char* kCommandRefusal = "invalid args `path` for command `open_image`: ";
const char* kReaderRefusal = "invalid arguments for command `open_image`: ";

void expect_answer(const std::string& answer, const Case& c) {
  if (c.reason.empty()) {
    EXPECT_TRUE(answer.starts_with(kCommandRefusal)) << answer;
  } else {
    EXPECT_TRUE(answer.starts_with(kReaderRefusal)) << answer;
    if (c.reason != "*") {
      EXPECT_EQ(answer, kReaderRefusal + c.reason);
    }
  }
}

TEST(RequestReaders, PageConnectionCallsAreReadStrictly) {
  Shell shell;
  shell.state = app::new_app_state();
  shell.queue = MainQueue::create();
  test::PageEnd page;
  Shell* s = &shell;
  auto connection = PageConnection::open(page.window_end, [s](const std::shared_ptr<PageConnection>& on, Message call) {
    receive_page_call(*s, on, std::move(call));
  });
  ASSERT_TRUE(connection);
  std::uint64_t id = 0;
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.text.substr(0, 40));
    page.call(++id, "open_image", c.text.c_str());
    const std::string prefix = "lq.reply " + std::to_string(id) + " ";
    const std::string got = page.next();
    ASSERT_TRUE(got.starts_with(prefix)) << got;
    expect_answer(got.substr(prefix.size()), c);
  }
  connection->close();
}

TEST(RequestReaders, SchemeCallsAreReadStrictly) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.text.substr(0, 40));
    auto request = scheme_call_request("open_image", false, {},
                                       std::vector<std::uint8_t>(c.text.begin(), c.text.end()));
    if (c.reason.empty()) {
      ASSERT_TRUE(request) << request.error();
      EXPECT_EQ(std::get<Json>(request->payload), Json::parse(c.text));
    } else {
      ASSERT_FALSE(request);
      expect_answer(request.error(), c);
    }
  }
  // A raw body is passed on as it came, whatever it looks like.
  const std::string text = R"({"a":1,"a":2})";
  auto raw = scheme_call_request("save_rgba16", true, {{"x-width", "1"}},
                                 std::vector<std::uint8_t>(text.begin(), text.end()));
  ASSERT_TRUE(raw);
  EXPECT_EQ(std::get<app::RawBody>(raw->payload).bytes.size(), text.size());
  EXPECT_EQ(std::get<app::RawBody>(raw->payload).headers.at("x-width"), "1");
}

}  // namespace
}  // namespace lq::shell
