#include "ImageLog.h"

#include "UniqueHandle.h"

#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

const char* const gImageLogLevelNames[5] = {"DEBUG", "VERBOSE", "INFO", "WARNING", "ERROR"};

int gImageLogLevel = LOG_LEVEL_VERBOSE;

namespace {

// Standard error, or the file below.
FILE* gImageLogTarget = nullptr;

// Made on the first call, at start-up and before the exit-time clean-up is registered, so that
// the clean-up runs before this owner is destroyed.
UniqueHandle<FILE, fclose>& OwnedTargetFile()
{
    static UniqueHandle<FILE, fclose> file;
    return file;
}
// No operation sets the hook; every message goes to the target.
ImageLogCallback gImageLogCallback = nullptr;
void* gImageLogCallbackContext = nullptr;

constexpr size_t kStackMessageSize = 1024;

// Leading white space, an optional sign, then digits; no digits gives 0. Clamped to int so that
// an absurd value cannot overflow.
int ParseLevel(const char* value)
{
    const long parsed = strtol(value, nullptr, 10);
    if (parsed < INT_MIN) {
        return INT_MIN;
    }
    if (parsed > INT_MAX) {
        return INT_MAX;
    }
    return static_cast<int>(parsed);
}

char* CreateFormatted(const char* format, const char* first, const char* second)
{
    const int length = snprintf(nullptr, 0, format, first, second);
    char* result = static_cast<char*>(calloc(static_cast<size_t>(length) + 1, 1));
    if (result != nullptr) {
        snprintf(result, static_cast<size_t>(length) + 1, format, first, second);
    }
    return result;
}

// Every later message expects an open target, so a logTarget that gives none stops the start.
[[noreturn]] void StopWithoutTarget(const char* value, const char* path, const char* reason)
{
    fprintf(stderr, "Image log: logTarget \"%s\" gives no file to append to (%s%s%s)\n", value,
        path != nullptr ? path : "", path != nullptr ? ": " : "", reason);
    fflush(stderr);
    _Exit(EXIT_FAILURE);
}

// Runs at load time after the application log (101) and the XMP toolkit (102).
__attribute__((constructor(103))) void ImageLogLoad()
{
    ImageLogInitialize();
    atexit(ImageLogTerminate);
}

} // namespace

void ImageLogInitialize()
{
    // Also closes what an earlier start-up opened.
    gImageLogTarget = nullptr;
    OwnedTargetFile().reset();
    const char* level = getenv("logLevel");
    gImageLogLevel = level != nullptr ? ParseLevel(level) : LOG_LEVEL_VERBOSE;

    const char* target = getenv("logTarget");
    if (target == nullptr) {
        gImageLogTarget = stderr;
        return;
    }
    const UniqueHandle<char, FreeMallocBlock> path(ImageLogCreateTargetPath(target));
    if (!path) {
        StopWithoutTarget(target, nullptr, *target == '~' ? "HOME is not set" : "no path");
    }
    OwnedTargetFile().reset(fopen(path.get(), "a"));
    gImageLogTarget = OwnedTargetFile().get();
    if (gImageLogTarget == nullptr) {
        const int error = errno;
        StopWithoutTarget(target, path.get(), strerror(error));
    }
}

void ImageLogTerminate()
{
    gImageLogTarget = nullptr;
    OwnedTargetFile().reset();
}

void ImageLogMessage(LOG_LEVEL level, const char* format, ...)
{
    char buffer[kStackMessageSize];
    va_list arguments;
    va_start(arguments, format);
    va_list again;
    va_copy(again, arguments);
    const int length = vsnprintf(buffer, sizeof buffer, format, arguments);
    va_end(arguments);
    if (length >= 0 && static_cast<size_t>(length) < kStackMessageSize) {
        ImageLogOutput(level, buffer);
    } else if (length >= 0) {
        const UniqueHandle<char, FreeMallocBlock> text(static_cast<char*>(malloc(static_cast<size_t>(length) + 1)));
        if (text) {
            vsnprintf(text.get(), static_cast<size_t>(length) + 1, format, again);
            ImageLogOutput(level, text.get());
        }
    }
    va_end(again);
}

void ImageLogOutput(LOG_LEVEL level, const char* text)
{
    if (gImageLogCallback != nullptr) {
        gImageLogCallback(level, text, gImageLogCallbackContext);
        return;
    }
    if (gImageLogTarget == nullptr) {
        return;
    }
    const bool known = level >= LOG_LEVEL_DEBUG && level <= LOG_LEVEL_ERROR;
    fprintf(gImageLogTarget, "[%s] %s\n", known ? gImageLogLevelNames[level] : "?", text);
    fflush(gImageLogTarget);
}

char* ImageLogCreateTargetPath(const char* value)
{
    const char* base = getenv("PWD");
    if (base == nullptr) {
        base = getenv("DYLD_LIBRARY_PATH");
    }
    if (base == nullptr) {
        base = "/";
    }
    return ImageLogCreateResolvedPath(value, base);
}

char* ImageLogCreateResolvedPath(const char* path, const char* base)
{
    if (path == nullptr || *path == '\0') {
        return nullptr;
    }
    if (*path == '~') {
        // Without HOME the tilde has no meaning: no path rather than a guess.
        const char* home = getenv("HOME");
        return home != nullptr ? CreateFormatted("%s%s", home, path + 1) : nullptr;
    }
    if (*path == '/') {
        return CreateFormatted("%s%s", "", path);
    }
    return CreateFormatted("%s/%s", base, path);
}
