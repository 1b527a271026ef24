// Runs a fuzz target over files and folders of inputs without libFuzzer, so the seed
// corpus is replayed by every ordinary build. Each input is also replayed cut short at a
// few lengths, since truncated files are the commonest damage.
#include <cstdint>
#include <cstdio>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

int replayFile(const std::string& path)
{
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) {
        std::fprintf(stderr, "cannot open %s\n", path.c_str());
        return 1;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(file);

    LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
    for (size_t cut : {bytes.size() / 2, bytes.size() * 3 / 4, bytes.size() > 0 ? bytes.size() - 1 : 0}) {
        std::vector<uint8_t> prefix(bytes.begin(), bytes.begin() + static_cast<long>(cut));
        LLVMFuzzerTestOneInput(prefix.data(), prefix.size());
    }
    return 0;
}

int replayPath(const std::string& path, int& count)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) {
        std::fprintf(stderr, "no such input: %s\n", path.c_str());
        return 1;
    }
    if (!S_ISDIR(info.st_mode)) {
        ++count;
        return replayFile(path);
    }
    DIR* folder = opendir(path.c_str());
    if (folder == nullptr)
        return 1;
    int failures = 0;
    while (dirent* entry = readdir(folder)) {
        std::string name = entry->d_name;
        if (name == "." || name == "..")
            continue;
        failures += replayPath(path + "/" + name, count);
    }
    closedir(folder);
    return failures;
}

} // namespace

int main(int argc, char** argv)
{
    int count = 0;
    int failures = 0;
    for (int i = 1; i < argc; ++i)
        failures += replayPath(argv[i], count);
    std::printf("replayed %d inputs\n", count);
    return failures == 0 && count > 0 ? 0 : 1;
}
