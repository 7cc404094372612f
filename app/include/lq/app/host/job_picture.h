#pragma once
// The picture a filter job is answered with: put at its target before the answer takes its name
// (the host reads it once the answer is there), while the earlier picture at the target is kept
// aside under a name of its own, so that it can go back when the answer does not stand.
#include <sys/types.h>

#include <expected>
#include <string>

namespace lq::app {

// The name under which the earlier picture at a target waits while the finished picture
// `picture` (a temporary beside the target) takes the target's name:
// "{picture's stem}.lq-writing.old.{ext}".
std::string kept_picture_name(const std::string& picture);

// A finished picture at its target, the earlier one kept aside, until its answer is settled.
class PlacedPicture {
 public:
  // Keeps the earlier picture at `target` aside (a second name where the file system has hard
  // links, else moved there; held locked meanwhile, so that no new session of the job on this
  // machine takes it for a killed one's) and renames `picture` onto `target`. An error is
  // "Could not write {target}: {system text}", the folder as it was.
  static std::expected<PlacedPicture, std::string> place(const std::string& picture, const std::string& target);
  PlacedPicture(PlacedPicture&& other) noexcept;
  PlacedPicture& operator=(PlacedPicture&&) = delete;
  PlacedPicture(const PlacedPicture&) = delete;
  PlacedPicture& operator=(const PlacedPicture&) = delete;
  ~PlacedPicture();

  // The answer took its name: the earlier picture goes.
  void keep();
  // The answer did not: while the target still holds this picture, the earlier one goes back
  // (or, when there was none, this picture goes). When another session's picture took the target
  // meanwhile, that session puts back what it displaced; the earlier picture kept here then goes
  // when it is `superseded` (another answer "applied" stands), else it stays under its kept name
  // and the log says where.
  void undo(bool superseded);

 private:
  PlacedPicture(std::string target, std::string kept, bool has_kept, int held, dev_t dev, ino_t ino);
  std::string target_, kept_;
  bool has_kept_ = false;
  int held_ = -1;  // the kept picture, locked while it waits
  dev_t dev_ = 0;  // the new picture
  ino_t ino_ = 0;
};

// Puts back at `target` the earlier picture that a killed send-back left under its kept name
// (the one kept first, when several wait), unless a live send-back on this machine holds it. The
// caller has made sure that no answer stands.
void restore_kept_picture(const std::string& target);

}  // namespace lq::app
