/*
 * Captures stderr to check how a sink gathers text and when it logs it. Pieces added by put_text
 * wait through flush() and flush(false); flush(true) logs them as one message and empties the
 * sink. receive does both steps in one call.
 */
#include "JPEG2000MessageSink.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

std::string CapturedOutput(const std::function<void()>& body)
{
    testing::internal::CaptureStderr();
    body();
    return testing::internal::GetCapturedStderr();
}

TEST(MessageSink, LogsTheCollectedPiecesAsOneMessageAtItsEnd)
{
    kdu_stream_message sink(LOG_LEVEL_INFO);
    const std::string beforeEnd = CapturedOutput([&] {
        sink.put_text("first part, ");
        sink.put_text("second part\n");
        sink.flush(false);
        sink.flush();
    });
    EXPECT_EQ(beforeEnd, "");
    // One newline comes from the text itself and the second is added on logging.
    EXPECT_EQ(CapturedOutput([&] { sink.flush(true); }), "[INFO] first part, second part\n\n");
    EXPECT_EQ(CapturedOutput([&] {
        sink.put_text("next\n");
        sink.flush(true);
    }),
        "[INFO] next\n\n");
}

TEST(MessageSink, SuppressedMessageIsStillEmptied)
{
    kdu_stream_message sink(LOG_LEVEL_INFO);
    const int threshold = gImageLogLevel;
    // Raises the global threshold above the sink's level. It is put back before the last check,
    // where "kept" alone shows that the dropped text did not stay in the sink.
    gImageLogLevel = LOG_LEVEL_WARNING;
    const std::string suppressed = CapturedOutput([&] {
        sink.put_text("dropped\n");
        sink.flush(true);
    });
    gImageLogLevel = threshold;
    EXPECT_EQ(suppressed, "");
    EXPECT_EQ(CapturedOutput([&] { kdu_stream_message::receive("kept\n", &sink); }), "[INFO] kept\n\n");
}

TEST(MessageSink, EachDecodesSinksLogWarningsAtInfoAndErrorsAtError)
{
    JPEG2000MessageSinks sinks;
    EXPECT_EQ(CapturedOutput([&] {
        kdu_stream_message::receive("a warning\n", &sinks.warnings);
        kdu_stream_message::receive("an error\n", &sinks.errors);
    }),
        "[INFO] a warning\n\n[ERROR] an error\n\n");
    EXPECT_EQ(sinks.warnings.messageCount(), 1u);
    EXPECT_EQ(sinks.errors.messageCount(), 1u);
    // A second decode's pair starts from nothing.
    EXPECT_EQ(JPEG2000MessageSinks().errors.messageCount(), 0u);
}

} // namespace
