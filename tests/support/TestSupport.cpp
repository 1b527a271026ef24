#include "support/TestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>
#include <unistd.h>

#include "foundation/QMLog.h"

namespace velmora_test {

void useAssignedDisplay()
{
    const char* groups = std::getenv("CTEST_RESOURCE_GROUP_0_DISPLAYS");
    if (groups == nullptr) {
        groups = std::getenv("CTEST_RESOURCE_GROUP_0_WM_DISPLAYS");
        if (groups == nullptr)
            return;
        // The display has a window manager, and the program must find it running there.
        setenv("VELMORA_EXPECT_WINDOW_MANAGER", "1", 1);
    }
    const std::string given(groups);
    const size_t start = given.find("id:");
    if (start == std::string::npos)
        return;
    const std::string number = given.substr(start + 3, given.find(',', start) - (start + 3));
    if (!number.empty())
        setenv("DISPLAY", (":" + number).c_str(), 1);
}

namespace {

// The folders this process made, removed with all they hold as it ends, so test runs
// leave nothing in /tmp. Only the process that made them removes them: a forked child
// that exits must not take its parent's folders. VELMORA_KEEP_TEST_HOME keeps them for
// a look afterwards.
class MadeFolders {
public:
    void add(const std::string& folder)
    {
        std::lock_guard<std::mutex> lock(mutex);
        folders.push_back(folder);
    }
    ~MadeFolders()
    {
        if (getpid() != owner || std::getenv("VELMORA_KEEP_TEST_HOME") != nullptr)
            return;
        std::error_code ignored;
        for (const std::string& folder : folders)
            std::filesystem::remove_all(folder, ignored);
    }

private:
    const pid_t owner = getpid();
    std::mutex mutex;
    std::vector<std::string> folders;
};

} // namespace

std::string makeTempFolder()
{
    // Made before the first folder, so it is destroyed after anything static that a test
    // made afterwards and that may still write into the folder.
    static MadeFolders made;
    char pattern[] = "/tmp/velmora_test_XXXXXX";
    if (mkdtemp(pattern) == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    made.add(pattern);
    return pattern;
}

void startLogCapture()
{
    static const std::string folder = makeTempFolder();
    if (chdir(folder.c_str()) != 0)
        throw std::runtime_error("cannot enter the temporary folder");
    quillmere::enableLogging();
}

std::string capturedLog()
{
    std::ifstream in("qm_log.txt", std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

int capturedLogLines()
{
    int lines = 0;
    for (char c : capturedLog())
        lines += c == '\n';
    return lines;
}

} // namespace velmora_test
