// Hosts load and unload a plug-in library many times in one process: when they scan their
// plug-in folders and when projects open and close. Fifty cycles of dlopen (without
// RTLD_NODELETE), an instance that starts processing (its default preset loaded, a strip
// built for its part) and renders, close and dlclose: the library is gone from the process
// after every cycle, and between cycle 5 and cycle 50 neither malloc's blocks in use nor
// the resident memory malloc does not hold grew, and LeakSanitizer finds nothing the cycles
// left behind.
// Resident memory as a whole is no measure of what a cycle keeps: malloc holds on to freed
// memory for reuse, and how much it holds after a cycle depends on how the library's
// threads happened to overlap. On a loaded machine it swung by up to 1.7 MB between cycles
// that kept nothing, while the blocks in use and the rest of resident memory (code, stacks,
// mappings) stayed put. LeakSanitizer runs in the AddressSanitizer build, where the plug-in libraries are
// built with it too; there a few cycles suffice (a cycle that keeps memory shows in the
// first), and malloc and resident memory are the sanitizer's own, so they are not compared.

#include <malloc.h>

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

struct Memory {
    long inUse = 0;          // kB malloc has handed out and not had back
    long outsideMalloc = 0;  // kB resident that malloc does not hold (in use or kept free)
};

Memory measureMemory()
{
    const long resident = residentKilobytes();
    const struct mallinfo2 m = mallinfo2();
    Memory memory;
    memory.inUse = static_cast<long>((m.uordblks + m.hblkhd) / 1024);
    memory.outsideMalloc = resident - static_cast<long>((m.arena + m.hblkhd) / 1024);
    return memory;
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
    std::vector<Memory> memory;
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
        memory.push_back(measureMemory());
    }
    if (!kUnderAsan) {
        // A block of 6 kB kept per cycle already passes the first limit, a mapping of 12 kB
        // the second.
        EXPECT_LT(memory[49].inUse - memory[4].inUse, 256) << "kB of malloc blocks kept between cycle 5 and cycle 50";
        EXPECT_LT(memory[49].outsideMalloc - memory[4].outsideMalloc, 512)
            << "kB resident outside malloc kept between cycle 5 and cycle 50";
    }
    if (__lsan_do_recoverable_leak_check != nullptr) {
        EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer found blocks the cycles left behind";
    }
}

} // namespace
