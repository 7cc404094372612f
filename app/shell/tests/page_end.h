#pragma once
// The extension's end of a page connection, for tests that drive the window's end from a socket.
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "page_link.h"
#include "protocol.h"

namespace lq::shell::test {

constexpr std::chrono::seconds kLoadedMachineLimit{60};

// The extension's end of one connection: sends calls, reads what the window sends.
struct PageEnd {
  PageEnd() {
    int pair[2];
    EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    sock = pair[0];
    window_end = pair[1];
  }
  ~PageEnd() { close(sock); }

  void call(std::uint64_t id, const char* name, const char* json = "{}") {
    GVariantBuilder headers, channels;
    g_variant_builder_init(&headers, G_VARIANT_TYPE("a{ss}"));
    g_variant_builder_init(&channels, G_VARIANT_TYPE("at"));
    OutFrame f = make_frame(protocol::kInvoke, g_variant_new(protocol::kInvokeType, guint64{id}, name, FALSE, json,
                                                             &headers, guint64{0}, &channels));
    ASSERT_EQ(send_frame(sock, f), SendResult::Done);
  }
  // The next message's name and text ("lq.reply 7 text" or "lq.channel 3 text"), or how the
  // stream stopped: "nothing" when nothing came within the limit of a loaded machine (only a
  // failing test waits that long).
  std::string next() {
    timeval wait{kLoadedMachineLimit.count(), 0};
    setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    if (taken == got.size()) {
      got.clear();
      taken = 0;
    }
    while (got.empty()) {
      FrameReader::Status s = reader.read(sock, got);
      if (s == FrameReader::Status::Ended) return "end";
      if (s == FrameReader::Status::Blocked) return "nothing";
      if (s == FrameReader::Status::Broken) return "broken: " + reader.error();
    }
    Message& m = got[taken++];
    guint64 id = 0;
    const gchar* text = nullptr;
    g_variant_get_child(m.params(), 0, "t", &id);
    g_variant_get_child(m.params(), m.name() == protocol::kReply ? 2 : 1, "&s", &text);
    return m.name() + " " + std::to_string(id) + " " + text;
  }

  int sock = -1;
  int window_end = -1;  // handed to the connection, which owns it
  FrameReader reader{protocol::kReply, protocol::kChannel};
  std::vector<Message> got;
  std::size_t taken = 0;
};

}  // namespace lq::shell::test
