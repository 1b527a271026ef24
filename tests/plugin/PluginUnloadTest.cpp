// Hosts load and unload a plug-in library many times in one process: when they scan their
// plug-in folders and when projects open and close. Fifty cycles of dlopen (without
// RTLD_NODELETE), an instance that starts processing (its default preset loaded, a strip
// built for its part) and renders, close and dlclose: the library is gone from the process
// after every cycle, resident memory after cycle 50 is within 1 MB of cycle 5, and
// LeakSanitizer finds nothing the cycles left behind. LeakSanitizer runs in the
// AddressSanitizer build, where the plug-in libraries are built with it too; there a few
// cycles suffice (a cycle that keeps memory shows in the first), and resident memory is
// the sanitizer's own, so it is not compared.

#include <fstream>
#include <string>
#include <vector>

#include "Vst2TestHost.h"

#if defined(__SANITIZE_ADDRESS__)
#define VELMORA_UNLOAD_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELMORA_UNLOAD_UNDER_ASAN 1
#endif
#endif
#ifndef VELMORA_UNLOAD_UNDER_ASAN
#define VELMORA_UNLOAD_UNDER_ASAN 0
#endif

// Weak: null in a program without LeakSanitizer.
extern "C" int __lsan_do_recoverable_leak_check() __attribute__((weak));

namespace {

using namespace velmora_plugin_test;

constexpr bool kUnderAsan = VELMORA_UNLOAD_UNDER_ASAN != 0;
constexpr int kCycles = kUnderAsan ? 6 : 50;

long residentKilobytes()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return std::stol(line.substr(6));
    return -1;
}

bool isMapped(const char* path)
{
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line))
        if (line.find(path) != std::string::npos)
            return true;
    return false;
}

TEST(PluginUnload, LoadingAndUnloadingTheLibraryFiftyTimesKeepsNoMemory)
{
    std::vector<long> resident;
    for (int cycle = 1; cycle <= kCycles; ++cycle) {
        SCOPED_TRACE("cycle " + std::to_string(cycle));
        {
            Library library(effectLibrary(), false);
            ASSERT_TRUE(library.isLoaded()) << dlerror();
            Plugin plugin(library);
            ASSERT_TRUE(plugin.isValid());
            plugin.start(48000.0, 256);
            plugin.sendMidi({{0, 0x90, 69, 100}});
            plugin.render(4096);
            ASSERT_GT(peak(plugin.recorded[0], 0, plugin.recorded[0].size()), 0.1) << "the instance played";
        }
        ASSERT_FALSE(isMapped(effectLibrary())) << "dlclose left the library in the process";
        resident.push_back(residentKilobytes());
    }
    if (!kUnderAsan) {
        EXPECT_LT(resident[49] - resident[4], 1024) << "kB kept between cycle 5 and cycle 50";
    }
    if (__lsan_do_recoverable_leak_check != nullptr) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found blocks the cycles left behind";
    }
}

} // namespace
