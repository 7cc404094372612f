#pragma once
// The frames of the page's connection, a stream socket between the web-process extension and
// the window. A frame is a 64-bit little-endian length, then a serialized GVariant "(sv)": the
// message name and its parameters (names and types of protocol.h). A message that carries raw
// bytes (a call's raw body, a raw answer) passes its memfd with SCM_RIGHTS on the send of its
// frame's first byte; the receiver hands out descriptors in the order they arrived, one to each
// frame that declares raw bytes. Both sides use this file.
#include <glib.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "protocol.h"

namespace lq::shell {

// The largest frame a receiver accepts: the largest argument text plus room for the rest.
inline constexpr std::size_t kMaxFrame = protocol::kMaxJsonArgs + (1u << 20);
// Descriptors one read may bring; more breaks the connection.
inline constexpr std::size_t kMaxFdsPerRead = 4;

// One received message: its name, its parameters (of the name's type) and the descriptor it
// carries, or -1. Owns both.
class Message {
 public:
  Message(std::string name, GVariant* params, int fd);
  Message(Message&& other) noexcept;
  Message& operator=(Message&&) = delete;
  Message(const Message&) = delete;
  Message& operator=(const Message&) = delete;
  ~Message();

  const std::string& name() const { return name_; }
  GVariant* params() const { return params_; }
  // The descriptor, now the caller's to close; -1 when the message carries none.
  int take_fd();

 private:
  std::string name_;
  GVariant* params_ = nullptr;
  int fd_ = -1;
};

// One frame on its way out, and how much of it has left.
struct OutFrame {
  std::vector<std::uint8_t> bytes;
  int fd = -1;  // sent with the first byte, then closed
  std::size_t sent = 0;
};

// Serializes message `name` with `params` (sunk if floating) and the descriptor it carries
// (taken). The descriptor must be given exactly when the message declares raw bytes.
OutFrame make_frame(const char* name, GVariant* params, int fd = -1);

// Closes the descriptor of a frame that will not be sent.
void drop_frame(OutFrame& frame);

enum class SendResult { Done, Blocked, Failed };

// Sends what remains of `frame` on `sock` (blocking or not): Done when all of it has left,
// Blocked when a non-blocking socket is full, Failed when the connection is broken.
SendResult send_frame(int sock, OutFrame& frame);

// The frames waiting to leave one socket, in order.
class FrameWriter {
 public:
  FrameWriter() = default;
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;
  ~FrameWriter();

  void push(OutFrame frame) { frames_.push_back(std::move(frame)); }
  bool empty() const { return frames_.empty(); }
  // Sends queued frames until none is left (Done), the socket is full (Blocked) or broken.
  SendResult flush(int sock);

 private:
  std::deque<OutFrame> frames_;
};

// Reads one socket's frames, accepting only the given message names.
class FrameReader {
 public:
  explicit FrameReader(std::initializer_list<const char*> accepted);
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;
  ~FrameReader();

  enum class Status {
    Frames,   // read some bytes; the complete frames among them were appended
    Blocked,  // a non-blocking socket had nothing to read
    Ended,    // the peer closed the connection
    Broken,   // the stream breaks the format or the socket failed (see error()); nothing appended
  };
  // Reads once from `sock` and appends the frames it completes to `out`.
  Status read(int sock, std::vector<Message>& out);
  const std::string& error() const { return error_; }

 private:
  Status fail(std::string text);
  bool make_room();
  bool take_fds(msghdr& msg);
  bool parse_frames(std::vector<Message>& out);
  bool parse_one(const std::uint8_t* data, std::size_t size, std::vector<Message>& out);

  std::vector<std::string> accepted_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_ = 0, start_ = 0, end_ = 0;
  std::deque<int> fds_;
  std::string error_;
};

}  // namespace lq::shell
