// Sinks that collect OpenJPEG's warnings and errors and log each message whole in the image log.
#pragma once

#include "ImageLog.h"

#include <cstddef>
#include <string>

class kdu_stream_message {
public:
    explicit kdu_stream_message(LOG_LEVEL level);

    void put_text(const char* text);
    // With endOfMessage, logs what was collected since the last end of message (when the
    // threshold lets the level through) and empties it.
    void flush(bool endOfMessage = false);

    // Messages that ended here since the sink was made.
    size_t messageCount() const { return messages; }

    // OpenJPEG's message handler; the client data is the sink, and each call is one whole message.
    static void receive(const char* text, void* sink);

private:
    std::string stream;
    LOG_LEVEL level;
    size_t messages = 0;
};

// The pair each decode installs on its own codec, so that decodes on several threads never
// share collected text or counts.
struct JPEG2000MessageSinks {
    kdu_stream_message warnings{LOG_LEVEL_INFO};
    kdu_stream_message errors{LOG_LEVEL_ERROR};
};
