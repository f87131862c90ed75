// Removal of pending temporary output files when the program is ended by a signal: the library
// reports every temporary file it creates and finishes (tools::TempFileObserver), and the handler
// unlinks those still pending before the signal takes its previous course, so the exit status is the
// signal's. SIGXFSZ is ignored: a write past the file-size limit fails with EFBIG and is reported.
#pragma once

namespace quillmarsh::cli {

// Installs the observer and the handlers; once, at the start of main. Signals ignored when the
// program starts (nohup) stay ignored.
void remove_temp_files_on_fatal_signals();

}  // namespace quillmarsh::cli
