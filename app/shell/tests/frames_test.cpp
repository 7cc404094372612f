// The frames of the page's connection over a real socket pair: messages with and without
// descriptors, frames larger than the socket's buffer, several frames in one read, and the
// streams a reader must refuse before it trusts them.
#include <dirent.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "frames.h"
#include "memfd.h"
#include "protocol.h"

namespace lq::shell {
namespace {

namespace proto = protocol;

// Owns both ends of a connected stream: index 0 writes, index 1 reads. The destructor closes
// whichever ends are still open, so a test that stops early at a failed ASSERT leaks neither.
struct SocketPair {
  explicit SocketPair(bool non_blocking = false) {
    int type = SOCK_STREAM | SOCK_CLOEXEC | (non_blocking ? SOCK_NONBLOCK : 0);
    EXPECT_EQ(socketpair(AF_UNIX, type, 0, fd), 0);
  }
  ~SocketPair() {
    for (int f : fd)
      if (f >= 0) close(f);
  }
  // Gives the reader an end of stream once it has drained what was already sent. Storing -1 keeps
  // the destructor from closing that number again, which by then could belong to another
  // descriptor.
  void close_writer() {
    close(fd[0]);
    fd[0] = -1;
  }
  int writer() const { return fd[0]; }
  int reader() const { return fd[1]; }
  int fd[2] = {-1, -1};
};

// Skips the dot entries. The count includes the descriptor opendir itself holds, which is the same
// on each call and so cancels out when two counts are compared.
int open_fds() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* e = readdir(dir)) n += e->d_name[0] != '.';
  closedir(dir);
  return n;
}

// The caller gets the descriptor and must close it or hand it on. A failed creation records a test
// failure and gives -1.
int block_of(const std::string& text) {
  auto fd = memfd_from_bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  EXPECT_TRUE(fd.has_value());
  return fd.value_or(-1);
}

// Takes the length from the file itself, so a block of the wrong size shows up in the comparison.
// The descriptor stays open and remains the caller's.
std::string block_text(int fd) {
  struct stat st {};
  fstat(fd, &st);
  std::string text(static_cast<std::size_t>(st.st_size), '\0');
  EXPECT_TRUE(memfd_read(fd, reinterpret_cast<std::uint8_t*>(text.data()), text.size()).has_value());
  return text;
}

// Returns a floating reference. g_variant_new uses up both builders through their addresses, so
// they need no clearing, and the guint64 braces matter because variadic arguments are not
// converted to the width the format expects.
GVariant* invoke_params(const char* name, bool raw, const std::string& json, std::uint64_t size) {
  GVariantBuilder headers, channels;
  g_variant_builder_init(&headers, G_VARIANT_TYPE("a{ss}"));
  g_variant_builder_add(&headers, "{ss}", "x-tag", "t1");
  g_variant_builder_init(&channels, G_VARIANT_TYPE("at"));
  g_variant_builder_add(&channels, "t", guint64{3});
  return g_variant_new(proto::kInvokeType, guint64{41}, name, raw, json.c_str(), &headers, guint64{size}, &channels);
}

// The cast is needed because a scoped enum is not promoted to int when passed through variadic
// arguments.
GVariant* reply_params(proto::ReplyKind kind, const char* text, std::uint64_t size) {
  return g_variant_new(proto::kReplyType, guint64{9}, static_cast<guchar>(kind), text, guint64{size});
}

// Reads until `count` messages have come or the stream stops giving frames.
FrameReader::Status read_messages(FrameReader& reader, int sock, std::size_t count, std::vector<Message>& out) {
  // Starting at Frames lets the loop make its first read. One read may append several messages, so
  // `out` can end up with more than `count`.
  FrameReader::Status status = FrameReader::Status::Frames;
  while (out.size() < count && status == FrameReader::Status::Frames) status = reader.read(sock, out);
  return status;
}

// Sends `bytes` in one message with descriptors `fds` attached.
void send_raw(int sock, const std::vector<std::uint8_t>& bytes, const std::vector<int>& fds) {
  iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  std::vector<char> control(CMSG_SPACE(sizeof(int) * fds.size()) + sizeof(cmsghdr));
  // With no descriptors the control fields stay zero and the message carries plain bytes only.
  if (!fds.empty()) {
    msg.msg_control = control.data();
    msg.msg_controllen = CMSG_SPACE(sizeof(int) * fds.size());
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    // The header's own length leaves out the trailing padding that msg_controllen counts: for one
    // int on 64-bit Linux, 20 against 24.
    c->cmsg_len = CMSG_LEN(sizeof(int) * fds.size());
    std::memcpy(CMSG_DATA(c), fds.data(), sizeof(int) * fds.size());
  }
  // A partial send would leave the reader a different stream from the one the case describes, so
  // the whole buffer has to go in one call.
  ASSERT_EQ(sendmsg(sock, &msg, MSG_NOSIGNAL), static_cast<ssize_t>(bytes.size()));
}

// Lowest byte first: 5 becomes 05 followed by seven zero bytes, and 256 becomes 00 01 followed by
// six.
std::vector<std::uint8_t> header(std::uint64_t length) {
  std::vector<std::uint8_t> h(8);
  for (int i = 0; i < 8; ++i) h[i] = static_cast<std::uint8_t>(length >> (8 * i));
  return h;
}

TEST(Frames, CarryEachMessageWithItsDescriptorInOrder) {
  struct Case {
    const char* name;
    GVariant* params;
    bool raw;
    std::string block;  // the bytes a raw message carries
  };
  const std::string body(300000, 'b');
  const Case cases[] = {
      {proto::kInvoke, invoke_params("load", false, R"({"path":"/tmp/a.jpg"})", 0), false, ""},
      {proto::kInvoke, invoke_params("save_rgba16", true, "", body.size()), true, body},
      {proto::kReply, reply_params(proto::ReplyKind::Json, R"({"ok":true})", 0), false, ""},
      {proto::kReply, reply_params(proto::ReplyKind::Raw, "", 5), true, "pixel"},
      {proto::kReply, reply_params(proto::ReplyKind::Error, "Request body is too large", 0), false, ""},
      {proto::kChannel, g_variant_new(proto::kChannelType, guint64{3}, R"({"index":0})"), false, ""},
      {proto::kReply, reply_params(proto::ReplyKind::Raw, "", 0), true, ""},
  };
  SocketPair pair;
  FrameWriter writer;
  for (const Case& c : cases) {
    // Turns the floating reference into one the test owns, so the parameters are still there to
    // compare after the frame has been made. The unref at the end of the checking loop gives it
    // up.
    g_variant_ref_sink(c.params);
    writer.push(make_frame(c.name, c.params, c.raw ? block_of(c.block) : -1));
  }
  std::vector<Message> got;
  FrameReader reader{proto::kInvoke, proto::kReply, proto::kChannel};
  // Nothing reads until this returns, and the socket blocks, so the queued frames must fit in its
  // buffer. They do because the 300000-byte body travels as a memfd, not through the stream.
  ASSERT_EQ(writer.flush(pair.writer()), SendResult::Done);
  // Closed before reading so that a missing message ends the loop with Ended instead of leaving
  // the test waiting.
  pair.close_writer();
  ASSERT_EQ(read_messages(reader, pair.reader(), std::size(cases), got), FrameReader::Status::Frames) << reader.error();
  ASSERT_EQ(got.size(), std::size(cases));
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].name(), cases[i].name);
    EXPECT_TRUE(g_variant_equal(got[i].params(), cases[i].params));
    const int fd = got[i].take_fd();
    // The last case has an empty block and still expects a descriptor: it is the raw flag, not the
    // size, that decides.
    EXPECT_EQ(fd >= 0, cases[i].raw);
    if (fd >= 0) {
      EXPECT_EQ(block_text(fd), cases[i].block);
      EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
      close(fd);
    }
    g_variant_unref(cases[i].params);
  }
  std::vector<Message> none;
  EXPECT_EQ(reader.read(pair.reader(), none), FrameReader::Status::Ended);
}

// One thread plays both sides, so both ends must be non-blocking: a blocking write to a full
// socket would wait for a read that never comes.
TEST(Frames, PassFramesLargerThanTheSocketBufferInPieces) {
  SocketPair pair(true);
  int small = 4096;
  setsockopt(pair.writer(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  std::string json = "\"";
  // Fills a little over 8 MiB with changing digits (0, 7919, 15838, and so on), so a lost,
  // repeated or swapped piece alters the text.
  for (std::uint64_t i = 0; json.size() < (8u << 20); ++i) json += std::to_string(i * 7919 % 1000003);
  json += "\"";
  FrameWriter writer;
  writer.push(make_frame(proto::kInvoke, invoke_params("set_edit", false, json, 0)));
  writer.push(make_frame(proto::kInvoke, invoke_params("save_rgba16", true, "", 3), block_of("raw")));
  FrameReader reader{proto::kInvoke};
  std::vector<Message> got;
  int blocked = 0, reads = 0;
  // Each round writes until the socket is full, then reads until it is empty. The round in which
  // flush reports Done still drains the socket before leaving, otherwise the tail would be missed.
  for (;;) {
    SendResult sent = writer.flush(pair.writer());
    ASSERT_NE(sent, SendResult::Failed);
    if (sent == SendResult::Blocked) ++blocked;
    FrameReader::Status status;
    while ((status = reader.read(pair.reader(), got)) == FrameReader::Status::Frames) ++reads;
    ASSERT_EQ(status, FrameReader::Status::Blocked) << reader.error();
    if (sent == SendResult::Done) break;
  }
  EXPECT_GT(blocked, 10) << "the writer never had to wait for room";
  EXPECT_GT(reads, 10);
  ASSERT_EQ(got.size(), 2u);
  // The "&s" format borrows the string from the parameters, so `text` is valid only while got[0]
  // lives and must not be freed.
  const gchar* text = nullptr;
  g_variant_get_child(got[0].params(), 3, "&s", &text);
  EXPECT_EQ(text, json);
  // The descriptor queued behind the large frame must not be attached to it.
  EXPECT_EQ(got[0].take_fd(), -1);
  const int fd = got[1].take_fd();
  ASSERT_GE(fd, 0);
  EXPECT_EQ(block_text(fd), "raw");
  close(fd);
}

TEST(Frames, ReadTwoFramesThatArriveTogetherInOneRead) {
  SocketPair pair;
  FrameWriter writer;
  writer.push(make_frame(proto::kChannel, g_variant_new(proto::kChannelType, guint64{1}, "1")));
  writer.push(make_frame(proto::kReply, reply_params(proto::ReplyKind::Json, "2", 0)));
  ASSERT_EQ(writer.flush(pair.writer()), SendResult::Done);
  FrameReader reader{proto::kReply, proto::kChannel};
  std::vector<Message> got;
  // A single read call, not a loop: both frames are already in the socket and must come out
  // together.
  ASSERT_EQ(reader.read(pair.reader(), got), FrameReader::Status::Frames);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].name(), proto::kChannel);
  EXPECT_EQ(got[1].name(), proto::kReply);
}

TEST(Frames, ReaderRefusesStreamsThatBreakTheFormatAndClosesWhatTheyBrought) {
  // Keeps only the bytes, which allows a raw answer to be built with no descriptor, or with a
  // number of them chosen by the case.
  auto frame_bytes = [](const char* name, GVariant* params) { return make_frame(name, params).bytes; };
  auto concat = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  struct Case {
    const char* what;
    std::vector<std::uint8_t> bytes;
    int fds;            // memfds sent with the bytes
    bool end;           // the sender closes its end afterwards
    const char* error;  // part of the reader's error
  };
  const Case cases[] = {
      {"length one over the limit", header(kMaxFrame + 1), 0, false, "over the limit"},
      {"length of 2^63 (never allocated)", header(1ull << 63), 0, false, "over the limit"},
      {"raw answer without its descriptor", frame_bytes(proto::kReply, reply_params(proto::ReplyKind::Raw, "", 3)), 0,
       false, "without its descriptor"},
      {"descriptor on a message that declares none",
       frame_bytes(proto::kChannel, g_variant_new(proto::kChannelType, guint64{1}, "{}")), 1, false,
       "without their frames"},
      {"two descriptors for one raw answer", frame_bytes(proto::kReply, reply_params(proto::ReplyKind::Raw, "", 3)), 2,
       false, "without their frames"},
      {"more descriptors than one read may bring",
       frame_bytes(proto::kReply, reply_params(proto::ReplyKind::Raw, "", 3)), int(kMaxFdsPerRead) + 1, false,
       "more descriptors than allowed"},
      {"answer parameters of another type",
       frame_bytes(proto::kReply, g_variant_new(proto::kChannelType, guint64{1}, "{}")), 0, false, "wrong type"},
      {"unknown message name", frame_bytes("lq.nope", g_variant_new(proto::kChannelType, guint64{1}, "{}")), 0, false,
       "unknown message"},
      {"a call sent to the page's side", frame_bytes(proto::kInvoke, invoke_params("load", false, "{}", 0)), 0, false,
       "unknown message"},
      {"bytes that are no frame", concat(header(5), {'h', 'e', 'l', 'l', 'o'}), 0, false, "unknown message"},
      {"end inside a frame", concat(header(100), {1, 2, 3}), 0, true, "ended inside a frame"},
      {"end inside a header", {1, 2, 3}, 0, true, "ended inside a frame"},
  };
  // Taken once the case table is built, so that only what the loop opens can change the count.
  const int before = open_fds();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SocketPair pair;
    {
      std::vector<int> fds;
      for (int i = 0; i < c.fds; ++i) fds.push_back(block_of("raw"));
      send_raw(pair.writer(), c.bytes, fds);
      // Sent descriptors are duplicates held by the socket, so closing these leaves only the
      // receiving side's copies to account for.
      for (int fd : fds) close(fd);
      if (c.end) pair.close_writer();
      FrameReader reader{proto::kReply, proto::kChannel};
      std::vector<Message> got;
      // No case delivers 99 messages, so the loop runs until the reader gives up. Where the sender
      // stays open, the reader must refuse on the bytes it already has, since waiting for more
      // would block.
      EXPECT_EQ(read_messages(reader, pair.reader(), 99, got), FrameReader::Status::Broken);
      EXPECT_THAT(reader.error(), testing::HasSubstr(c.error));
      EXPECT_TRUE(got.empty());
    }
  }
  // Reader, messages and sockets of each case are destroyed by now, so a higher count means a
  // received descriptor was never closed.
  EXPECT_EQ(open_fds(), before) << "a refused stream's descriptors stay open";
}

}  // namespace
}  // namespace lq::shell
