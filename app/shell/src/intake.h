#pragma once
// One worker thread that reads the page's calls (argument text, raw bodies) in arrival order,
// so that parsing and copying never run on the window's thread and calls still reach the
// dispatcher in the order the page made them.
#include <functional>

namespace lq::shell {

// Runs `job` on the intake thread after every job posted before it.
void intake_post(std::function<void()> job);

}  // namespace lq::shell
