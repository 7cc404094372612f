/*
 * Turns messages into length-prefixed frames for a stream socket and back again. On the way out,
 * make_frame serializes a message, FrameWriter queues it, and flush sends from the front until the
 * socket is full, resuming later inside the same frame. On the way in, one FrameReader::read makes
 * room, receives bytes and descriptors, then cuts the complete frames out of the buffer and checks
 * each one's name and type. Descriptors wait in a queue of their own and are paired with frames by
 * order alone, so the first error ends the stream for good.
 */
#include "frames.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>
#include <utility>

namespace lq::shell {
namespace {

namespace proto = protocol;

// Size of the length prefix, which the length itself does not count: a body of 300 bytes makes a
// frame of 308.
constexpr std::size_t kHeader = 8;
constexpr std::size_t kChunk = 64u << 10;  // bytes asked of one read when no frame needs more

// The messages that travel as frames, and their parameter types.
struct Kind {
  const char* name;
  const char* type;
};
constexpr Kind kKinds[] = {
    {proto::kInvoke, proto::kInvokeType},
    {proto::kReply, proto::kReplyType},
    {proto::kChannel, proto::kChannelType},
};

const Kind* find_kind(const std::string& name) {
  for (const Kind& k : kKinds)
    if (name == k.name) return &k;
  return nullptr;
}

// Whether a message of a known kind carries a descriptor: a call with a raw body, a raw answer.
bool declares_fd(const std::string& name, GVariant* params) {
  // The child positions hold only for parameters of the kind's own type, so parse_one checks the
  // type before it calls this.
  if (name == proto::kInvoke) {
    gboolean raw = FALSE;
    g_variant_get_child(params, 2, "b", &raw);
    return raw;
  }
  if (name == proto::kReply) {
    guchar kind = 0;
    g_variant_get_child(params, 1, "y", &kind);
    return kind == static_cast<guchar>(proto::ReplyKind::Raw);
  }
  return false;
}

std::uint64_t read_le64(const std::uint8_t* p) {
  std::uint64_t v = 0;
  // Starts from the last byte, the most significant one, so the result does not depend on the
  // host's byte order: 2C 01 followed by six zeros gives 0x012C, or 300.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

void write_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Room for the control data of one message with up to `n` descriptors, aligned for its header.
template <std::size_t N>
union Control {
  cmsghdr align;
  char bytes[CMSG_SPACE(sizeof(int) * N)];
};

}  // namespace

Message::Message(std::string name, GVariant* params, int fd) : name_(std::move(name)), params_(params), fd_(fd) {}

// Leaves null and -1 behind, so the destructor of the moved-from message neither unrefs the
// parameters nor closes the descriptor a second time.
Message::Message(Message&& other) noexcept
    : name_(std::move(other.name_)),
      params_(std::exchange(other.params_, nullptr)),
      fd_(std::exchange(other.fd_, -1)) {}

Message::~Message() {
  if (params_ != nullptr) g_variant_unref(params_);
  if (fd_ >= 0) close(fd_);
}

int Message::take_fd() { return std::exchange(fd_, -1); }

OutFrame make_frame(const char* name, GVariant* params, int fd) {
  // The "v" sinks floating parameters into the frame; for parameters that are not floating it
  // takes a reference of its own, and the caller keeps theirs.
  GVariant* frame = g_variant_ref_sink(g_variant_new("(sv)", name, params));
  const std::size_t size = g_variant_get_size(frame);
  OutFrame out;
  out.bytes.resize(kHeader + size);
  write_le64(out.bytes.data(), size);
  g_variant_store(frame, out.bytes.data() + kHeader);
  g_variant_unref(frame);
  out.fd = fd;
  return out;
}

void drop_frame(OutFrame& frame) {
  if (frame.fd >= 0) close(frame.fd);
  // The -1 makes a second call harmless and tells send_frame that there is nothing left to attach.
  frame.fd = -1;
}

SendResult send_frame(int sock, OutFrame& frame) {
  while (frame.sent < frame.bytes.size()) {
    iovec iov{frame.bytes.data() + frame.sent, frame.bytes.size() - frame.sent};
    msghdr msg{};
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    Control<1> control{};
    // A send that would block moves no bytes and keeps the descriptor, so the next call attaches
    // it again. Once some bytes have left, the rest goes without one.
    if (frame.fd >= 0) {
      msg.msg_control = control.bytes;
      msg.msg_controllen = sizeof(control.bytes);
      cmsghdr* c = CMSG_FIRSTHDR(&msg);
      c->cmsg_level = SOL_SOCKET;
      c->cmsg_type = SCM_RIGHTS;
      c->cmsg_len = CMSG_LEN(sizeof(int));
      std::memcpy(CMSG_DATA(c), &frame.fd, sizeof(int));
    }
    // MSG_NOSIGNAL turns a closed peer into an EPIPE error, reported as Failed, where SIGPIPE
    // would by default end the process.
    ssize_t n = sendmsg(sock, &msg, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno == EAGAIN || errno == EWOULDBLOCK ? SendResult::Blocked : SendResult::Failed;
    }
    // The descriptor went with the first byte that left: the peer holds its own copy now.
    drop_frame(frame);
    // A send may take only part: if 100 bytes of 308 leave, the next turn, or the next call after
    // Blocked, starts at byte 100 with 208 to go.
    frame.sent += static_cast<std::size_t>(n);
  }
  return SendResult::Done;
}

FrameWriter::~FrameWriter() {
  for (OutFrame& f : frames_) drop_frame(f);
}

SendResult FrameWriter::flush(int sock) {
  while (!frames_.empty()) {
    SendResult r = send_frame(sock, frames_.front());
    // The unfinished frame stays at the front with its count of sent bytes; anything else sent
    // before its rest would land inside it.
    if (r != SendResult::Done) return r;
    frames_.pop_front();
  }
  return SendResult::Done;
}

FrameReader::FrameReader(std::initializer_list<const char*> accepted) : accepted_(accepted.begin(), accepted.end()) {}

FrameReader::~FrameReader() {
  for (int fd : fds_) close(fd);
}

FrameReader::Status FrameReader::fail(std::string text) {
  // A non-empty error_ is also the mark of a broken stream that read() tests first, so the text
  // must never be empty.
  error_ = std::move(text);
  return Status::Broken;
}

// Makes room for the next read: the whole of a frame whose header has come (its length already
// checked), else a chunk. Unread bytes move to the front.
bool FrameReader::make_room() {
  std::size_t want = kChunk;
  // A header announcing 200000 bytes asks for 200008, a small frame still for a whole chunk. Since
  // the unread bytes never make a complete frame here, at least one byte is free for the read;
  // with no room, recvmsg would return 0 and look like the end of the connection.
  if (end_ - start_ >= kHeader) want = std::max(want, kHeader + read_le64(buf_.get() + start_));
  if (start_ == end_) {
    start_ = end_ = 0;
    if (cap_ > kChunk && want == kChunk) {  // a large frame has passed: give its room back
      buf_.reset();
      cap_ = 0;
    }
  }
  if (cap_ - start_ >= want) return true;
  if (cap_ >= want) {
    // The old and new places may overlap, which memmove allows and memcpy does not.
    std::memmove(buf_.get(), buf_.get() + start_, end_ - start_);
  } else {
    std::unique_ptr<std::uint8_t[]> grown(new (std::nothrow) std::uint8_t[want]);
    if (!grown) return false;
    if (end_ > start_) std::memcpy(grown.get(), buf_.get() + start_, end_ - start_);
    buf_ = std::move(grown);
    cap_ = want;
  }
  // end_ must be moved while start_ still holds the old offset.
  end_ -= start_;
  start_ = 0;
  return true;
}

bool FrameReader::take_fds(msghdr& msg) {
  for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c != nullptr; c = CMSG_NXTHDR(&msg, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof(int));
      // Queued even when the control data turns out to be truncated, so that the destructor closes
      // those that did arrive.
      fds_.push_back(fd);
    }
  }
  return (msg.msg_flags & MSG_CTRUNC) == 0;
}

FrameReader::Status FrameReader::read(int sock, std::vector<Message>& out) {
  if (!error_.empty()) return Status::Broken;  // a broken stream stays broken
  if (!make_room()) return fail("no memory for a frame");
  iovec iov{buf_.get() + end_, cap_ - end_};
  msghdr msg{};
  msg.msg_iov = &iov;
  msg.msg_iovlen = 1;
  Control<kMaxFdsPerRead> control{};
  msg.msg_control = control.bytes;
  msg.msg_controllen = sizeof(control.bytes);
  ssize_t n;
  do {
    n = recvmsg(sock, &msg, MSG_CMSG_CLOEXEC);
  } while (n < 0 && errno == EINTR);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Status::Blocked;
    return fail(std::string("reading the connection failed: ") + std::strerror(errno));
  }
  if (!take_fds(msg)) return fail("a read brought more descriptors than allowed");
  // A close counts as a proper end only between frames, with no bytes or descriptors left over.
  if (n == 0) return start_ == end_ && fds_.empty() ? Status::Ended : fail("the connection ended inside a frame");
  end_ += static_cast<std::size_t>(n);
  return parse_frames(out) ? Status::Frames : Status::Broken;
}

bool FrameReader::parse_frames(std::vector<Message>& out) {
  // The frames of a read that breaks the stream are not handed out.
  std::vector<Message> frames;
  while (end_ - start_ >= kHeader) {
    const std::uint64_t length = read_le64(buf_.get() + start_);
    // Checked as soon as the header is there, before the body is waited for, because make_room
    // sizes the buffer from this length on the next read.
    if (length > kMaxFrame) {
      fail("a frame of " + std::to_string(length) + " bytes is over the limit");
      return false;
    }
    if (end_ - start_ - kHeader < length) break;
    if (!parse_one(buf_.get() + start_ + kHeader, length, frames)) return false;
    start_ += kHeader + length;
  }
  // Each descriptor comes with its frame's first byte: once the complete frames have taken
  // theirs, only a frame still arriving may hold one.
  const std::size_t arriving = start_ < end_ ? 1 : 0;
  if (fds_.size() > arriving) {
    fail("descriptors arrived without their frames");
    return false;
  }
  for (Message& m : frames) out.push_back(std::move(m));
  return true;
}

bool FrameReader::parse_one(const std::uint8_t* data, std::size_t size, std::vector<Message>& out) {
  // Copies the bytes, so a message outlives the buffer, which later reads move or replace. The
  // FALSE below makes GLib check the data and give default values where it is malformed.
  GBytes* bytes = g_bytes_new(data, size);
  GVariant* frame = g_variant_ref_sink(g_variant_new_from_bytes(G_VARIANT_TYPE("(sv)"), bytes, FALSE));
  g_bytes_unref(bytes);
  const gchar* name_text = nullptr;
  GVariant* params = nullptr;
  g_variant_get(frame, "(&sv)", &name_text, &params);
  // name_text points into the frame and has to be copied before the unref; params is a reference
  // of its own and stays valid.
  std::string name(name_text);
  g_variant_unref(frame);
  std::unique_ptr<GVariant, decltype(&g_variant_unref)> owned(params, g_variant_unref);
  const Kind* kind = find_kind(name);
  if (kind == nullptr || std::find(accepted_.begin(), accepted_.end(), name) == accepted_.end()) {
    fail("a frame of an unknown message");
    return false;
  }
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE(kind->type))) {
    fail("a frame of " + name + " has parameters of the wrong type");
    return false;
  }
  int fd = -1;
  if (declares_fd(name, params)) {
    if (fds_.empty()) {
      fail("a frame of " + name + " came without its descriptor");
      return false;
    }
    // From here the descriptor belongs to the message, which closes it if a later frame of the
    // same read breaks the stream.
    fd = fds_.front();
    fds_.pop_front();
  }
  out.emplace_back(std::move(name), owned.release(), fd);
  return true;
}

}  // namespace lq::shell
