#pragma once
// On a fatal signal (an abort, a bad memory access), one backtrace on standard error before the
// process dies as it would have: rare crashes at start-up leave a trail to find them by.

namespace chirpel {

// Installs the handlers; call once, early in main.
void printBacktraceOnFatalSignals();

}  // namespace chirpel
