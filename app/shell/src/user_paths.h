#pragma once
// The shell's looks at a user's paths: whether a folder is there, which file a name names. A
// user's folder may be a share that hangs, and the window's thread never makes a file-system
// call on such a path: a look runs on the task runtime's blocking pool and answers on the
// window's thread (the default main context). The calls themselves are made only inside a look,
// through the `UserPaths` it is handed, which nothing else can make.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "dialogs/dialog_paths.h"

namespace lq::shell {

class UserPaths {
 public:
  // Whether `path` is a folder, links followed.
  bool is_folder(const std::string& path) const;
  // The file `path` names, links followed; nothing when there is none.
  std::optional<FoundFile> find(const std::string& path) const;

 private:
  UserPaths() = default;
  friend void look_then(std::function<void(const UserPaths&)>, std::function<void()>);
};

template <class T>
using PathLook = std::function<T(const UserPaths&)>;

// Runs `look` on the blocking pool, then `answer` on the window's thread; neither runs when the
// runtime drops the look (the program ends).
void look_then(std::function<void(const UserPaths&)> look, std::function<void()> answer);

// Runs `then` on the window's thread once `wait` has passed.
void after(std::chrono::milliseconds wait, std::function<void()> then);

// Runs `look` off the window's thread; `then` gets its answer on the window's thread.
template <class T>
void look_at_user_paths(PathLook<T> look, std::function<void(T)> then) {
  auto found = std::make_shared<std::optional<T>>();
  look_then([look = std::move(look), found](const UserPaths& paths) { found->emplace(look(paths)); },
            [found, then = std::move(then)] { then(std::move(**found)); });
}

// The same for someone who cannot wait long: `then` runs once, on the window's thread, with the
// look's answer when it comes within `wait`, else with nothing once `wait` has passed (an answer
// that comes later is dropped).
template <class T>
void look_at_user_paths(std::chrono::milliseconds wait, PathLook<T> look, std::function<void(std::optional<T>)> then) {
  auto once = std::make_shared<std::function<void(std::optional<T>)>>(std::move(then));
  auto answer = [once](std::optional<T> value) {
    if (*once) std::exchange(*once, nullptr)(std::move(value));
  };
  look_at_user_paths<T>(std::move(look), [answer](T value) { answer(std::move(value)); });
  after(wait, [answer] { answer(std::nullopt); });
}

}  // namespace lq::shell
