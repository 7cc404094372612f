#pragma once
// A filter job's folder as this program writes it. The plug-in made the folder, wrote "input.tif"
// and the job file "edit.lqjob" and waits for "done.json"; once it has read the answer (or the
// user cancelled in Photoshop) it deletes the job file first, then the other files, then the
// folder. A run of this program answers the job only while the plug-in waits, and only once:
// it claims the job by making "done.claim" exclusively before it writes anything there, and the
// claim counts only while the job file stands. The claimer alone then writes its progress
// ("done.progress"), its picture (a temporary renamed onto "output.tif") and last its answer
// ("done.json", through "done.writing"), each whole before it takes its name, checking before
// each, and last just before the answer takes its name, that the job file still stands (a
// regular file: a folder there is none); where it does not, the claimer removes its claim,
// progress and picture and writes nothing more.
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "lq/app/core/document.h"
#include "lq/app/host/job_result.h"

namespace lq::app {

// The files of the answer beside the result file `done` ("done.json"): the claim ("done.claim"),
// the result file's temporary ("done.writing"), the progress file ("done.progress") and that
// file's temporary ("done.progress-writing").
struct JobAnswerFiles {
  std::filesystem::path claim;
  std::filesystem::path result_temporary;
  std::filesystem::path progress;
  std::filesystem::path progress_temporary;
};
JobAnswerFiles job_answer_files(const std::filesystem::path& done);

// Whether a regular file stands at `path`, looked at afresh: opened rather than looked up, so
// that a network folder's cache is asked again, and never through a link at its name. Only its
// absence counts against it: its name or its folder gone, or something else at its name (a
// folder, a link). A file that stands but cannot be opened stands.
bool regular_file_stands(const std::filesystem::path& path);
// Whether a failed open or look-up of a name says that the name, or the folder it lies in, is
// gone (and not that it stands but cannot be reached).
bool name_gone(int error);

// A write in the job folder that was not made.
struct JobFolderError {
  // The plug-in no longer waits for the job: its job file, or the whole folder, is gone. This
  // run's claim and progress file were removed; the job must not be answered.
  bool gone = false;
  // The system's text ("No such file or directory"), or for a picture that could not take its
  // name "Could not write {output}: {system text}".
  std::string text;
  // The file it is about.
  std::string path;
};

class JobFolder {
 public:
  explicit JobFolder(PhotoshopJobLink link);

  const PhotoshopJobLink& link() const { return link_; }

  // Claims the job for this run by making its claim file exclusively (O_CREAT | O_EXCL), which
  // needs neither locks, hard links nor a no-replace rename and holds on local and network
  // folders alike: true when this call made it (and the job file still stood once it was made);
  // false when the job is claimed already (its claim file, or a result file, stands), and the
  // caller then writes nothing in the folder. An error marked `gone` when the folder or the job
  // file is gone (a claim just made is removed again). A claimer that fails or is killed keeps
  // the job.
  std::expected<bool, JobFolderError> claim() const;
  // Whether the job is claimed, by this run or another: its claim file or its result file stands.
  bool claimed() const;
  // Whether the plug-in still waits for the job: its job file stands (regular_file_stands; a
  // folder at its name is no job file). A job file that stands but cannot be opened is still
  // waited for.
  bool waiting() const;
  // waiting(), for the run that holds the claim: where the plug-in no longer waits, the claim and
  // the progress file are removed and the error (marked `gone`) says so.
  std::expected<void, JobFolderError> still_waited_for() const;

  // The writers below are called only by the run that holds the claim (which run that is, the
  // caller keeps: the windowed session in its document's HostAnswer, the silent replay from its
  // start). Each first checks that the plug-in still waits; where it does not, the claim and the
  // progress file are removed and nothing is written.
  //
  // {"stage":...,"value":...} into the progress file. A hint: a failed write is ignored, and a
  // report that would wait for another writer of the progress file is dropped; the error only
  // says that the plug-in no longer waits.
  std::expected<void, JobFolderError> write_progress(std::string_view stage, double value) const;
  // The picture, then the answer: renames the finished picture `temporary` onto the output, then
  // writes the answer `result()` (made once the picture has its name). A picture that took its
  // name while the job file went, or before the answer found it gone, is removed again.
  std::expected<void, JobFolderError> answer_with_picture(const std::string& temporary,
                                                          const std::function<JobResult()>& result) const;
  // Writes the answer through its temporary, renamed over the result file's name once a last look
  // just before that rename found the job file still there, then removes what the claimer's own
  // writers left: the progress file, and the temporaries and lock files of the picture, the
  // result file and the progress file that no writer holds locked (where locks fail, those stay
  // for the plug-in, which deletes the folder's files). No other run writes in a claimed job's
  // folder, so nothing of another run's is taken for a leftover.
  std::expected<void, JobFolderError> answer(const JobResult& result) const;
  // Removes the progress file (a send-back that gave no answer).
  void remove_progress() const;

 private:
  void withdraw() const;
  // answer(), once the check that the plug-in still waits has been made.
  std::expected<void, JobFolderError> write_answer(const JobResult& result) const;

  PhotoshopJobLink link_;
  JobAnswerFiles files_;
};

}  // namespace lq::app
