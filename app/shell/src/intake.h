#pragma once
// One worker thread that reads the page's calls (argument text, raw bodies) in arrival order,
// so that parsing and copying never run on the window's thread and calls still reach the
// dispatcher in the order the page made them.
#include <functional>

#include "main_queue.h"

namespace lq::shell {

// Runs `job` on the intake thread after every job posted before it.
void intake_post(std::function<void()> job);

// Routes a decoded call from the intake thread: an `at_once` call runs right here, any other on
// the window's thread. While an earlier call still waits for the window's thread, an `at_once`
// call follows it there, so that calls are routed in the order they arrived.
void route_in_order(MainQueue& window, bool at_once, std::function<void()> route);

}  // namespace lq::shell
