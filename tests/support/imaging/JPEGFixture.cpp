/*
 * Makes test images from a formula, encodes them with the code under test or directly with
 * libjpeg, and takes JPEG data apart again for comparison. Library errors leave through longjmp:
 * each function that calls setjmp works on objects owned by its caller, whose destructors then run
 * as usual. Further helpers break an allocation on purpose, check what an operation does with its
 * output, compare results across threads and catch what is written to standard error. The
 * allocation counters and the redirected standard error belong to the whole process, so tests that
 * use them must not overlap.
 */
#include "JPEGFixture.h"

#include "JPEGEncoding.h"
#include "JPEGMemoryDestination.h"

#include <csetjmp>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <unistd.h>

#include <jpeglib.h>

namespace {

// The readers use an error manager of their own, independent of the code under test: any
// library error or warning makes the file unreadable.
struct ReaderErrors {
    // Must stay the first member: the library knows only a pointer to this manager, and
    // ReaderErrorExit casts it back to the whole struct.
    jpeg_error_mgr manager;
    jmp_buf jumpBuffer;
};

// The library relies on error_exit not returning. The jump buffer must have been filled by setjmp
// in a function that is still running.
void ReaderErrorExit(j_common_ptr codec)
{
    longjmp(reinterpret_cast<ReaderErrors*>(codec->err)->jumpBuffer, 1);
}

void ReaderEmitMessage(j_common_ptr codec, int level)
{
    // Level -1 is a warning about damaged data; 0 and above are trace messages, which are dropped.
    if (level < 0) {
        ReaderErrorExit(codec);
    }
}

// A codec object of the library with the readers' error manager, destroyed whatever happens.
template <typename Codec, auto Destroy>
class FixtureCodec {
public:
    FixtureCodec()
    {
        // The manager has to be in place before the codec is created, because creation can already
        // report an error.
        m_codec.err = jpeg_std_error(&m_errors.manager);
        m_errors.manager.error_exit = ReaderErrorExit;
        m_errors.manager.emit_message = ReaderEmitMessage;
    }
    ~FixtureCodec() { Destroy(&m_codec); }
    // The codec holds a pointer to the error manager in the same object, which a copy would leave
    // pointing at the original.
    FixtureCodec(const FixtureCodec&) = delete;
    FixtureCodec& operator=(const FixtureCodec&) = delete;

    Codec* get() { return &m_codec; }
    jmp_buf& jumpBuffer() { return m_errors.jumpBuffer; }

private:
    ReaderErrors m_errors;
    // Zeroed, so that destroying it does no harm even if the library never got to create it.
    Codec m_codec{};
};
using Reader = FixtureCodec<jpeg_decompress_struct, jpeg_destroy_decompress>;
using Writer = FixtureCodec<jpeg_compress_struct, jpeg_destroy_compress>;

void StartReading(j_decompress_ptr decompressor, const QByteArray& jpeg)
{
    jpeg_create_decompress(decompressor);
    // The library reads straight from these bytes without copying, so the array must live until
    // decoding is over.
    jpeg_mem_src(decompressor, reinterpret_cast<const unsigned char*>(jpeg.constData()),
        static_cast<unsigned long>(jpeg.size()));
    // TRUE demands an image: data with nothing but tables is an error.
    jpeg_read_header(decompressor, TRUE);
}

// Needs a header already read, and copies what it says before any decoding starts. An error later
// on therefore leaves these fields filled although the image is not readable.
void DescribeHeader(j_decompress_ptr decompressor, JPEGFixtureImage* image)
{
    image->width = decompressor->image_width;
    image->height = decompressor->image_height;
    image->colorSpace = decompressor->jpeg_color_space;
    image->progressive = decompressor->progressive_mode;
    image->sawJFIF = decompressor->saw_JFIF_marker;
    image->densityUnit = decompressor->density_unit;
    image->xDensity = decompressor->X_density;
    image->yDensity = decompressor->Y_density;
    image->components.resize(static_cast<size_t>(decompressor->num_components));
    for (size_t c = 0; c < image->components.size(); ++c) {
        image->components[c].horizontalFactor = decompressor->comp_info[c].h_samp_factor;
        image->components[c].verticalFactor = decompressor->comp_info[c].v_samp_factor;
    }
}

// Each component into a plane of whole blocks, then cropped to its own size.
void ReadRaw(j_decompress_ptr decompressor, JPEGFixtureImage* image, std::vector<std::vector<uint8_t>>* planes)
{
    // Skips upsampling and colour conversion, so the samples come out as they are stored. It must
    // be set before decompression starts.
    decompressor->raw_data_out = TRUE;
    jpeg_start_decompress(decompressor);
    const size_t count = image->components.size();
    planes->resize(count);
    for (size_t c = 0; c < count; ++c) {
        // The library writes whole blocks, so the plane must be larger than the component. For 17
        // by 17 pixels in 4:2:0, luminance gets 24 by 32 samples (3 blocks across, 2 groups of 16
        // rows) and each chrominance plane 16 by 16.
        const jpeg_component_info& info = decompressor->comp_info[c];
        (*planes)[c].resize(size_t{info.width_in_blocks} * DCTSIZE * decompressor->total_iMCU_rows
            * static_cast<size_t>(info.v_samp_factor) * DCTSIZE);
    }
    JSAMPROW rows[MAX_COMPONENTS][MAX_SAMP_FACTOR * DCTSIZE];
    JSAMPARRAY arrays[MAX_COMPONENTS];
    // Each pass takes one row of MCUs, and output_scanline advances by the full-size rows it
    // covers.
    for (size_t iMCURow = 0; decompressor->output_scanline < decompressor->output_height; ++iMCURow) {
        for (size_t c = 0; c < count; ++c) {
            const jpeg_component_info& info = decompressor->comp_info[c];
            const size_t stride = size_t{info.width_in_blocks} * DCTSIZE;
            const size_t groupRows = static_cast<size_t>(info.v_samp_factor) * DCTSIZE;
            for (size_t i = 0; i < groupRows; ++i) {
                // With a vertical factor of 2 a group has 16 rows, so row 3 of the second group is
                // row 19 of the plane.
                rows[c][i] = (*planes)[c].data() + (iMCURow * groupRows + i) * stride;
            }
            arrays[c] = rows[c];
        }
        // The row count is that of the component with the largest factor; the library refuses room
        // for less than a whole MCU row.
        jpeg_read_raw_data(decompressor, arrays, static_cast<JDIMENSION>(decompressor->max_v_samp_factor * DCTSIZE));
    }
    // Before finishing, which releases the component records.
    for (size_t c = 0; c < count; ++c) {
        const jpeg_component_info& info = decompressor->comp_info[c];
        JPEGFixtureComponent& component = image->components[c];
        const size_t stride = size_t{info.width_in_blocks} * DCTSIZE;
        // The component's true size without block padding: 9 by 9 for the chrominance of the 17 by
        // 17 example.
        component.width = info.downsampled_width;
        component.height = info.downsampled_height;
        component.samples.resize(component.width * component.height);
        for (size_t y = 0; y < component.height; ++y) {
            std::memcpy(component.samples.data() + y * component.width, (*planes)[c].data() + y * stride,
                component.width);
        }
    }
    jpeg_finish_decompress(decompressor);
}

void ReadPacked(j_decompress_ptr decompressor, JPEGFixtureImage* image)
{
    jpeg_start_decompress(decompressor);
    // Known only once decompression has started, and so are the output width and height used
    // below.
    image->outputComponents = decompressor->output_components;
    const size_t stride = size_t{decompressor->output_width} * static_cast<size_t>(image->outputComponents);
    image->pixels.resize(stride * decompressor->output_height);
    while (decompressor->output_scanline < decompressor->output_height) {
        // The row is found from the library's own counter, which the call below moves on.
        JSAMPROW row = image->pixels.data() + size_t{decompressor->output_scanline} * stride;
        jpeg_read_scanlines(decompressor, &row, 1);
    }
    jpeg_finish_decompress(decompressor);
}

// Hold the jump points; what needs destroying lives in the callers' frames.
bool Decode(Reader* reader, const QByteArray& jpeg, JPEGFixtureDecoding decoding, JPEGFixtureImage* image,
    std::vector<std::vector<uint8_t>>* planes)
{
    // Returns 0 at first; a library error comes back here with 1, whatever was running inside the
    // library.
    if (setjmp(reader->jumpBuffer())) {
        return false;
    }
    StartReading(reader->get(), jpeg);
    DescribeHeader(reader->get(), image);
    if (decoding == JPEGFixtureDecoding::Raw) {
        ReadRaw(reader->get(), image, planes);
    } else if (decoding == JPEGFixtureDecoding::Packed) {
        ReadPacked(reader->get(), image);
    }
    return true;
}

bool ReadCoefficients(Reader* reader, const QByteArray& jpeg, JPEGFixtureCoefficients* result)
{
    if (setjmp(reader->jumpBuffer())) {
        return false;
    }
    j_decompress_ptr decompressor = reader->get();
    StartReading(decompressor, jpeg);
    // Gives the quantised coefficients as they are stored, without an inverse transform, so two
    // files can be compared without rounding.
    jvirt_barray_ptr* arrays = jpeg_read_coefficients(decompressor);
    for (int c = 0; c < decompressor->num_components; ++c) {
        const jpeg_component_info& info = decompressor->comp_info[c];
        // Adds 64 entries for each component, also when several share one table, so the position
        // in the result tells the component.
        result->quantisation.insert(result->quantisation.end(), info.quant_table->quantval,
            info.quant_table->quantval + DCTSIZE2);
        for (JDIMENSION row = 0; row < info.height_in_blocks; ++row) {
            // The coefficients lie in virtual arrays that must be asked for row by row; FALSE says
            // that they are just read. They end up ordered by component, block row, block column
            // and then the 64 positions.
            JBLOCKARRAY blocks = (*decompressor->mem->access_virt_barray)(reinterpret_cast<j_common_ptr>(decompressor),
                arrays[c], row, 1, FALSE);
            for (JDIMENSION column = 0; column < info.width_in_blocks; ++column) {
                result->coefficients.insert(result->coefficients.end(), blocks[0][column],
                    blocks[0][column] + DCTSIZE2);
            }
        }
    }
    // Finishing releases the arrays, so all copying is done by now.
    jpeg_finish_decompress(decompressor);
    return true;
}

} // namespace

// A smooth wave whose phase depends on the component, so that swapped planes show up. Values stay
// between 38 and 218 and need no clamping; component 0 at (0, 0) gives exactly 128.
uint8_t JPEGFixtureSample(int component, size_t x, size_t y)
{
    const double value = 128.0
        + 90.0 * std::sin(double(x) * 0.21 + component * 1.3) * std::cos(double(y) * 0.17 - component * 0.7);
    return static_cast<uint8_t>(std::lround(value));
}

size_t JPEGFixturePlaneWidth(PixelFormat format, size_t plane, size_t width)
{
    // Plane 0 is luminance and keeps its full width. The others round up, so an odd width of 17
    // gives 9 and the last column still has a chrominance sample.
    const bool halved = plane > 0 && (format == kPixelFormatYCbCr422Planar || format == kPixelFormatYCbCr420Planar);
    return halved ? (width + 1) / 2 : width;
}

size_t JPEGFixturePlaneHeight(PixelFormat format, size_t plane, size_t height)
{
    // Height is halved for 4:2:0 and 4:4:0 but not for 4:2:2, with the same rounding up as for the
    // width.
    const bool halved = plane > 0 && (format == kPixelFormatYCbCr420Planar || format == kPixelFormatYCbCr440Planar);
    return halved ? (height + 1) / 2 : height;
}

PixelBufferPointer JPEGFixturePixelBufferCreate(size_t width, size_t height, PixelFormat format, uint8_t alpha)
{
    PixelBufferPointer buffer(PixelBufferCreate(width, height, format));
    if (!buffer) {
        return buffer;
    }
    if (PixelFormatIsPlanar(format)) {
        for (size_t plane = 0; plane < 3; ++plane) {
            auto* const base = static_cast<uint8_t*>(PixelBufferGetBaseAddressOfPlane(buffer.get(), plane));
            const size_t stride = PixelBufferGetBytesPerRowOfPlane(buffer.get(), plane);
            for (size_t y = 0; y < JPEGFixturePlaneHeight(format, plane, height); ++y) {
                for (size_t x = 0; x < JPEGFixturePlaneWidth(format, plane, width); ++x) {
                    // Rows are reached through the buffer's own stride, which need not equal the
                    // plane's width.
                    base[y * stride + x] = JPEGFixtureSample(int(plane), x, y);
                }
            }
        }
        return buffer;
    }
    // Only the 8-bit packed formats get a pattern; the wider ones stay zero.
    const size_t components = format == kPixelFormatGray8 ? 1
        : format == kPixelFormatRGB8                      ? 3
        : format == kPixelFormatRGBA8                     ? 4
                                                          : 0;
    auto* const base = static_cast<uint8_t*>(PixelBufferGetBaseAddress(buffer.get()));
    const size_t stride = PixelBufferGetBytesPerRow(buffer.get());
    // Zero components mark a format without a pattern, and the loop is then skipped.
    for (size_t y = 0; y < height && components > 0; ++y) {
        for (size_t x = 0; x < width; ++x) {
            uint8_t* const pixel = base + y * stride + x * components;
            for (size_t c = 0; c < components; ++c) {
                // Component 3 exists just in RGBA8, so the alpha argument has no effect on other
                // formats.
                pixel[c] = c == 3 ? alpha : JPEGFixtureSample(int(c), x, y);
            }
        }
    }
    return buffer;
}

QByteArray JPEGFixtureCreate(size_t width, size_t height, PixelFormat format)
{
    const PixelBufferPointer buffer = JPEGFixturePixelBufferCreate(width, height, format);
    MallocBuffer jpeg;
    // A buffer that cannot be created and an encoder error both end in an empty array, so a caller
    // can tell failure by isEmpty.
    if (!buffer
        || JPEGDataCreateFromPixelBuffer(buffer.get(), kJPEGSubsampling444, 95, false, JDCT_ISLOW, &jpeg) != 0) {
        return {};
    }
    return QByteArray(reinterpret_cast<const char*>(jpeg.bytes()), qsizetype(jpeg.length));
}

namespace {

// Holds the jump point; the writer, the destination and the row live in the caller's frame.
bool WriteCoded(Writer* writer, JPEGMemoryDestination* destination, std::vector<JSAMPLE>* row, size_t width,
    size_t height, JPEGFixtureCoding coding)
{
    if (setjmp(writer->jumpBuffer())) {
        return false;
    }
    j_compress_ptr compressor = writer->get();
    jpeg_create_compress(compressor);
    compressor->image_width = JDIMENSION(width);
    compressor->image_height = JDIMENSION(height);
    compressor->input_components = 3;
    compressor->in_color_space = JCS_RGB;
    // The defaults depend on the input colour space, which must be set before. They also reset the
    // coding options, which is why those follow.
    jpeg_set_defaults(compressor);
    compressor->arith_code = coding == JPEGFixtureCoding::Arithmetic
        || coding == JPEGFixtureCoding::ArithmeticProgressive;
    if (coding == JPEGFixtureCoding::Progressive || coding == JPEGFixtureCoding::ArithmeticProgressive) {
        jpeg_simple_progression(compressor);
    }
    // Counted in MCU rows: 1 puts a restart marker after every row of MCUs, 0 writes none.
    compressor->restart_in_rows = coding == JPEGFixtureCoding::BaselineWithRestarts ? 1 : 0;
    compressor->optimize_coding = coding == JPEGFixtureCoding::BaselineOptimized;
    // Follows creation, which clears the codec, and comes before the start, which needs somewhere
    // to write.
    destination->attach(compressor);
    // TRUE writes all tables, so the result is a complete file that can be read by itself.
    jpeg_start_compress(compressor, TRUE);
    while (compressor->next_scanline < compressor->image_height) {
        for (size_t x = 0; x < width; ++x) {
            for (int c = 0; c < 3; ++c) {
                (*row)[x * 3 + size_t(c)] = JPEGFixtureSample(c, x, compressor->next_scanline);
            }
        }
        JSAMPROW rows[1] = {row->data()};
        jpeg_write_scanlines(compressor, rows, 1);
    }
    jpeg_finish_compress(compressor);
    return true;
}

} // namespace

QByteArray JPEGFixtureCreateCoded(size_t width, size_t height, JPEGFixtureCoding coding)
{
    Writer writer;
    JPEGMemoryDestination destination;
    // One row of RGB samples, filled anew for each scanline. It lives here rather than in
    // WriteCoded so that a jump out of the library does not skip its destructor.
    std::vector<JSAMPLE> row(width * 3);
    if (!WriteCoded(&writer, &destination, &row, width, height, coding)) {
        return {};
    }
    MallocBuffer jpeg;
    CreateMallocBuffer(&jpeg, [&](void** data, size_t* length) {
        destination.release(data, length);
        return 0;
    });
    return QByteArray(reinterpret_cast<const char*>(jpeg.bytes()), qsizetype(jpeg.length));
}

// Changes the size in the frame header alone and leaves the coded data as it was. Data in which no
// frame header is found comes back unchanged.
QByteArray JPEGFixtureWithFrameSize(QByteArray jpeg, uint16_t width, uint16_t height)
{
    const auto byteAt = [&jpeg](qsizetype i) { return static_cast<uint8_t>(jpeg[i]); };
    // Skips the two bytes of the SOI marker.
    qsizetype position = 2;
    while (position + 9 <= jpeg.size() && byteAt(position) == 0xFF) {
        const int marker = byteAt(position + 1);
        // SOF0 to SOF15, without DHT, JPG and DAC: length, precision, then height and width.
        if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC) {
            // Both values are stored high byte first: a width of 300 is 0x012C and becomes 01 2C.
            jpeg[position + 5] = char(height >> 8);
            jpeg[position + 6] = char(height & 0xFF);
            jpeg[position + 7] = char(width >> 8);
            jpeg[position + 8] = char(width & 0xFF);
            break;
        }
        // The stored length counts its own two bytes but not the marker, so a length of 16 moves
        // on by 18.
        position += 2 + (byteAt(position + 2) << 8 | byteAt(position + 3));
    }
    return jpeg;
}

namespace {

// Kept outside the class because the reallocator is a plain function without a context argument.
// Just one JPEGFixtureFailingAllocation may therefore be in use at a time.
int gFailingAllocation = 0;
int gAllocationCalls = 0;

void* FailingReallocate(void* block, size_t size)
{
    // Counts first, then compares: 1 fails the very first call, while 3 lets two succeed and fails
    // the third and all that follow. As with realloc, the old block stays valid and with its owner
    // when null is returned.
    if (++gAllocationCalls >= gFailingAllocation) {
        return nullptr;
    }
    return std::realloc(block, size);
}

} // namespace

JPEGFixtureFailingAllocation::JPEGFixtureFailingAllocation(int failing)
{
    // The counters are set before the hook, so the first call through it already finds the right
    // numbers.
    gFailingAllocation = failing;
    gAllocationCalls = 0;
    JPEGSetOutputReallocator(FailingReallocate);
}

JPEGFixtureFailingAllocation::~JPEGFixtureFailingAllocation()
{
    JPEGSetOutputReallocator(nullptr);
}

int JPEGFixtureFailingAllocation::calls() const
{
    // Includes the calls that failed. A run with a number too high to be reached thus tells how
    // many allocations there are to break.
    return gAllocationCalls;
}

// Lists the segments up to and including SOS, with SOI as the first and without a payload. A
// malformed length, a byte other than 0xFF where a marker should stand, or data that ends before
// SOS gives an empty list and not a partial one.
std::vector<JPEGFixtureSegment> JPEGFixtureReadSegments(const QByteArray& jpeg)
{
    const auto byteAt = [&jpeg](qsizetype i) { return static_cast<uint8_t>(jpeg[i]); };
    if (jpeg.size() < 2 || byteAt(0) != 0xFF || byteAt(1) != kJPEGMarkerSOI) {
        return {};
    }
    std::vector<JPEGFixtureSegment> segments{{kJPEGMarkerSOI, {}}};
    qsizetype position = 2;
    while (position + 4 <= jpeg.size() && byteAt(position) == 0xFF) {
        const int marker = byteAt(position + 1);
        const qsizetype length = byteAt(position + 2) << 8 | byteAt(position + 3);
        if (length < 2 || position + 2 + length > jpeg.size()) {
            return {};
        }
        // The payload starts behind the marker and the length field. The length includes its own
        // two bytes, hence the subtraction: a length of 16 holds 14 bytes.
        segments.push_back({marker, jpeg.mid(position + 4, length - 2)});
        if (marker == kJPEGMarkerSOS) {
            // Entropy-coded data follows SOS and has no length field, so the walk cannot go on
            // from here.
            return segments;
        }
        position += 2 + length;
    }
    return {};
}

JPEGFixtureImage JPEGFixtureDecode(const QByteArray& jpeg, JPEGFixtureDecoding decoding)
{
    JPEGFixtureImage image;
    std::vector<std::vector<uint8_t>> planes;
    // The reader, the planes and the image stand in this frame, which a jump inside Decode does
    // not leave, so they are destroyed normally.
    Reader reader;
    image.readable = Decode(&reader, jpeg, decoding, &image, &planes);
    return image;
}

JPEGFixtureCoefficients JPEGFixtureReadCoefficients(const QByteArray& jpeg)
{
    JPEGFixtureCoefficients result;
    Reader reader;
    if (!ReadCoefficients(&reader, jpeg, &result)) {
        // Drops what was collected before the error, so that a partial result cannot pass for a
        // whole one.
        return {};
    }
    return result;
}

std::vector<uint16_t> JPEGFixtureLuminanceTable(int quality)
{
    // Nothing here can fail, so no jump point is needed.
    Writer writer;
    j_compress_ptr compressor = writer.get();
    jpeg_create_compress(compressor);
    compressor->in_color_space = JCS_RGB;
    compressor->input_components = 3;
    jpeg_set_defaults(compressor);
    // TRUE limits the entries to 255, as baseline files require. At quality 50 the table is the
    // library's base table unscaled.
    jpeg_set_quality(compressor, quality, TRUE);
    // Table 0 is the one the defaults give to luminance. It belongs to the codec, so its 64
    // entries are copied before the writer goes.
    const UINT16* table = compressor->quant_tbl_ptrs[0]->quantval;
    return std::vector<uint16_t>(table, table + DCTSIZE2);
}

JPEGFixtureOutput JPEGFixtureRun(const std::function<int(MallocBuffer* out)>& operation)
{
    MallocBuffer out;
    // Starts with a stale block and a stale length, so that an operation which leaves its output
    // untouched can be told from one that clears it.
    out.data.reset(std::malloc(1));
    out.length = 99;
    const void* const stale = out.data.get();
    JPEGFixtureOutput output;
    ImageLogCapture capture;
    output.result = operation(&out);
    // Taking the text ends the capture, so just the operation's own messages are in it.
    output.log = capture.text();
    output.outCleared = !out.data && out.length == 0;
    // A pointer still equal to the stale one means that nothing was delivered, and no bytes are
    // taken.
    if (out.data && out.data.get() != stale) {
        output.bytes = QByteArray(reinterpret_cast<const char*>(out.bytes()), qsizetype(out.length));
    }
    return output;
}

JPEGFixtureOutput JPEGFixtureRunCShaped(const std::function<int(void** out, size_t* outLength)>& operation)
{
    return JPEGFixtureRun([&](MallocBuffer* owner) {
        static char stale;
        void* out = &stale;
        size_t length = 99;
        const int result = operation(&out, &length);
        // The static marker was not allocated and must not reach the owner, which would free it.
        // An untouched output becomes null with a length of 99, so outCleared stays false; one
        // that was set to null and 0 makes it true.
        owner->data.reset(out != &stale ? out : nullptr);
        owner->length = out != &stale ? length : 99;
        return result;
    });
}

size_t JPEGFixtureMismatchesOnThreads(int threads, int rounds, const std::vector<QByteArray>& expected,
    const std::function<QByteArray(size_t item)>& produce)
{
    // Each thread adds to a slot of its own, so no lock is needed. The slots are read after the
    // thread that fills them has been joined.
    std::vector<size_t> mismatches(size_t(threads), 0);
    std::vector<std::thread> running;
    for (int thread = 0; thread < threads; ++thread) {
        running.emplace_back([&, thread] {
            for (int round = 0; round < rounds; ++round) {
                // Each thread starts at another item, so that different items overlap.
                for (size_t i = 0; i < expected.size(); ++i) {
                    // With three items thread 1 visits 1, 2, 0. The remainder also serves when
                    // there are more threads than items.
                    const size_t item = (i + size_t(thread)) % expected.size();
                    mismatches[size_t(thread)] += produce(item) != expected[item] ? 1 : 0;
                }
            }
        });
    }
    size_t total = 0;
    for (int thread = 0; thread < threads; ++thread) {
        running[size_t(thread)].join();
        total += mismatches[size_t(thread)];
    }
    return total;
}

ImageLogCapture::ImageLogCapture()
{
    char path[] = "/tmp/ImageLogCaptureXXXXXX";
    m_captureDescriptor = mkstemp(path);
    if (m_captureDescriptor < 0) {
        return;
    }
    // The file loses its name at once but lives on through the descriptor, so nothing is left
    // behind even after a crash.
    unlink(path);
    // Text buffered before the capture must still go to the real standard error.
    std::fflush(stderr);
    m_savedDescriptor = dup(STDERR_FILENO);
    dup2(m_captureDescriptor, STDERR_FILENO);
}

ImageLogCapture::~ImageLogCapture()
{
    stop();
}

QByteArray ImageLogCapture::text()
{
    // After this, standard error is the real one again. A second call finds the capture stopped
    // and returns the same text.
    stop();
    return m_text;
}

void ImageLogCapture::stop()
{
    // Makes a second stop harmless, as when text() is followed by the destructor, and covers a
    // capture that never got its file.
    if (m_captureDescriptor < 0) {
        return;
    }
    // Must come before the descriptor is put back, or buffered messages would miss the file.
    std::fflush(stderr);
    dup2(m_savedDescriptor, STDERR_FILENO);
    close(m_savedDescriptor);
    // Writing left the file position at the end, so reading has to go back to the start.
    lseek(m_captureDescriptor, 0, SEEK_SET);
    char chunk[4096];
    for (ssize_t count; (count = read(m_captureDescriptor, chunk, sizeof chunk)) > 0;) {
        m_text.append(chunk, count);
    }
    close(m_captureDescriptor);
    m_captureDescriptor = -1;
    m_savedDescriptor = -1;
}
