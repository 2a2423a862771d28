#include "PixelBuffer.h"
#include "UniqueHandle.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

namespace {

uintptr_t Address(const void* pointer)
{
    return reinterpret_cast<uintptr_t>(pointer);
}

struct GeometryCase {
    PixelFormat format;
    size_t width;
    size_t height;
    size_t bytesPerRow;
    size_t planeRows;
    size_t dataSize;
    size_t cbOffset = 0; // planar formats only
    size_t crOffset = 0;
    size_t chromaBytesPerRow = 0;
};

class Geometry : public testing::TestWithParam<GeometryCase> {};

TEST_P(Geometry, GivesStridesRowsAndPlanesOfTheLayout)
{
    const GeometryCase& test = GetParam();
    PixelBufferPointer buffer(PixelBufferCreate(test.width, test.height, test.format));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetWidth(buffer.get()), test.width);
    EXPECT_EQ(PixelBufferGetHeight(buffer.get()), test.height);
    EXPECT_EQ(PixelBufferGetPixelFormat(buffer.get()), test.format);
    EXPECT_EQ(PixelBufferGetBytesPerRow(buffer.get()), test.bytesPerRow);
    EXPECT_EQ(buffer->planeRows, test.planeRows);
    EXPECT_EQ(buffer->attachments, nullptr);
    EXPECT_EQ(buffer->reserved, 0u);
    EXPECT_EQ(buffer->releaseCallback, &_PixelBufferFreeBytes);

    auto* const base = static_cast<uint8_t*>(PixelBufferGetBaseAddress(buffer.get()));
    EXPECT_EQ(Address(base) % 16, 0u);
    EXPECT_GE(Address(base), Address(buffer->releaseContext));
    EXPECT_LT(Address(base), Address(buffer->releaseContext) + 16);
    EXPECT_EQ(PixelBufferGetBaseAddressOfPlane(buffer.get(), 0), base);
    EXPECT_EQ(PixelBufferGetBytesPerRowOfPlane(buffer.get(), 0), test.bytesPerRow);
    if (PixelFormatIsPlanar(test.format)) {
        EXPECT_EQ(static_cast<uint8_t*>(PixelBufferGetBaseAddressOfPlane(buffer.get(), 1)) - base,
            ptrdiff_t(test.cbOffset));
        EXPECT_EQ(static_cast<uint8_t*>(PixelBufferGetBaseAddressOfPlane(buffer.get(), 2)) - base,
            ptrdiff_t(test.crOffset));
        EXPECT_EQ(PixelBufferGetBytesPerRowOfPlane(buffer.get(), 1), test.chromaBytesPerRow);
        EXPECT_EQ(PixelBufferGetBytesPerRowOfPlane(buffer.get(), 2), test.chromaBytesPerRow);
    }
    // The whole data block is there and zero-filled (AddressSanitizer sees any overrun).
    size_t nonZero = 0;
    for (size_t i = 0; i < test.dataSize; ++i) {
        nonZero += base[i] != 0;
    }
    EXPECT_EQ(nonZero, 0u);
    if (test.dataSize > 0) {
        base[test.dataSize - 1] = 0xFF;
    }
}

INSTANTIATE_TEST_SUITE_P(Formats, Geometry,
    testing::Values(GeometryCase{kPixelFormatRGB8, 100, 3, 300, 9, 900},
        GeometryCase{kPixelFormatGray8, 7, 3, 7, 3, 21}, GeometryCase{kPixelFormatRGBA8, 3, 3, 16, 16, 64},
        GeometryCase{kPixelFormatRGBA8, 5, 4, 32, 16, 128}, GeometryCase{kPixelFormatRGB16, 10, 2, 60, 12, 120},
        GeometryCase{kPixelFormatRGBA16, 3, 1, 32, 16, 64}, GeometryCase{kPixelFormatRGB32, 2, 2, 24, 24, 48},
        GeometryCase{kPixelFormatRGBA32Alt, 1, 3, 16, 64, 64}, GeometryCase{kPixelFormatRGB64, 1, 1, 24, 24, 24},
        GeometryCase{kPixelFormatRGBA64, 1, 1, 32, 64, 64},
        GeometryCase{kPixelFormatYCbCr420Planar, 100, 75, 112, 80, 13440, 8960, 11200, 56},
        GeometryCase{kPixelFormatYCbCr422Planar, 17, 1, 32, 16, 1024, 512, 768, 16},
        GeometryCase{kPixelFormatYCbCr440Planar, 16, 16, 16, 16, 512, 256, 384, 16},
        GeometryCase{kPixelFormatYCbCr444Planar, 20, 5, 32, 16, 1536, 512, 1024, 32},
        GeometryCase{kPixelFormatYCbCr420Planar, 33, 17, 48, 32, 2304, 1536, 1920, 24},
        GeometryCase{kPixelFormatRGB8, 0, 10, 0, 30, 0},
        GeometryCase{kPixelFormatYCbCr420Planar, 10, 0, 16, 0, 0, 0, 0, 8}));

TEST(PixelBuffer, BaseAddressIsAlignedForEveryFormatAndSize)
{
    // The loop counts through the enum's values, so those between the two bounds must all be
    // formats: an invalid one stops the process instead of failing an expectation.
    for (uint32_t format = kPixelFormatGray8; format <= kPixelFormatYCbCr440Planar; ++format) {
        for (size_t width : {1, 2, 3, 5, 17, 31}) {
            PixelBufferPointer buffer(PixelBufferCreate(width, 3, static_cast<PixelFormat>(format)));
            ASSERT_TRUE(buffer);
            EXPECT_EQ(Address(PixelBufferGetBaseAddress(buffer.get())) % 16, 0u) << format << " " << width;
        }
    }
}

TEST(PixelBuffer, UnfilledCreationHasTheSameGeometry)
{
    PixelBufferPointer filled(PixelBufferCreate(33, 17, kPixelFormatYCbCr420Planar));
    // Compares geometry only; the bytes of a buffer made this way are not read, so the test relies
    // on no particular contents.
    PixelBufferPointer unfilled(_PixelBufferCreate(33, 17, kPixelFormatYCbCr420Planar, false));
    ASSERT_TRUE(unfilled);
    EXPECT_EQ(PixelBufferGetBytesPerRow(unfilled.get()), PixelBufferGetBytesPerRow(filled.get()));
    EXPECT_EQ(unfilled->planeRows, filled->planeRows);
    EXPECT_EQ(Address(PixelBufferGetBaseAddress(unfilled.get())) % 16, 0u);
}

struct FormatCase {
    PixelFormat format;
    size_t bitsPerPixel;
    bool planar;
    size_t componentStep; // distance of component 1 from component 0 in packed formats
};

class Format : public testing::TestWithParam<FormatCase> {};

TEST_P(Format, HasItsBitsPerPixelAndComponentAddresses)
{
    const FormatCase& test = GetParam();
    PixelBufferPointer buffer(PixelBufferCreate(4, 4, test.format));
    ASSERT_TRUE(buffer);
    EXPECT_EQ(PixelBufferGetBitsPerPixel(buffer.get()), test.bitsPerPixel);
    EXPECT_EQ(PixelFormatIsPlanar(test.format), test.planar);
    if (!test.planar) {
        const auto* base = static_cast<uint8_t*>(PixelBufferGetBaseAddress(buffer.get()));
        for (size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(static_cast<uint8_t*>(PixelBufferGetBaseAddressOfPlane(buffer.get(), i)),
                base + i * test.componentStep);
            EXPECT_EQ(PixelBufferGetBytesPerRowOfPlane(buffer.get(), i), PixelBufferGetBytesPerRow(buffer.get()));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(AllFormats, Format,
    testing::Values(FormatCase{kPixelFormatGray8, 8, false, 1}, FormatCase{kPixelFormatRGB8, 24, false, 1},
        FormatCase{kPixelFormatRGBA8, 32, false, 1}, FormatCase{kPixelFormatRGB16, 48, false, 2},
        FormatCase{kPixelFormatRGBA16, 64, false, 2}, FormatCase{kPixelFormatRGB32, 96, false, 4},
        FormatCase{kPixelFormatRGBA32, 128, false, 4}, FormatCase{kPixelFormatRGB32Alt, 96, false, 4},
        FormatCase{kPixelFormatRGBA32Alt, 128, false, 4}, FormatCase{kPixelFormatRGB64, 192, false, 8},
        FormatCase{kPixelFormatRGBA64, 256, false, 8}, FormatCase{kPixelFormatYCbCr444Planar, 8, true, 0},
        FormatCase{kPixelFormatYCbCr422Planar, 8, true, 0}, FormatCase{kPixelFormatYCbCr420Planar, 8, true, 0},
        FormatCase{kPixelFormatYCbCr440Planar, 8, true, 0}));

TEST(PixelBuffer, SizeBeyondTheAddressSpaceGivesNoBuffer)
{
    // Here the row size itself overflows, as three bytes per pixel exceed SIZE_MAX. In the next
    // call each row fits and only the product of stride and rows overflows.
    EXPECT_EQ(PixelBufferCreate(SIZE_MAX / 2, 1, kPixelFormatRGB8), nullptr);
    EXPECT_EQ(PixelBufferCreate(SIZE_MAX / 4, SIZE_MAX / 4, kPixelFormatGray8), nullptr);
    // Padding this width to a multiple of 16 would wrap to 0 and pass for an empty image. Below,
    // the 3 rows pad to 16, and 2^62 * 16 = 2^66 wraps to 0 in 64 bits.
    EXPECT_EQ(PixelBufferCreate(SIZE_MAX - 3, 1, kPixelFormatYCbCr420Planar), nullptr);
    EXPECT_EQ(PixelBufferCreate(uint64_t(1) << 62, 3, kPixelFormatYCbCr444Planar), nullptr);
}

TEST(PixelBufferChild, DISABLED_CreatesAnUnallocatableBuffer)
{
    // 2^48 bytes: representable, but no allocator hands it out.
    const PixelBufferPointer buffer(PixelBufferCreate(uint64_t(1) << 24, uint64_t(1) << 24, kPixelFormatGray8));
    // The exit status carries the result to the parent: 0 when creation gave null, 3 when it gave
    // a buffer.
    exit(buffer ? 3 : 0);
}

TEST(PixelBuffer, FailedAllocationGivesNoBuffer)
{
    // AddressSanitizer ends the process on an oversized request unless told to return null, which
    // would hide the buffer code's own handling. Leak detection is off so that a leak report
    // cannot change the exit status.
    const ChildResult child = RunTestInChild(QStringLiteral("PixelBufferChild.DISABLED_CreatesAnUnallocatableBuffer"),
        {QStringLiteral("ASAN_OPTIONS=allocator_may_return_null=1:detect_leaks=0")});
    EXPECT_EQ(child.exitStatus, 0) << child.standardError.toStdString();
    EXPECT_TRUE(child.standardError.contains("[ERROR] ")) << child.standardError.toStdString();
}

TEST(PixelBufferChild, DISABLED_AsksWhetherFormatZeroIsPlanar)
{
    PixelFormatIsPlanar(static_cast<PixelFormat>(0));
}

TEST(PixelBufferChild, DISABLED_CreatesFormatSixteen)
{
    PixelBufferCreate(4, 4, static_cast<PixelFormat>(16));
}

// Neither 0 nor 16 is a pixel format. Both must end the child on a failed condition rather than
// fall back to some layout, so each call needs a process of its own.
TEST(PixelBuffer, InvalidFormatStopsTheProcess)
{
    for (const char* test : {"DISABLED_AsksWhetherFormatZeroIsPlanar", "DISABLED_CreatesFormatSixteen"}) {
        const ChildResult child = RunTestInChild(QStringLiteral("PixelBufferChild.") + test);
        EXPECT_TRUE(child.crashed) << test;
        EXPECT_TRUE(child.standardError.contains("[ERROR] <CONDITION FAILED>")) << child.standardError.toStdString();
    }
}

struct ReleaseRecord {
    const void* baseAddress = nullptr;
    const void* context = nullptr;
    int calls = 0;
};
ReleaseRecord gReleaseRecord;

void RecordRelease(const void* baseAddress, const void* context)
{
    gReleaseRecord.baseAddress = baseAddress;
    gReleaseRecord.context = context;
    ++gReleaseRecord.calls;
}

TEST(PixelBuffer, ReleaseHandsTheDataToTheReleaseCallback)
{
    gReleaseRecord = {};
    PixelBufferPointer buffer(PixelBufferCreate(8, 8, kPixelFormatGray8));
    ASSERT_TRUE(buffer);
    // The recording callback keeps the data, which this owner frees.
    const UniqueHandle<void, FreeMallocBlock> block(buffer->releaseContext);
    // Read before the reset, because the buffer's record is gone afterwards and the callback's
    // arguments have to be compared with something.
    void* const base = buffer->baseAddress;
    buffer->releaseCallback = RecordRelease;
    buffer.reset();
    EXPECT_EQ(gReleaseRecord.calls, 1);
    EXPECT_EQ(gReleaseRecord.baseAddress, base);
    EXPECT_EQ(gReleaseRecord.context, block.get());
}

TEST(PixelBuffer, ReleaseWithoutCallbackOrAttachmentsFreesTheRecordOnly)
{
    PixelBufferPointer buffer(PixelBufferCreate(8, 8, kPixelFormatRGB8));
    ASSERT_TRUE(buffer);
    // With the callback cleared, release leaves the data block alone, so this owner has to free
    // it. It takes the address while the record still exists.
    const UniqueHandle<void, FreeMallocBlock> block(buffer->releaseContext);
    buffer->releaseCallback = nullptr;
    buffer.reset();
    // Releasing null must be accepted and do nothing.
    PixelBufferRelease(nullptr);
}

// --- Attachments.

std::vector<const void*> gReleasedAttachments;

void RecordAttachmentRelease(const void* bytes)
{
    gReleasedAttachments.push_back(bytes);
}

// Stores the bytes in the entry itself. The list has to fit inlineBytes, as nothing checks its
// size; the longest one used here has 8 bytes.
PixelBufferAttachmentData Inline(std::initializer_list<uint8_t> bytes)
{
    PixelBufferAttachmentData data;
    data.length = bytes.size();
    std::copy(bytes.begin(), bytes.end(), data.bytes.inlineBytes);
    return data;
}

// Stores an address with a length that says how to treat it: 12 or 32 for pointed bytes, 0 for an
// object or function that the map does not free itself.
PixelBufferAttachmentData Pointer(size_t length, const void* pointer)
{
    PixelBufferAttachmentData data;
    data.length = length;
    data.bytes.pointer = pointer;
    return data;
}

const void* ReleaseFunction()
{
    return reinterpret_cast<const void*>(&RecordAttachmentRelease);
}

TEST(PixelBufferAttachments, LookUpInlineAndPointedBytes)
{
    static const char kLong[] = "twelve bytes";
    PixelBufferAttachments map;
    map[1] = Inline({1, 2, 3});
    map[2] = Pointer(12, kLong);
    map[3] = Inline({1, 2, 3, 4, 5, 6, 7, 8});

    const void* bytes = nullptr;
    size_t length = 0;
    PixelBufferAttachmentsGetData(&map, 1, &bytes, &length);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(bytes, map[1].bytes.inlineBytes);
    EXPECT_EQ(static_cast<const uint8_t*>(bytes)[2], 3);
    PixelBufferAttachmentsGetData(&map, 2, &bytes, &length);
    EXPECT_EQ(length, 12u);
    EXPECT_EQ(bytes, kLong);
    PixelBufferAttachmentsGetData(&map, 3, &bytes, nullptr);
    EXPECT_EQ(bytes, map[3].bytes.inlineBytes);
    // Both outputs still hold results of earlier lookups, so this shows that a missing key
    // overwrites them with null and 0. The calls around it show that either output may be null.
    PixelBufferAttachmentsGetData(&map, 4, &bytes, &length);
    EXPECT_EQ(bytes, nullptr);
    EXPECT_EQ(length, 0u);
    PixelBufferAttachmentsGetData(&map, 2, nullptr, &length);
    EXPECT_EQ(length, 12u);
}

TEST(PixelBufferAttachments, ReleaseCallsTheReleaseFunctionOfZeroLengthEntries)
{
    gReleasedAttachments.clear();
    static int first = 0;
    static int second = 0;
    static int withoutFunction = 0;
    static int keyZero = 0;
    auto* map = new PixelBufferAttachments;
    (*map)[5] = Pointer(0, &first);
    (*map)[-5] = Pointer(0, ReleaseFunction());
    (*map)[7] = Pointer(0, &second);
    (*map)[-7] = Pointer(0, ReleaseFunction());
    (*map)[9] = Pointer(0, &withoutFunction);
    (*map)[0] = Pointer(0, &keyZero);
    (*map)[1] = Inline({1, 2});
    (*map)[2] = Pointer(32, malloc(32)); // freed with the map
    PixelBufferAttachmentsRelease(map);
    EXPECT_EQ(gReleasedAttachments, (std::vector<const void*>{&first, &second}));
}

TEST(PixelBufferAttachments, BufferReleaseReleasesItsAttachments)
{
    gReleasedAttachments.clear();
    static int payload = 0;
    PixelBufferPointer buffer(PixelBufferCreate(2, 2, kPixelFormatGray8));
    ASSERT_TRUE(buffer);
    // The buffer takes ownership of the map, which is why the test never deletes it.
    buffer->attachments = new PixelBufferAttachments;
    (*buffer->attachments)[3] = Pointer(0, &payload);
    (*buffer->attachments)[-3] = Pointer(0, ReleaseFunction());
    buffer.reset();
    EXPECT_EQ(gReleasedAttachments, (std::vector<const void*>{&payload}));
}

} // namespace
