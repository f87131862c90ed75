// Removal of pending temporary output files when the program is killed by SIGINT, SIGTERM or SIGHUP:
// the library reports every temporary file it creates and finishes (tools::TempFileObserver), and the
// handler unlinks those still pending before the signal takes its default course.
#pragma once

namespace quillmarsh::cli {

// Installs the observer and the handlers; once, at the start of main.
void remove_temp_files_on_fatal_signals();

}  // namespace quillmarsh::cli
