// The image layer's own log: lines "[LEVEL] text" on standard error, or appended to the file
// named by the environment variable logTarget. Independent of the application log: plain C++.
#pragma once

#include <cstdint>

enum LOG_LEVEL : int32_t {
    LOG_LEVEL_DEBUG = 0,
    LOG_LEVEL_VERBOSE = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_WARNING = 3,
    LOG_LEVEL_ERROR = 4,
};

// Printed names, indexed by level.
extern const char* const gImageLogLevelNames[5];

// Threshold, read once from logLevel at load time: a message of level L is emitted only when
// gImageLogLevel <= L. Call sites test it before formatting (see IMAGE_LOG).
extern int gImageLogLevel;

typedef void (*ImageLogCallback)(LOG_LEVEL level, const char* text, void* context);

// Load-time start-up (threshold and target); runs before main. A logTarget that gives no stream
// stops the process with a message on standard error.
void ImageLogInitialize();
// Exit-time clean-up: closes the target unless it is standard error.
void ImageLogTerminate();

// Formats a printf-style message of any length and emits it. Does not test the threshold.
void ImageLogMessage(LOG_LEVEL level, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Emits one finished message as one line, flushed at once.
void ImageLogOutput(LOG_LEVEL level, const char* text);

// Resolves a logTarget value against PWD (or DYLD_LIBRARY_PATH, or "/"); null for no path.
// The caller frees the result with free().
char* ImageLogCreateTargetPath(const char* value);
// The resolution itself against a given base directory; null for no path. Caller frees it.
char* ImageLogCreateResolvedPath(const char* path, const char* base);

// Guarded call sites: nothing is formatted or computed for a suppressed message.
#define IMAGE_LOG(level, ...)                      \
    do {                                           \
        if (gImageLogLevel <= (level)) {           \
            ImageLogMessage((level), __VA_ARGS__); \
        }                                          \
    } while (0)
#define IMAGE_LOG_DEBUG(...) IMAGE_LOG(LOG_LEVEL_DEBUG, __VA_ARGS__)
#define IMAGE_LOG_VERBOSE(...) IMAGE_LOG(LOG_LEVEL_VERBOSE, __VA_ARGS__)
#define IMAGE_LOG_INFO(...) IMAGE_LOG(LOG_LEVEL_INFO, __VA_ARGS__)
#define IMAGE_LOG_WARNING(...) IMAGE_LOG(LOG_LEVEL_WARNING, __VA_ARGS__)
#define IMAGE_LOG_ERROR(...) IMAGE_LOG(LOG_LEVEL_ERROR, __VA_ARGS__)
