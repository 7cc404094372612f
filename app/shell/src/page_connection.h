#pragma once
// The window's end of one app document's connection: a stream socket from the web-process
// extension. A thread of its own reads the page's calls; another writes answers and progress
// messages in the order they were sent, so no call or answer waits for the window's thread.
#include <glib.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "frames.h"

namespace lq::shell {

class PageConnection : public std::enable_shared_from_this<PageConnection> {
 public:
  // Called on the reader thread for each message that arrives.
  using CallHandler = std::function<void(const std::shared_ptr<PageConnection>&, Message)>;

  // Takes stream socket `sock` and starts its reader and writer; null (and `sock` closed) when
  // the threads cannot start.
  static std::shared_ptr<PageConnection> open(int sock, CallHandler on_call);
  ~PageConnection();
  PageConnection(const PageConnection&) = delete;
  PageConnection& operator=(const PageConnection&) = delete;

  // Any thread. Queues message `name` (with the descriptor it carries, taken) for the page;
  // false, and the message dropped, once the connection is closed.
  bool send(const char* name, GVariant* params, int fd = -1);
  // Any thread. Ends the connection: the reader stops, unsent messages are dropped.
  void close();
  bool is_open() const;

 private:
  PageConnection(int sock, CallHandler on_call) : sock_(sock), on_call_(std::move(on_call)) {}
  void read_loop();
  void write_loop();

  const int sock_;
  const CallHandler on_call_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<OutFrame> out_;
  bool closed_ = false;
};

}  // namespace lq::shell
