/*
 * Gathers text until a message ends, then counts, logs and clears it.
 */
#include "JPEG2000MessageSink.h"

kdu_stream_message::kdu_stream_message(LOG_LEVEL level)
    : level(level)
{
}

void kdu_stream_message::put_text(const char* text)
{
    stream += text;
}

void kdu_stream_message::flush(bool endOfMessage)
{
    if (!endOfMessage) {
        return;
    }
    ++messages;
    // Passed as an argument, so percent signs in the text are not read as formats.
    IMAGE_LOG(level, "%s", stream.c_str());
    stream.clear();
}

void kdu_stream_message::receive(const char* text, void* sink)
{
    auto* message = static_cast<kdu_stream_message*>(sink);
    message->put_text(text != nullptr ? text : "");
    message->flush(true);
}
