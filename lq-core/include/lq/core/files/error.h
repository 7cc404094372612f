#pragma once
// What went wrong with a file the program reads or writes for the user: one form for the read
// and the write families.
#include <string>

#include "lq/core/files/os_error.h"

namespace lq::core {

struct FileError {
  enum class Kind {
    Open,        // the system refused to open the file ("No such file or directory", ...)
    Read,        // a read failed once the file was open
    NotRegular,  // a folder, a pipe, a device
    TooLarge,    // more bytes than the reader's cap ("File too large")
    Write,       // the new file could not be made, written, flushed or given its name
    Locked,      // the writers' lock could not be opened
    Busy,        // another writer held the lock past the deadline (the program's own sentence)
    Lost,        // the writer's own file was taken from it before it had the name
  };
  Kind kind;
  // The file: the one read, or the target of a write.
  std::string path;
  // The system's text ("No such file or directory"), or a writer's own ("ICC profile too large").
  std::string text;
  // Whether the message names the file.
  bool named = false;

  // What the user is shown: "Could not write {path}: {text}" when named, else the text alone.
  std::string message() const;
};

// The error of `kind` about `path` in the system's words for `error` (an errno value).
FileError os_file_error(FileError::Kind kind, std::string path, int error);

}  // namespace lq::core
