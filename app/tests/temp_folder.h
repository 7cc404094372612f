#pragma once
// The shared test folder and whole-file helpers, under the names the program's tests use.
#include "lq/testing/temp_folder.h"

namespace lq::app::test {

using lq::test_files::read_text;
using lq::test_files::TempFolder;
using lq::test_files::temporaries_in;
using lq::test_files::write_text;

}  // namespace lq::app::test
