/*
 * Runs one socket with two threads that share a queue, a mutex and a closed flag. A sent message
 * is queued under the lock and wakes the writer, which takes the oldest frame and writes it with
 * the lock released, so a full socket holds up neither senders nor a close. The reader hands each
 * message to the call handler on its own thread. When either loop fails it closes the connection,
 * which makes the other leave too, and the descriptor is closed once the last reference goes.
 */
#include "page_connection.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "lq/app/core/runtime.h"
#include "lq/app/core/startup.h"
#include "protocol.h"

namespace lq::shell {

std::shared_ptr<PageConnection> PageConnection::open(int sock, CallHandler on_call) {
  // Both threads wait on the socket: it blocks, whatever the sender made of it.
  const int flags = fcntl(sock, F_GETFL);
  if (flags >= 0 && (flags & O_NONBLOCK) != 0) fcntl(sock, F_SETFL, flags & ~O_NONBLOCK);
  std::shared_ptr<PageConnection> connection(new PageConnection(sock, std::move(on_call)));
  try {
    // Each loop is one of the program's threads until its reference to the connection goes.
    app::start_program_thread([connection] { connection->read_loop(); });
    app::start_program_thread([connection] { connection->write_loop(); });
  } catch (const std::system_error& e) {
    app::log_line(fmt::format("[app] the page's connection could not start: {}", e.what()));
    // The reader may already run when the writer's thread fails to start. It holds a reference and
    // blocks in its read; closing ends that read, so the reference goes and the socket is closed.
    connection->close();
    return nullptr;
  }
  return connection;
}

PageConnection::~PageConnection() {
  for (OutFrame& f : out_) drop_frame(f);
  ::close(sock_);
}

bool PageConnection::send(const char* name, GVariant* params, int fd) {
  OutFrame frame = make_frame(name, params, fd);
  std::lock_guard lock(mutex_);
  if (closed_) {
    drop_frame(frame);
    return false;
  }
  out_.push_back(std::move(frame));
  wake_.notify_one();
  return true;
}

void PageConnection::close() {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
  }
  wake_.notify_all();
  // Wakes the reader (its read ends) and a writer blocked on a full socket; the page sees the end.
  shutdown(sock_, SHUT_RDWR);
}

bool PageConnection::is_open() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

void PageConnection::read_loop() {
  auto self = shared_from_this();
  FrameReader reader{protocol::kInvoke};
  std::vector<Message> messages;
  for (;;) {
    messages.clear();
    const FrameReader::Status status = reader.read(sock_, messages);
    // What was read is handed on before the status is looked at. An exception from the handler
    // ends this connection, not the program.
    try {
      for (Message& m : messages)
        if (is_open()) on_call_(self, std::move(m));
    } catch (const std::exception& e) {
      app::log_line(fmt::format("[app] the page's connection was closed: {}", e.what()));
      break;
    }
    if (status == FrameReader::Status::Frames) continue;
    if (status == FrameReader::Status::Broken && is_open())
      app::log_line(fmt::format("[app] the page's connection was closed: {}", reader.error()));
    break;
  }
  close();
}

void PageConnection::write_loop() {
  for (;;) {
    OutFrame frame;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [&] { return closed_ || !out_.empty(); });
      if (closed_) return;
      frame = std::move(out_.front());
      out_.pop_front();
    }
    if (send_frame(sock_, frame) != SendResult::Done) {
      drop_frame(frame);
      close();
      return;
    }
  }
}

}  // namespace lq::shell
