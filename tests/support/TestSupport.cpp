#include "support/TestSupport.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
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

std::string makeTempFolder()
{
    char pattern[] = "/tmp/velmora_test_XXXXXX";
    const char* made = mkdtemp(pattern);
    if (made == nullptr)
        throw std::runtime_error("cannot make a temporary folder");
    return made;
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
