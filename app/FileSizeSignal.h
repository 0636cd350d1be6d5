#pragma once

// Makes a write beyond the file-size limit (ulimit -f) fail with EFBIG instead of raising
// SIGXFSZ, whose default action ends the process on the spot: the window would vanish with
// no word, and a save's hidden new file would stay behind. Failing, the save takes its
// failure path: the new file is removed and the user is told. The application calls it at
// start-up, before any window exists.
void ignoreFileSizeSignal();
