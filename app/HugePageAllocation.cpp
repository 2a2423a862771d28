#include "HugePageAllocation.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

#include <limits.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#if __has_include(<valgrind/valgrind.h>)
#include <valgrind/valgrind.h>
#endif

namespace {

constexpr const char* kTunablesVariable = "GLIBC_TUNABLES";
constexpr const char* kHugePageTunable = "glibc.malloc.hugetlb";
// Set only between the two starts: what GLIBC_TUNABLES was, so that the restarted process can
// give it back and knows not to start again.
constexpr const char* kRestartVariable = "CORVANE_HUGE_PAGE_RESTART";
// Also between the two starts: the name the kernel gave the first, should the second differ.
constexpr const char* kNameVariable = "CORVANE_HUGE_PAGE_NAME";
// The user's own switch: set at all, the program runs as it was started.
constexpr const char* kTurnOffVariable = "CORVANE_NO_RESTART";
constexpr const char* kUnsetMark = "unset";
constexpr const char* kSetMark = "set:";

bool ReadWholeFile(const char* path, std::string* contents)
{
    FILE* file = std::fopen(path, "rb");
    if (!file) {
        return false;
    }
    char buffer[4096];
    size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0) {
        contents->append(buffer, count);
    }
    const bool failed = std::ferror(file) != 0;
    std::fclose(file);
    return !failed;
}

bool AllocatorIsGlibcs()
{
#if !defined(__GLIBC__) || defined(__SANITIZE_ADDRESS__)
    return false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(memory_sanitizer) || __has_feature(thread_sanitizer)
    return false;
#else
    return true;
#endif
#else
    return true;
#endif
}

// Why not to restart, from the system's policy: "always" grants huge pages without a request,
// "never" not at all; only "madvise" needs the tunable, and then there is no reason (null).
std::optional<HugePageRestart> ReasonNotToRestart()
{
    std::string policy;
    if (!ReadWholeFile("/sys/kernel/mm/transparent_hugepage/enabled", &policy)) {
        return HugePageRestart::Unavailable;
    }
    if (policy.find("[madvise]") != std::string::npos) {
        return std::nullopt;
    }
    if (policy.find("[always]") != std::string::npos) {
        return HugePageRestart::NotNeeded;
    }
    return HugePageRestart::Unavailable;
}

void GiveBackTunables(const char* mark)
{
    if (std::strncmp(mark, kSetMark, std::strlen(kSetMark)) == 0) {
        setenv(kTunablesVariable, mark + std::strlen(kSetMark), 1);
    } else {
        unsetenv(kTunablesVariable);
    }
    unsetenv(kRestartVariable);
    unsetenv(kNameVariable);
}

bool TracerAttached()
{
    std::string status;
    if (!ReadWholeFile("/proc/self/status", &status)) {
        return false;
    }
    constexpr const char* kTracerField = "\nTracerPid:";
    const size_t field = status.find(kTracerField);
    return field != std::string::npos && std::atoi(status.c_str() + field + std::strlen(kTracerField)) != 0;
}

// The loader preloads what LD_PRELOAD named as the process started; a preloaded library may take
// itself out of the variable before main (heaptrack's does), so the environment the process was
// started with tells, which the kernel keeps as it was.
bool StartedWithPreload()
{
    constexpr const char* kPreloadVariable = "LD_PRELOAD";
    if (std::getenv(kPreloadVariable)) {
        return true;
    }
    std::string environment(1, '\0');
    if (!ReadWholeFile("/proc/self/environ", &environment)) {
        return false;
    }
    return environment.find(std::string(1, '\0') + kPreloadVariable + "=") != std::string::npos;
}

// A debugger, valgrind or a preloaded library (heaptrack, say) holds only the process it started:
// a new start would run outside it, and under valgrind not at all, since /proc/self/exe is then
// valgrind's own tool.
bool ToolStandsBetween()
{
    if (StartedWithPreload()) {
        return true; // valgrind's own preload among them
    }
#if __has_include(<valgrind/valgrind.h>)
    if (RUNNING_ON_VALGRIND) {
        return true;
    }
#endif
    return TracerAttached();
}

// The name the kernel gave the process: the file name it was started by, cut to 15 bytes.
std::string ProcessName()
{
    char name[16] = {};
    prctl(PR_GET_NAME, name);
    return name;
}

// The kernel names the started process after the path it is given, so the program's own path
// serves while it still names this very file; otherwise (the file removed or replaced since)
// /proc/self/exe, which always does, and the restarted process takes its name back itself.
std::string ExecutablePath()
{
    constexpr const char* kSelf = "/proc/self/exe";
    char path[PATH_MAX];
    const ssize_t length = readlink(kSelf, path, sizeof(path));
    struct stat running;
    struct stat named;
    if (length > 0 && size_t(length) < sizeof(path) && stat(kSelf, &running) == 0) {
        std::string resolved(path, size_t(length));
        if (stat(resolved.c_str(), &named) == 0 && named.st_dev == running.st_dev && named.st_ino == running.st_ino) {
            return resolved;
        }
    }
    return kSelf;
}

void TakeNameBack(const char* name)
{
    if (name && ProcessName() != name) {
        prctl(PR_SET_NAME, name);
    }
}

} // namespace

HugePageRestart RestartWithHugePageAllocation(char* const argv[])
{
    if (const char* mark = std::getenv(kRestartVariable)) {
        TakeNameBack(std::getenv(kNameVariable));
        GiveBackTunables(std::string(mark).c_str());
        return HugePageRestart::Restarted;
    }
    if (std::getenv(kTurnOffVariable)) {
        return HugePageRestart::TurnedOff;
    }
    if (!AllocatorIsGlibcs()) {
        return HugePageRestart::NotNeeded;
    }
    const char* tunables = std::getenv(kTunablesVariable);
    if (tunables && std::strstr(tunables, kHugePageTunable)) {
        return HugePageRestart::NotNeeded; // the caller chose
    }
    if (ToolStandsBetween()) {
        return HugePageRestart::ToolAttached;
    }
    if (const std::optional<HugePageRestart> reason = ReasonNotToRestart()) {
        return *reason;
    }
    if (!argv || !argv[0]) {
        return HugePageRestart::Failed;
    }
    const std::string mark = tunables ? std::string(kSetMark) + tunables : std::string(kUnsetMark);
    const std::string withHugePages = (tunables && *tunables ? std::string(tunables) + ":" : std::string())
        + kHugePageTunable + "=1";
    setenv(kRestartVariable, mark.c_str(), 1);
    setenv(kNameVariable, ProcessName().c_str(), 1);
    setenv(kTunablesVariable, withHugePages.c_str(), 1);
    std::fflush(nullptr);
    execv(ExecutablePath().c_str(), argv);

    GiveBackTunables(mark.c_str());
    return HugePageRestart::Failed;
}
