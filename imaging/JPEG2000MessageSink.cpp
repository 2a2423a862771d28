#include "JPEG2000MessageSink.h"

#include <cstdlib>

kdu_stream_message* gJPEG2000WarningSink = nullptr;
kdu_stream_message* gJPEG2000ErrorSink = nullptr;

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
    IMAGE_LOG(level, "%s", stream.c_str());
    stream.clear();
}

void kdu_stream_message::receive(const char* text, void* sink)
{
    auto* message = static_cast<kdu_stream_message*>(sink);
    message->put_text(text != nullptr ? text : "");
    message->flush(true);
}

namespace {

void DestroyMessageSinks()
{
    delete gJPEG2000ErrorSink;
    gJPEG2000ErrorSink = nullptr;
    delete gJPEG2000WarningSink;
    gJPEG2000WarningSink = nullptr;
}

// After the image log's start-up (priority 103).
__attribute__((constructor(104))) void JPEG2000MessageSinksLoad()
{
    JPEG2000MessageSinksInitialize();
}

} // namespace

void JPEG2000MessageSinksInitialize()
{
    if (gJPEG2000WarningSink != nullptr) {
        return;
    }
    gJPEG2000WarningSink = new kdu_stream_message(LOG_LEVEL_INFO);
    gJPEG2000ErrorSink = new kdu_stream_message(LOG_LEVEL_ERROR);
    atexit(DestroyMessageSinks);
}
