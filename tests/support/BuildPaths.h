#pragma once
// Paths of this build's programs, libraries and files, for tests and benchmarks (link
// velmora_build_paths). Each function exists in the builds that make what it names.

namespace velmora_build_paths {

const char* sourceFolder();
// Where the interface tests leave their screenshots.
const char* shotFolder();
// The fixed set of bred patches the analysis benchmark plays.
const char* bredPatches();
// LeakSanitizer's suppressions for the main component's leak test.
const char* leakSuppressions();
const char* program();
const char* effectLibrary();
const char* instrumentLibrary();
// The effect with the tests' hold on its render lock (velmora_test_hold_render_lock).
const char* effectTestSeamLibrary();
// The user guide as installed beside the program and beside the plug-in libraries.
const char* programGuide();
const char* pluginGuide();
// The starter bank as installed beside the program and beside the plug-in libraries.
const char* starterBank();
const char* starterBankForPlugins();
const char* starterBankMaker();
const char* heapProbeLibrary();

} // namespace velmora_build_paths
