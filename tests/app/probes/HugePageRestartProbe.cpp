// Started by the huge page test: notes each start in the file PROBE_STARTS names, restarts as the
// application does, and prints what the process then sees, one "key=value" a line. With
// PROBE_REMOVE_SELF set it first removes its own file, with PROBE_REPLACE_SELF it moves the file
// named there over its own; with PROBE_WAIT set it then waits for the end of its input, so that
// the test can look at the running process.
#include "HugePageAllocation.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <limits.h>
#include <sys/auxv.h>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

const char* ResultName(HugePageRestart result)
{
    switch (result) {
    case HugePageRestart::Restarted:
        return "restarted";
    case HugePageRestart::NotNeeded:
        return "not needed";
    case HugePageRestart::Unavailable:
        return "unavailable";
    case HugePageRestart::ToolAttached:
        return "tool attached";
    case HugePageRestart::TurnedOff:
        return "turned off";
    case HugePageRestart::Failed:
        return "failed";
    }
    return "?";
}

// Whether the mapping that holds address is advised for huge pages ("hg" among its VmFlags).
bool AdvisedForHugePages(const void* address)
{
    FILE* smaps = std::fopen("/proc/self/smaps", "r");
    if (!smaps) {
        return false;
    }
    const auto target = reinterpret_cast<uintptr_t>(address);
    bool inside = false;
    bool advised = false;
    char line[1024];
    while (std::fgets(line, sizeof(line), smaps)) {
        unsigned long long from = 0;
        unsigned long long to = 0;
        if (std::sscanf(line, "%llx-%llx ", &from, &to) == 2 && std::strchr(line, '-') < std::strchr(line, ' ')) {
            inside = target >= from && target < to;
        } else if (inside && std::strncmp(line, "VmFlags:", 8) == 0) {
            advised = std::strstr(line, " hg") != nullptr;
            break;
        }
    }
    std::fclose(smaps);
    return advised;
}

bool Sanitized()
{
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#else
    return false;
#endif
#else
    return false;
#endif
}

// A variable's value in quotes, or "unset".
void PrintVariable(const char* key, const char* name)
{
    const char* value = std::getenv(name);
    std::printf("%s=%s\n", key, value ? (std::string("\"") + value + "\"").c_str() : "unset");
}

} // namespace

int main(int argc, char** argv)
{
    if (const char* starts = std::getenv("PROBE_STARTS")) {
        if (FILE* file = std::fopen(starts, "a")) {
            std::fputs("start\n", file);
            std::fclose(file);
        }
    }
    const char* replacement = std::getenv("PROBE_REPLACE_SELF");
    if (replacement || std::getenv("PROBE_REMOVE_SELF")) {
        char path[PATH_MAX];
        const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
        if (length > 0) {
            path[length] = '\0';
            if (replacement) {
                rename(replacement, path);
            } else {
                unlink(path);
            }
        }
    }
    const HugePageRestart result = RestartWithHugePageAllocation(argv);

    // Far above the allocator's mapping threshold, so the block is a mapping of its own.
    constexpr size_t kBlockSize = 64 << 20;
    auto* block = static_cast<char*>(std::malloc(kBlockSize));
    std::memset(block, 1, kBlockSize);
    std::printf("result=%s\n", ResultName(result));
    std::printf("sanitized=%d\n", Sanitized() ? 1 : 0);
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    std::printf("name=%s\n", name);
    std::printf("program=%s\n", argc > 0 ? argv[0] : "");
    std::printf("started by=%s\n", reinterpret_cast<const char*>(getauxval(AT_EXECFN)));
    for (int i = 1; i < argc; ++i) {
        std::printf("argument=%s\n", argv[i]);
    }
    PrintVariable("tunables", "GLIBC_TUNABLES");
    PrintVariable("preload", "LD_PRELOAD");
    std::printf("marks=%s\n", std::getenv("CORVANE_HUGE_PAGE_RESTART") ? "left" : "none");
    std::printf("huge pages=%d\n", AdvisedForHugePages(block) ? 1 : 0);
    std::free(block);
    if (std::getenv("PROBE_WAIT")) {
        std::printf("state=waiting\n");
        std::fflush(stdout);
        while (std::fgetc(stdin) != EOF) {
        }
    }
    return 0;
}
