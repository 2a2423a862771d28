#include "JPEGErrorManager.h"

#include "ImageLog.h"

#include <jerror.h>

namespace {

// The text of the library's current message; formatted only for a message that is logged.
struct MessageText {
    explicit MessageText(j_common_ptr codec) { (*codec->err->format_message)(codec, text); }
    char text[JMSG_LENGTH_MAX];
};

JPEGErrorManager& ManagerOf(j_common_ptr codec)
{
    // errorManager is the first member of the record.
    return *reinterpret_cast<JPEGErrorManager*>(codec->err);
}

} // namespace

jpeg_error_mgr* JPEGErrorManagerInitialize(JPEGErrorManager* manager)
{
    jpeg_error_mgr* errors = jpeg_std_error(&manager->errorManager);
    errors->error_exit = JPEGErrorExit;
    errors->emit_message = JPEGEmitMessage;
    return errors;
}

void JPEGErrorExit(j_common_ptr codec)
{
    IMAGE_LOG_ERROR("libjpeg error (%i): %s", codec->err->msg_code, MessageText(codec).text);
    // The library takes an unsupported marker as handled and reads on.
    if (codec->err->msg_code == JERR_UNKNOWN_MARKER) {
        return;
    }
    longjmp(ManagerOf(codec).jumpBuffer, 1);
}

void JPEGEmitMessage(j_common_ptr codec, int msgLevel)
{
    if (msgLevel > 0) {
        return;
    }
    if (msgLevel == 0) {
        IMAGE_LOG_INFO("libjpeg message (%i): %s", codec->err->msg_code, MessageText(codec).text);
        return;
    }
    IMAGE_LOG_WARNING("libjpeg warning (%i): %s", codec->err->msg_code, MessageText(codec).text);
    // Bytes left over between the last scan and the end of the image spoil nothing.
    if (codec->err->msg_code == JWRN_EXTRANEOUS_DATA && codec->err->msg_parm.i[1] == JPEG_EOI) {
        return;
    }
    longjmp(ManagerOf(codec).jumpBuffer, 1);
}

JPEGMemoryCompressor::JPEGMemoryCompressor(jpeg_error_mgr* errors)
{
    m_compressor.err = errors;
}

JPEGMemoryCompressor::~JPEGMemoryCompressor()
{
    destroy();
}

void JPEGMemoryCompressor::create()
{
    jpeg_CreateCompress(&m_compressor, JPEG_LIB_VERSION, sizeof m_compressor);
}

void JPEGMemoryCompressor::startDestination()
{
    m_output.attach(&m_compressor);
}

void JPEGMemoryCompressor::destroy()
{
    jpeg_destroy_compress(&m_compressor);
}

void JPEGMemoryCompressor::releaseOutput(void** out, size_t* outLength)
{
    m_output.release(out, outLength);
}
