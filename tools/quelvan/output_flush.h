#pragma once
// Output that cannot be written (a full disk, a closed terminal) must not pass for success.

namespace quelvan::cli {

// Flushes stdout. When the output could not be written, ends the tool at once: quietly, with
// exit code 0, when the reader closed the pipe (`quelvan ... | head` got all it wanted),
// otherwise with "quelvan: cannot write the output: <reason>" on stderr and exFailure.
void FlushOutput();

}  // namespace quelvan::cli
