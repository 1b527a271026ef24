#pragma once
// Helpers shared by the test programs.

#include <string>

namespace velmora_test {

// Moves the process into a fresh temporary folder once and switches the run log on there,
// so tests can read what was logged. Each call truncates the log.
void startLogCapture();
// Everything written to "qm_log.txt" since the last startLogCapture.
std::string capturedLog();
// Number of lines in the captured log.
int capturedLogLines();

// A fresh empty temporary folder (created on each call).
std::string makeTempFolder();

} // namespace velmora_test
