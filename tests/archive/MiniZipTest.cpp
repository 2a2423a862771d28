/*
 * Runs MiniZip over small ZIP archives built in memory and compares its name lists, extracted
 * bytes, reported sizes and logged error lines with what each archive should give. Fixture
 * functions build an archive, helpers here break chosen header bytes, and the test fixture hands
 * the bytes to a reader either directly or through a temporary file. Tests are mostly tables of
 * cases: a log capture is created before the calls it judges, so each expected error list counts
 * exactly the failures made after it. Where one reader serves several cases or calls, the order
 * matters, because later answers must not depend on earlier failures.
 */
#include "MiniZip.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "ZipFixture.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QTemporaryDir>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <functional>
#include <thread>
#include <vector>

#include <cstdio>

namespace {

// The fields not named here keep the defaults of ZipFixtureEntry. Tests that need a hand-set size,
// checksum or Zip64 field write the initialiser out themselves.
ZipFixtureEntry File(const QByteArray& name, const QByteArray& data = "data", bool deflate = true)
{
    return {.name = name, .data = data, .deflate = deflate};
}

// The name is taken as given, so the caller supplies the trailing slash or backslash that makes
// the entry a directory.
ZipFixtureEntry Directory(const QByteArray& name)
{
    return {.name = name, .data = {}, .deflate = false};
}

// Bytes that deflate hardly shrinks, over several read buffers.
QByteArray Noise(qsizetype size, quint32 seed)
{
    // The buffer starts uninitialised because the loop writes each byte. A fixed seed gives the
    // same bytes on every run, so an archive built from them keeps its size and a failure can be
    // repeated; bounded(256) yields 0 to 255.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (char& byte : bytes) {
        byte = static_cast<char>(generator.bounded(256));
    }
    return bytes;
}

// A file that cannot be opened and an empty file both give an empty array. A test that must tell
// the two apart checks for the file's existence as well.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A stored entry whose local header signature is broken: minizip cannot open it.
QByteArray WithDamagedLocalHeader(QByteArray archive, const QByteArray& name)
{
    // The archive is a copy, so the caller's bytes stay intact. Only the first signature byte
    // changes, and the central directory is left alone: the archive still opens, and the failure
    // shows when a walk reaches this entry. With a negative offset the bytes come back unchanged.
    const qsizetype header = ZipLocalHeaderOffset(archive, name);
    if (header >= 0) {
        archive[header] = 'X';
    }
    return archive;
}

// A deflate stream whose first block has the reserved type: inflate rejects it.
ZipFixtureEntry DamagedDeflate(const QByteArray& name)
{
    // The length 4 is passed because a plain C string would end at the first zero byte, after one
    // byte. In binary 0x07 is 111: the lowest bit marks the last block, and the next two give type
    // 3, which deflate reserves.
    return {.name = name, .data = QByteArray("\x07\x00\x00\x00", 4), .deflate = true, .raw = true, .rawSize = 4096};
}

enum class Source { File, Memory };

// Shared ground for the tests that must hold for both ways of opening an archive. Each test gets a
// fresh object, hence its own temporary folder and archive counter, and runs once per Source
// value.
class MiniZipTest : public ::testing::TestWithParam<Source> {
protected:
    void SetUp() override
    {
        // A failed assertion here keeps the test body from running, but GoogleTest still calls
        // TearDown.
        ASSERT_TRUE(m_folder.isValid());
        m_savedLevel = LogGetLevel();
        // The old level is read before it is replaced, and TearDown puts it back, so tests outside
        // this fixture see the level they would have had without it.
        LogSetLevel(kLogLevel_Debug);
    }
    void TearDown() override { LogSetLevel(m_savedLevel); }

    QString path(const QString& name) const { return m_folder.filePath(name); }

    // A reader over the archive, opened the way the test's parameter says.
    std::shared_ptr<MiniZip> open(const QByteArray& archive)
    {
        // In memory mode nothing is written to the folder. Both branches return a shared pointer
        // that is null on failure, so callers assert on it before using the reader.
        if (GetParam() == Source::Memory) {
            return MiniZip::initWithArchiveData(archive);
        }
        // The counter gives each archive opened in one test its own file name, so a second call
        // does not overwrite the file behind a reader that is still alive.
        const QString file = path(QStringLiteral("archive-%1.zip").arg(m_archives++));
        QFile output(file);
        if (!output.open(QIODevice::WriteOnly) || output.write(archive) != archive.size()) {
            return nullptr;
        }
        // Closing flushes the buffered bytes; without it the reader could open a file that is
        // still short.
        output.close();
        return MiniZip::initWithArchiveAtPath(file);
    }

    std::shared_ptr<MiniZip> open(const QList<ZipFixtureEntry>& entries) { return open(ZipFileBytes(entries)); }

    QTemporaryDir m_folder;
    // Has a value from the start because TearDown reads it even when SetUp stopped before saving
    // the level.
    LogLevel m_savedLevel = kLogLevel_Verbose;
    int m_archives = 0;
};

// The lambda gives the two runs readable suffixes, so a failure names File or Memory instead of an
// index.
INSTANTIATE_TEST_SUITE_P(Sources, MiniZipTest, ::testing::Values(Source::File, Source::Memory),
    [](const ::testing::TestParamInfo<Source>& info) { return info.param == Source::File ? "File" : "Memory"; });

// Each case opens its own reader, checks that invisible entries are listed unless asked otherwise,
// then sets the flag and lists. Order and duplicates count, since whole lists are compared.
TEST_P(MiniZipTest, ListsFileEntriesByNormalisedName)
{
    struct Case {
        const char* what;
        QList<ZipFixtureEntry> entries;
        bool skipInvisible;
        QStringList expected;
    };
    // Used by two cases that differ only in the flag. An entry counts as invisible when a part of
    // its path begins with a dot: .thumbs, .hidden and the lone dot in x/./y.jp2 do, while a.b has
    // its dot inside the name and stays listed.
    const QList<ZipFixtureEntry> invisible = {File("photos/.thumbs/a.jp2"), File(".hidden"), File("a.b/c.jp2"),
        File("x/./y.jp2")};
    // The three rejected names fail UTF-8 in different ways: bytes ff and fe do not occur in it,
    // c0 af is an overlong slash, and ed a0 80 encodes a surrogate. They drop out without failing
    // the list or logging an error. The byte-order mark is a separate literal because the a after
    // it would otherwise be read as one more hex digit of the escape.
    const Case cases[] = {
        {"backslashes read as slashes", {File("2a\\2a4f.jp2"), File("\\top\\b.jp2")}, false,
            {"2a/2a4f.jp2", "/top/b.jp2"}},
        {"directory entries are not listed", {Directory("2a/"), File("2a/2a4f.jp2"), Directory("2a\\b\\")}, false,
            {"2a/2a4f.jp2"}},
        {"duplicates kept in order", {File("b.jp2"), File("a.jp2"), File("b.jp2")}, false, {"b.jp2", "a.jp2", "b.jp2"}},
        {"names that are no UTF-8 are passed over",
            {File("ok.jp2"), File("\xff\xfe.jp2"), File("\xc0\xaf.jp2"), File("\xed\xa0\x80.jp2"),
                File("caf\xc3\xa9.jp2")},
            false, {"ok.jp2", QString::fromUtf8("caf\xc3\xa9.jp2")}},
        {"invisible entries listed by default", invisible, false,
            {"photos/.thumbs/a.jp2", ".hidden", "a.b/c.jp2", "x/./y.jp2"}},
        {"invisible entries skipped on request", invisible, true, {"a.b/c.jp2"}},
        {"only directories", {Directory("a/"), Directory("a/b/")}, false, {}},
        {"a leading byte-order mark stays",
            {File("\xef\xbb\xbf"
                  "a.jp2"),
                File("b\xef\xbb\xbf.jp2")},
            false, {QChar(0xfeff) + QStringLiteral("a.jp2"), QStringLiteral("b\ufeff.jp2")}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture errors;
        const std::shared_ptr<MiniZip> zip = open(c.entries);
        ASSERT_TRUE(zip);
        EXPECT_FALSE(zip->skipInvisibleFiles());
        zip->setSkipInvisibleFiles(c.skipInvisible);
        EXPECT_EQ(zip->skipInvisibleFiles(), c.skipInvisible);
        const std::optional<QStringList> names = zip->retrieveFileList();
        ASSERT_TRUE(names);
        EXPECT_EQ(*names, c.expected);
        // A second walk starts from the first entry again.
        EXPECT_EQ(zip->retrieveFileList(), names);
        EXPECT_TRUE(errors.messages(kLogLevel_Error).isEmpty())
            << errors.messages(kLogLevel_Error).join('\n').toStdString();
    }
}

// A list is whole or absent: with b.jp2 damaged, a.jp2 could still be read, yet no partial list
// comes back. The lookup of b.jp2 fails in all three cases too, either at the damage itself or
// because the walk cannot get as far as b.jp2.
TEST_P(MiniZipTest, DamagedArchivesFailTheWholeList)
{
    struct Case {
        const char* what;
        QByteArray archive;
    };
    const QByteArray two = ZipFileBytes({File("a.jp2", "first", false), File("b.jp2", "second", false)});
    const Case cases[] = {
        // Bytes before the end record, so that minizip finds it and then no first entry.
        {"no entries at all", ZipFileBytes({}, {.leadingGap = 100})},
        {"a later entry cannot be opened", WithDamagedLocalHeader(two, "b.jp2")},
        {"the first entry cannot be opened", WithDamagedLocalHeader(two, "a.jp2")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture errors;
        const std::shared_ptr<MiniZip> zip = open(c.archive);
        ASSERT_TRUE(zip);
        EXPECT_FALSE(zip->retrieveFileList());
        EXPECT_FALSE(zip->extractFile(QStringLiteral("b.jp2"), path(QStringLiteral("out.bin"))));
        // One line from the listing and one from the extraction, both carrying minizip's code for
        // a bad ZIP file.
        EXPECT_EQ(errors.messages(kLogLevel_Error), QStringList(2, QStringLiteral("MiniZip returned error -103")));
    }
}

// Bytes that are no usable archive give a null reader and no error line; reporting that is left to
// the caller.
TEST_P(MiniZipTest, OpeningFailsWithoutMessageForNoZip)
{
    const QByteArray valid = ZipFileBytes({File("a.jp2", "first"), File("b.jp2", "second")});
    ASSERT_FALSE(valid.isEmpty());
    QByteArray pointsPastTheEnd = valid;
    // The end record's offset of the central directory, moved beyond the bytes.
    const qsizetype end = pointsPastTheEnd.lastIndexOf("PK\x05\x06");
    // The directory offset is a four-byte little-endian number at byte 16 of the end record.
    // Setting its two low bytes to ff makes it at least 65535, far beyond an archive of two tiny
    // entries. The record is searched from the back, since it stands at the end.
    pointsPastTheEnd[end + 16] = '\xff';
    pointsPastTheEnd[end + 17] = '\xff';
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // The truncated case drops 30 bytes: the 22 of the end record and the last 8 of the central
    // directory before it.
    const Case cases[] = {
        {"empty", QByteArray()},
        {"text", QByteArray("this is not a ZIP archive\n").repeated(20)},
        {"truncated inside its central directory", valid.left(valid.size() - 30)},
        {"central directory beyond the end", pointsPastTheEnd},
        // This minizip takes an end record at the very start of the file for none found.
        {"only an end record", ZipFileBytes({})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        LogCapture errors;
        EXPECT_FALSE(open(c.bytes));
        EXPECT_TRUE(errors.messages(kLogLevel_Error).isEmpty());
    }
}

TEST(MiniZipOpening, MissingFileOrFolderNamedLikeZipGivesNoReader)
{
    QTemporaryDir folder;
    ASSERT_TRUE(QDir(folder.path()).mkdir(QStringLiteral("photos.zip")));
    EXPECT_FALSE(MiniZip::initWithArchiveAtPath(folder.filePath(QStringLiteral("photos.zip"))));
    EXPECT_FALSE(MiniZip::initWithArchiveAtPath(folder.filePath(QStringLiteral("missing.zip"))));
}

TEST_P(MiniZipTest, ExtractsTheFirstFileEntryOfTheName)
{
    // 12305 bytes, so that a last partial block follows three full blocks of 4096. The same bytes
    // go in stored and deflated, which puts both ways of reading through the same comparison.
    const QByteArray large = Noise(3 * 4096 + 17, 7);
    const QList<ZipFixtureEntry> entries = {
        Directory("2a/"),
        File("2a\\2a4f.jp2", "backslashed"),
        File("stored.jp2", large, false),
        File("deflated.jp2", large, true),
        File("twice.jp2", "first"),
        File("twice.jp2", "second"),
        File("empty.jp2", ""),
        File(".hidden/x.jp2", "invisible"),
        File("\xef\xbb\xbf"
             "bom.jp2",
            "marked"),
    };
    struct Case {
        QString name;
        bool found;
        QByteArray data;
    };
    // Lookups compare the normalised name exactly. The entry written with a backslash is found as
    // 2a/2a4f.jp2 and not by its raw spelling, case matters, a leading byte-order mark is part of
    // the name, and a directory entry is not found with or without its slash.
    const Case cases[] = {
        {"2a/2a4f.jp2", true, "backslashed"},
        {"2a\\2a4f.jp2", false, {}},
        {"stored.jp2", true, large},
        {"deflated.jp2", true, large},
        {"twice.jp2", true, "first"},
        {"empty.jp2", true, ""},
        {".hidden/x.jp2", true, "invisible"},
        {"2a/", false, {}},
        {"2a", false, {}},
        {"Twice.jp2", false, {}},
        {"missing.jp2", false, {}},
        {QChar(0xfeff) + QStringLiteral("bom.jp2"), true, "marked"},
        {"bom.jp2", false, {}},
    };
    const std::shared_ptr<MiniZip> zip = open(entries);
    ASSERT_TRUE(zip);
    // Skipping invisible entries plays no part in extracting one by name.
    zip->setSkipInvisibleFiles(true);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        LogCapture errors;
        const QString destination = path(QStringLiteral("out.bin"));
        // The previous case may have left its output here. Removing it lets the existence check
        // prove that a name not found creates no file.
        QFile::remove(destination);
        EXPECT_EQ(zip->extractFile(c.name, destination), c.found);
        if (c.found) {
            EXPECT_EQ(ReadAll(destination), c.data);
        } else {
            EXPECT_FALSE(QFileInfo::exists(destination));
        }
        // Starts filled, so that a lookup that finds nothing must clear the array: the expected
        // data is then empty.
        QByteArray data = "left over";
        EXPECT_EQ(zip->extractFileData(c.name, data), c.found);
        EXPECT_EQ(data, c.data);
        // An empty entry reports a size of 0, which differs from the missing value given for a
        // name that is not found.
        EXPECT_EQ(zip->uncompressedSizeOfFile(c.name),
            c.found ? std::optional<quint64>(c.data.size()) : std::optional<quint64>());
        EXPECT_TRUE(errors.messages(kLogLevel_Error).isEmpty());
    }
}

// Each failure must log exactly one line, and the words tell the stage: creating the output,
// writing it, or reading the entry. One reader runs through all cases, so whatever a failure
// leaves behind meets the next extraction.
TEST_P(MiniZipTest, ExtractionFailuresAreLogged)
{
    const QByteArray large = Noise(5 * 4096, 3);
    const QList<ZipFixtureEntry> entries = {
        File("small.jp2", "small"),
        File("large.jp2", large, false),
        DamagedDeflate("damaged.jp2"),
        {.name = "wrong-checksum.jp2", .data = "stored", .deflate = false, .raw = true, .rawSize = 6, .rawCrc = 1},
    };
    struct Case {
        QString name;
        QString destination;
        bool extracted;
        QString error;
    };
    // Nothing creates this folder, and the last check of the test confirms that a failed
    // extraction did not create it either.
    const QString missingFolder = path(QStringLiteral("missing/out.bin"));
    const QString out = path(QStringLiteral("out.bin"));
    // /dev/full is a Linux device that opens normally and refuses written data as a full disk
    // does, so the failure comes after the output was created.
    const Case cases[] = {
        {"small.jp2", missingFolder, false, "Failed creating \"small.jp2\" from ZIP archive"},
        // A full disk shows on the first write of a large entry, and only on closing a small one.
        {"small.jp2", "/dev/full", false, "Failed writing \"small.jp2\" from ZIP archive"},
        {"large.jp2", "/dev/full", false, "Failed writing \"large.jp2\" from ZIP archive"},
        {"damaged.jp2", out, false, "Failed reading \"damaged.jp2\" from ZIP archive"},
        // The data came out whole, but its checksum disagrees: it is not the entry's data.
        {"wrong-checksum.jp2", out, false, "Failed reading \"wrong-checksum.jp2\" from ZIP archive"},
    };
    const std::shared_ptr<MiniZip> zip = open(entries);
    ASSERT_TRUE(zip);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString() + " to " + c.destination.toStdString());
        LogCapture errors;
        EXPECT_EQ(zip->extractFile(c.name, c.destination), c.extracted);
        EXPECT_EQ(errors.messages(kLogLevel_Error), c.error.isNull() ? QStringList() : QStringList{c.error});
        // The reader stays usable after any failure.
        EXPECT_TRUE(zip->extractFile(QStringLiteral("small.jp2"), out));
        // The damaged entries are sent to this same file, so the comparison also shows that old
        // content is replaced in full. Were the six bytes of "stored" still there and not cut off,
        // writing "small" over them would read back as "smalld".
        EXPECT_EQ(ReadAll(out), "small");
    }
    EXPECT_FALSE(QFileInfo::exists(missingFolder));
}

// Lookups behave as a walk in archive order. a.jp2 lies before the damage and is extracted without
// a message; c.jp2 lies behind it, and missing.jp2 could only be ruled out by walking past it, so
// both fail with the walk's error and not as simply absent.
TEST_P(MiniZipTest, DamagedEntryBlocksEveryLaterEntry)
{
    const QByteArray archive = WithDamagedLocalHeader(
        ZipFileBytes({File("a.jp2", "first", false), File("b.jp2", "second", false), File("c.jp2", "third", false)}),
        "b.jp2");
    const std::shared_ptr<MiniZip> zip = open(archive);
    ASSERT_TRUE(zip);
    const QString out = path(QStringLiteral("out.bin"));
    LogCapture errors;
    EXPECT_TRUE(zip->extractFile(QStringLiteral("a.jp2"), out));
    EXPECT_EQ(ReadAll(out), "first");
    EXPECT_FALSE(zip->extractFile(QStringLiteral("c.jp2"), out));
    EXPECT_FALSE(zip->extractFile(QStringLiteral("missing.jp2"), out));
    EXPECT_EQ(errors.messages(kLogLevel_Error), QStringList(2, QStringLiteral("MiniZip returned error -103")));
}

// The central header of the first entry stored under name with its signature broken: minizip
// cannot move onto it.
QByteArray WithDamagedCentralHeader(QByteArray archive, const QByteArray& name)
{
    // A central header holds its name length as two little-endian bytes at 28 and the name at 46;
    // for c.jp2 the length bytes are 05 00. The casts to unsigned char keep a byte of 80 or more
    // from turning negative. The search goes on behind each signature, stops at the first match,
    // and returns the archive unchanged when no header has the name.
    for (qsizetype at = archive.indexOf("PK\x01\x02"); at >= 0; at = archive.indexOf("PK\x01\x02", at + 4)) {
        const int length = static_cast<unsigned char>(archive[at + 28])
            | (static_cast<unsigned char>(archive[at + 29]) << 8);
        if (archive.mid(at + 46, length) == name) {
            archive[at] = 'X';
            break;
        }
    }
    return archive;
}

// What a lookup answers: extracted or not, the bytes written, the error lines.
struct LookupAnswer {
    QString name;
    bool extracted;
    QByteArray data;
    QStringList errors;
};

// Every answer a reader gives, by lookup or listing, is what one walk from the first entry
// gives, in whatever order the questions come and however often they are asked.
TEST_P(MiniZipTest, LookupsAnswerAsTheWalkFromTheFirstEntry)
{
    // Serves twice: as the expected line when a walk breaks off, and in ask as the mark that tells
    // a walk that broke off from an entry that was found but could not be read.
    const QStringList failed = {QStringLiteral("MiniZip returned error -103")};
    // The digit in the data tells the copies of a name apart. Had a lookup of a.jp2 landed on the
    // second copy, it would read a2 instead of a1.
    const QByteArray plain = ZipFileBytes({File("a.jp2", "a1", false), File("b.jp2", "b1", false),
        File("a.jp2", "a2", false), File("c.jp2", "c1", false), File("b.jp2", "b2", false)});
    // The first d.jp2 is damaged and the second is intact, so a lookup that fell back to the later
    // copy would wrongly succeed. The directory e.jp2/ stands before the file e.jp2 to show that
    // the two names are kept apart.
    const QByteArray withDuplicateDamaged = ZipFileBytes(
        {File("a.jp2", "a1", false), DamagedDeflate("d.jp2"), File("d.jp2", "d2", false), Directory("e.jp2/"),
            File("e.jp2", "e1", false), File("\xff.jp2", "x", false), File("f.jp2", "f1", true)});
    struct Case {
        const char* what;
        QByteArray archive;
        std::optional<QStringList> list; // none: the list fails with one line
        QList<LookupAnswer> lookups;
    };
    const Case cases[] = {
        {"repeated names give their first entry", plain, QStringList{"a.jp2", "b.jp2", "a.jp2", "c.jp2", "b.jp2"},
            {{"a.jp2", true, "a1", {}}, {"b.jp2", true, "b1", {}}, {"c.jp2", true, "c1", {}},
                {"missing.jp2", false, {}, {}}}},
        {"the first of a repeated name is damaged data", withDuplicateDamaged,
            QStringList{"a.jp2", "d.jp2", "d.jp2", "e.jp2", "f.jp2"},
            {{"d.jp2", false, {}, {"Failed reading \"d.jp2\" from ZIP archive"}}, {"e.jp2", true, "e1", {}},
                {"e.jp2/", false, {}, {}}, {"f.jp2", true, "f1", {}}, {"a.jp2", true, "a1", {}}}},
        {"a damaged local header in the middle", WithDamagedLocalHeader(plain, "b.jp2"), std::nullopt,
            {{"a.jp2", true, "a1", {}}, {"b.jp2", false, {}, failed}, {"c.jp2", false, {}, failed},
                {"missing.jp2", false, {}, failed}}},
        {"a damaged local header first", WithDamagedLocalHeader(plain, "a.jp2"), std::nullopt,
            {{"a.jp2", false, {}, failed}, {"c.jp2", false, {}, failed}, {"missing.jp2", false, {}, failed}}},
        {"a damaged central header after a repeated name", WithDamagedCentralHeader(plain, "c.jp2"), std::nullopt,
            {{"a.jp2", true, "a1", {}}, {"b.jp2", true, "b1", {}}, {"c.jp2", false, {}, failed},
                {"missing.jp2", false, {}, failed}}},
        {"the last entry's local header damaged", WithDamagedLocalHeader(withDuplicateDamaged, "f.jp2"), std::nullopt,
            {{"e.jp2", true, "e1", {}}, {"f.jp2", false, {}, failed}, {"missing.jp2", false, {}, failed}}},
    };
    const QString out = path(QStringLiteral("out.bin"));
    // Puts one question to the reader in three ways: into a file, into memory, and for the size
    // alone. The old output is removed first, so the bytes compared come from this lookup.
    const auto ask = [&](MiniZip& zip, const LookupAnswer& expected) {
        SCOPED_TRACE(expected.name.toStdString());
        QFile::remove(out);
        LogCapture errors;
        EXPECT_EQ(zip.extractFile(expected.name, out), expected.extracted);
        EXPECT_EQ(errors.messages(kLogLevel_Error), expected.errors);
        if (expected.extracted) {
            EXPECT_EQ(ReadAll(out), expected.data);
        }
        // Into memory: the same answer and lines, nothing kept from a failed read; a size wherever
        // the entry was found.
        LogCapture dataErrors;
        QByteArray data;
        EXPECT_EQ(zip.extractFileData(expected.name, data), expected.extracted);
        EXPECT_EQ(dataErrors.messages(kLogLevel_Error), expected.errors);
        EXPECT_EQ(data, expected.extracted ? expected.data : QByteArray());
        // Works out from the expected answer whether the entry was found. The damaged d.jp2 has a
        // reading error, which differs from failed, so it was found and has a size. missing.jp2
        // without errors, and c.jp2 behind a broken header, were not found and have none.
        const bool found = expected.extracted || (!expected.errors.isEmpty() && expected.errors != failed);
        EXPECT_EQ(zip.uncompressedSizeOfFile(expected.name).has_value(), found);
    };
    // Without an expected list the call must return nothing and log the walk's error exactly once;
    // with one, it must log no error.
    const auto list = [&](MiniZip& zip, const std::optional<QStringList>& expected) {
        LogCapture errors;
        EXPECT_EQ(zip.retrieveFileList(), expected);
        EXPECT_EQ(errors.messages(kLogLevel_Error), expected ? QStringList() : failed);
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.archive.isEmpty());
        {
            // Listed first, as an archive does when it opens, then asked twice over, forwards.
            const std::shared_ptr<MiniZip> zip = open(c.archive);
            ASSERT_TRUE(zip);
            list(*zip, c.list);
            // In the second round the reader has already answered each of these questions, so
            // anything it remembers from the first round has to lead to the same answers and the
            // same error lines.
            for (int round = 0; round < 2; ++round) {
                for (const LookupAnswer& lookup : c.lookups) {
                    ask(*zip, lookup);
                }
            }
            list(*zip, c.list);
        }
        {
            // Never listed, asked backwards.
            const std::shared_ptr<MiniZip> zip = open(c.archive);
            ASSERT_TRUE(zip);
            // Here the first question is often the one that needs the longest walk, such as
            // missing.jp2, and it meets a reader that has learned nothing from a listing.
            for (auto lookup = c.lookups.rbegin(); lookup != c.lookups.rend(); ++lookup) {
                ask(*zip, *lookup);
            }
            list(*zip, c.list);
        }
    }
}

// Entries whose path would climb out with .. are passed over without an error, as is the name that
// is no UTF-8, and extraction still succeeds. A leading slash is dropped, so /rooted.jp2 lands as
// rooted.jp2 in the destination.
TEST_P(MiniZipTest, ExtractsEverythingInsideTheFolder)
{
    const QList<ZipFixtureEntry> entries = {
        Directory("2a/"),
        File("2a/2a4f.jp2", "one"),
        File("2b\\deep\\2b10.jp2", "two"),
        Directory("empty/"),
        File("/rooted.jp2", "rooted"),
        File("../escape.jp2", "no"),
        File("..\\escape-backslash.jp2", "no"),
        File("2a/../../escape-nested.jp2", "no"),
        File("2a/..", "no"),
        File(".hidden/x.jp2", "hidden"),
        File("\xff.jp2", "no UTF-8"),
        File("zero.jp2", ""),
    };
    struct Case {
        const char* what;
        bool skipInvisible;
        QStringList files;
    };
    const Case cases[] = {
        {"everything", false, {"2a/2a4f.jp2", "2b/deep/2b10.jp2", "rooted.jp2", ".hidden/x.jp2", "zero.jp2"}},
        {"without invisible entries", true, {"2a/2a4f.jp2", "2b/deep/2b10.jp2", "rooted.jp2", "zero.jp2"}},
    };
    const std::shared_ptr<MiniZip> zip = open(entries);
    ASSERT_TRUE(zip);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The destination sits one level down, so that anything written beside it shows.
        QTemporaryDir outer;
        const QString destination = outer.filePath(QStringLiteral("inside/out"));
        LogCapture errors;
        zip->setSkipInvisibleFiles(c.skipInvisible);
        ASSERT_TRUE(zip->extractToPath(destination));
        EXPECT_TRUE(errors.messages(kLogLevel_Error).isEmpty())
            << errors.messages(kLogLevel_Error).join('\n').toStdString();

        QStringList written;
        QStringList folders;
        // A std::function, because the lambda calls itself through its own name. Hidden entries
        // are asked for explicitly, or .hidden would escape the comparison. Paths are taken
        // relative to the outer folder: an entry ../escape.jp2 that got through would appear as
        // inside/escape.jp2 and break the equality.
        const std::function<void(const QString&)> walk = [&](const QString& folder) {
            for (const QFileInfo& info :
                QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot)) {
                const QString relative = QDir(outer.path()).relativeFilePath(info.filePath());
                if (info.isDir()) {
                    folders.append(relative);
                    walk(info.filePath());
                } else {
                    written.append(relative);
                }
            }
        };
        walk(outer.path());
        QStringList expected;
        for (const QString& file : c.files) {
            expected.append(QStringLiteral("inside/out/") + file);
        }
        // Folder listings and the case's file list follow different orders, so both are sorted
        // before they are compared.
        written.sort();
        expected.sort();
        EXPECT_EQ(written, expected);
        // No file lies in this folder, so it can only come from its own directory entry.
        EXPECT_TRUE(folders.contains(QStringLiteral("inside/out/empty")));
        EXPECT_EQ(ReadAll(destination + QStringLiteral("/2b/deep/2b10.jp2")), "two");
        EXPECT_EQ(ReadAll(destination + QStringLiteral("/rooted.jp2")), "rooted");
    }
}

// The destination already holds two links that lead out of it. Entries that would pass through
// them must leave the outside folder empty, and they must not make the extraction fail: the call
// returns true and kept.jp2 is still written.
TEST_P(MiniZipTest, ExtractionNeverFollowsLinksOutOfTheFolder)
{
    QTemporaryDir outer;
    const QString destination = outer.filePath(QStringLiteral("out"));
    const QString outside = outer.filePath(QStringLiteral("outside"));
    ASSERT_TRUE(QDir().mkpath(destination));
    ASSERT_TRUE(QDir().mkpath(outside));
    ASSERT_TRUE(QFile::link(outside, destination + QStringLiteral("/link")));
    // The link's target does not exist yet. Following the link when opening the output would
    // create target.jp2, which the check of the outside folder would reveal.
    ASSERT_TRUE(QFile::link(outside + QStringLiteral("/target.jp2"), destination + QStringLiteral("/file-link.jp2")));
    const std::shared_ptr<MiniZip> zip = open({
        File("link/through.jp2", "no"),
        Directory("link/made/"),
        File("file-link.jp2", "no"),
        File("kept.jp2", "yes"),
    });
    ASSERT_TRUE(zip);
    EXPECT_TRUE(zip->extractToPath(destination));
    EXPECT_TRUE(QDir(outside).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot).isEmpty());
    EXPECT_EQ(ReadAll(destination + QStringLiteral("/kept.jp2")), "yes");
}

// Each archive has an entry that extracts before the failing one, and three of the four have
// another after it. The names present afterwards show that earlier output is kept and later
// entries are not reached.
TEST_P(MiniZipTest, ExtractionStopsAtTheFirstFailingEntry)
{
    struct Case {
        const char* what;
        QList<ZipFixtureEntry> entries;
        // Puts the obstacle in place before extraction. The cases with damaged archives leave the
        // destination missing, so extraction has to create it.
        std::function<void(const QString&)> prepare;
        QString error; // %1: the destination folder
        QStringList written;
    };
    // The system's error texts come from strerror, so the expectation does not depend on their
    // wording. With damaged data the output file stays behind, which is why damaged.jp2 is among
    // the names expected.
    const Case cases[] = {
        {"directory where a file is",
            {File("before.jp2", "x"), Directory("taken/"), File("after.jp2")},
            [](const QString& folder) {
                QDir().mkpath(folder);
                QFile file(folder + QStringLiteral("/taken"));
                file.open(QIODevice::WriteOnly);
            },
            "Failed creating directory \"taken/\" from ZIP archive: " + QString::fromUtf8(strerror(ENOTDIR)),
            {"before.jp2", "taken"}},
        {"file where a folder is",
            {File("before.jp2", "x"), File("taken", "y"), File("after.jp2")},
            [](const QString& folder) { QDir().mkpath(folder + QStringLiteral("/taken")); },
            "Failed creating file \"%1/taken\" from ZIP archive (" + QString::fromUtf8(strerror(EISDIR)) + ")",
            {"before.jp2", "taken"}},
        {"damaged data",
            {File("before.jp2", "x"), DamagedDeflate("damaged.jp2"), File("after.jp2")},
            [](const QString&) {},
            "Failed reading \"damaged.jp2\" from ZIP archive", {"before.jp2", "damaged.jp2"}},
        {"an entry that cannot be opened",
            {},
            [](const QString&) {},
            "MiniZip returned error -103", {"a.jp2"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir outer;
        const QString destination = outer.filePath(QStringLiteral("out"));
        c.prepare(destination);
        // An empty entry list stands for the archive whose second local header is broken. It needs
        // bytes changed after building, which a list of entries cannot express.
        const std::shared_ptr<MiniZip> zip = c.entries.isEmpty()
            ? open(
                WithDamagedLocalHeader(ZipFileBytes({File("a.jp2", "a", false), File("b.jp2", "b", false)}), "b.jp2"))
            : open(c.entries);
        ASSERT_TRUE(zip);
        LogCapture errors;
        EXPECT_FALSE(zip->extractToPath(destination));
        // The folder name is known only here, so it is filled in late. Lines without the place
        // marker skip arg, because Qt prints a warning when there is nothing to replace.
        EXPECT_EQ(errors.messages(kLogLevel_Error),
            QStringList{c.error.contains(QLatin1String("%1")) ? c.error.arg(destination) : c.error});
        QStringList present = QDir(destination).entryList(QDir::AllEntries | QDir::NoDotAndDotDot);
        present.sort();
        EXPECT_EQ(present, c.written);
    }
}

// The class functions open and extract in one call and offer no flag for invisible entries, so
// .hidden/x.jp2 must come out as well.
TEST(MiniZipClassExtractors, ExtractInvisibleEntriesToo)
{
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("a.zip"));
    const QList<ZipFixtureEntry> entries = {File(".hidden/x.jp2", "hidden"), File("y.jp2", "seen")};
    ASSERT_TRUE(WriteZipFile(archive, entries));
    struct Case {
        const char* what;
        std::function<bool(const QString&)> extract;
        bool extracted;
    };
    const Case cases[] = {
        {"by path", [&](const QString& to) { return MiniZip::extractZipArchiveAtPath(archive, to); }, true},
        {"from bytes", [&](const QString& to) { return MiniZip::extractZipArchiveData(ReadAll(archive), to); }, true},
        {"missing archive",
            [&](const QString& to) { return MiniZip::extractZipArchiveAtPath(folder.filePath("missing.zip"), to); },
            false},
        {"bytes that are no archive", [&](const QString& to) { return MiniZip::extractZipArchiveData("nothing", to); },
            false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir destination;
        EXPECT_EQ(c.extract(destination.path()), c.extracted);
        // After a failed call the file does not exist and ReadAll gives an empty array, so one
        // comparison covers both outcomes.
        EXPECT_EQ(ReadAll(destination.filePath(QStringLiteral(".hidden/x.jp2"))), c.extracted ? "hidden" : "");
        EXPECT_EQ(ReadAll(destination.filePath(QStringLiteral("y.jp2"))), c.extracted ? "seen" : "");
    }
}

// The plain end record counts entries in 16 bits, and its highest value, 65535, is also the mark
// for a count held in the Zip64 record. The cases sit on that value and beyond it, with and
// without Zip64 records, and the reader must list all entries each time.
TEST_P(MiniZipTest, ListsAndExtractsBeyond65535Entries)
{
    struct Case {
        const char* what;
        int count;
        bool overflowedCount;
    };
    const Case cases[] = {
        {"Zip64 end records", 70000, false},
        {"exactly 65535, Zip64 end records", 65535, false},
        {"exactly 65535, plain count", 65535, true},
        {"count left at 0xffff", 70000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QList<ZipFixtureEntry> entries;
        entries.reserve(c.count);
        for (int i = 0; i < c.count; ++i) {
            // The content is seven times the number in the name, so bytes taken from a
            // neighbouring entry show. The last of 70000 entries is 69999.jp2 and holds 489993.
            entries.append(
                {.name = QByteArray::number(i) + ".jp2", .data = QByteArray::number(i * 7), .deflate = false});
        }
        LogCapture errors;
        const std::shared_ptr<MiniZip> zip = open(ZipFileBytes(entries, {.overflowedCount = c.overflowedCount}));
        ASSERT_TRUE(zip);
        const std::optional<QStringList> names = zip->retrieveFileList();
        ASSERT_TRUE(names);
        // Asserted before first and last are called, since both need a list that is not empty.
        ASSERT_EQ(names->size(), c.count);
        EXPECT_EQ(names->first(), "0.jp2");
        EXPECT_EQ(names->last(), QString::number(c.count - 1) + ".jp2");
        const QString out = path(QStringLiteral("out.bin"));
        ASSERT_TRUE(zip->extractFile(names->last(), out));
        EXPECT_EQ(ReadAll(out), QByteArray::number((c.count - 1) * 7));
        EXPECT_TRUE(errors.messages(kLogLevel_Error).isEmpty())
            << errors.messages(kLogLevel_Error).join('\n').toStdString();
    }
}

TEST_P(MiniZipTest, EntriesWithSizesInZip64FieldsExtractWhole)
{
    const QByteArray noise = Noise(2 * 4096 + 9, 5);
    // Covers stored, deflated and empty entries, and ends with a short one, so that a wrongly read
    // field in an earlier header would also disturb the entries behind it.
    const QList<ZipFixtureEntry> entries = {
        File("stored.jp2", noise, false),
        File("deflated.jp2", noise + noise, true),
        File("empty.jp2", "", false),
        File("last.jp2", "short", false),
    };
    LogCapture errors;
    const std::shared_ptr<MiniZip> zip = open(WithZip64Sizes(ZipFileBytes(entries)));
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->retrieveFileList(), QStringList({"stored.jp2", "deflated.jp2", "empty.jp2", "last.jp2"}));
    const QString out = path(QStringLiteral("out.bin"));
    for (const ZipFixtureEntry& entry : entries) {
        SCOPED_TRACE(entry.name.toStdString());
        ASSERT_TRUE(zip->extractFile(QString::fromLatin1(entry.name), out));
        EXPECT_EQ(ReadAll(out), entry.data);
    }
    EXPECT_TRUE(errors.messages(kLogLevel_Error).isEmpty())
        << errors.messages(kLogLevel_Error).join('\n').toStdString();
}

// A size marked as held in a Zip64 field while the header has no extra field at all: the
// marker is read as it stands.
TEST_P(MiniZipTest, SizeMarkerWithoutExtraFieldIsHarmless)
{
    QByteArray archive = ZipFileBytes({File("a.jp2", "abc", false), File("b.jp2", "defg", false)});
    // The first central header belongs to a.jp2, the first entry. Its uncompressed size is at byte
    // 24 and the length of its extra field at byte 30; in the local header the size is at byte 22.
    const qsizetype central = archive.indexOf("PK\x01\x02");
    ASSERT_GE(central, 0);
    ASSERT_EQ(archive.mid(central + 30, 2), QByteArray(2, '\0')); // no extra field
    // The local header says the same, or minizip would refuse the entry for the mismatch.
    archive.replace(central + 24, 4, QByteArray(4, '\xff'));
    // Four bytes replace four, so the offsets recorded in the archive still hold.
    archive.replace(ZipLocalHeaderOffset(archive, "a.jp2") + 22, 4, QByteArray(4, '\xff'));
    LogCapture errors;
    const std::shared_ptr<MiniZip> zip = open(archive);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->retrieveFileList(), QStringList({"a.jp2", "b.jp2"}));
    // Without a Zip64 field the marker is the size it states, which three bytes cannot give.
    const QString out = path(QStringLiteral("out.bin"));
    EXPECT_EQ(zip->uncompressedSizeOfFile(QStringLiteral("a.jp2")), std::optional<quint64>(0xffffffff));
    EXPECT_FALSE(zip->extractFile(QStringLiteral("a.jp2"), out));
    EXPECT_EQ(errors.messages(kLogLevel_Error), QStringList{"Failed reading \"a.jp2\" from ZIP archive"});
    // The oversized claim of a.jp2 must not spill over to the entry after it.
    ASSERT_TRUE(zip->extractFile(QStringLiteral("b.jp2"), out));
    EXPECT_EQ(ReadAll(out), QByteArray("defg"));
}

TEST(MiniZipLarge, ArchiveBeyondFourGigabytesListsAndExtracts)
{
    // Every header and offset lies past 4 GiB; the gap before them is a hole in a sparse file.
    QTemporaryDir folder;
    const QString archive = folder.filePath(QStringLiteral("large.zip"));
    // The content itself is small; only the gap before it is large, so reading stays quick.
    const QByteArray noise = Noise(3 * 4096 + 5, 11);
    const QList<ZipFixtureEntry> entries = {
        {.name = "4f/", .data = {}, .deflate = false},
        {.name = "4f/4f00.jp2", .data = noise, .deflate = false},
        {.name = "4f/4f01.jp2", .data = noise + "deflated", .deflate = true},
        {.name = "4f/4f02.jp2", .data = "with Zip64 sizes", .deflate = false, .zip64 = true},
        {.name = "4f/4f03.jp2", .data = "", .deflate = false},
    };
    // The cast comes before the shift because 5 times 2 to the power 30 is 5368709120, too large
    // for a 32-bit int and above the 4294967295 that a 32-bit ZIP offset can hold.
    ASSERT_TRUE(WriteZipFile(archive, entries, {.leadingGap = (qint64(5) << 30)}));
    ASSERT_GT(QFileInfo(archive).size(), qint64(5) << 30);

    LogCapture errors;
    const std::shared_ptr<MiniZip> zip = MiniZip::initWithArchiveAtPath(archive);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->retrieveFileList(), QStringList({"4f/4f00.jp2", "4f/4f01.jp2", "4f/4f02.jp2", "4f/4f03.jp2"}));
    const QString out = folder.filePath(QStringLiteral("out.bin"));
    // From the last back to the first, so that each scan starts over past 4 GiB.
    for (qsizetype i = entries.size() - 1; i >= 1; --i) {
        SCOPED_TRACE(entries[i].name.toStdString());
        ASSERT_TRUE(zip->extractFile(QString::fromUtf8(entries[i].name), out));
        EXPECT_EQ(ReadAll(out), entries[i].data);
    }
    const QString destination = folder.filePath(QStringLiteral("all"));
    ASSERT_TRUE(zip->extractToPath(destination));
    EXPECT_EQ(ReadAll(destination + QStringLiteral("/4f/4f01.jp2")), entries[2].data);
    EXPECT_TRUE(errors.messages(kLogLevel_Error).isEmpty())
        << errors.messages(kLogLevel_Error).join('\n').toStdString();
}

// Writes the lowest byte first: 10001 is 0x2711, so with a count of 4 the bytes become 11 27 00
// 00. The array is not enlarged, so the range must lie inside it, and count may be at most 8, the
// width of the value.
void PutLittleEndianAt(QByteArray& bytes, qsizetype at, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        bytes[at + i] = static_cast<char>((value >> (8 * i)) & 0xff);
    }
}

// An archive of WithZip64Sizes whose Zip64 field for name claims these sizes.
QByteArray WithZip64Claim(QByteArray archive, const QByteArray& name, uint64_t size, uint64_t compressed)
{
    // An unknown name gives an empty array, which the tests assert against, so a mistyped name
    // cannot pass for a damaged archive.
    const qsizetype central = ZipCentralHeaderOffset(archive, name);
    if (central < 0) {
        return {};
    }
    // The field begins with two bytes of id and two of length, then holds the uncompressed and the
    // compressed size in eight bytes each, hence 4 and 12. For a.jp2 it starts 51 bytes into the
    // header. Only the central header is changed, and its first extra field must be the Zip64 one.
    const qsizetype field = central + 46 + name.size(); // its first extra field: id, length, sizes
    PutLittleEndianAt(archive, field + 4, size, 8);
    PutLittleEndianAt(archive, field + 12, compressed, 8);
    return archive;
}

// Both headers of name state size as its uncompressed size.
QByteArray WithStatedSize(QByteArray archive, const QByteArray& name, uint32_t size)
{
    // Both headers are located before either is changed, so a missing one leaves no half-altered
    // archive. They must agree, or minizip would refuse the entry before its data is read.
    const qsizetype central = ZipCentralHeaderOffset(archive, name);
    const qsizetype local = ZipLocalHeaderOffset(archive, name);
    if (central < 0 || local < 0) {
        return {};
    }
    PutLittleEndianAt(archive, central + 24, size, 4);
    PutLittleEndianAt(archive, local + 22, size, 4);
    return archive;
}

// An entry that cannot yield the size it states fails before anything is written or allocated
// for the claim; what it does yield is no photo.
TEST_P(MiniZipTest, EntriesThatYieldLessThanTheyStateFail)
{
    const QByteArray noise = Noise(10000, 13);
    const QByteArray stored = WithZip64Sizes(ZipFileBytes({File("a.jp2", noise, false), File("ok.jp2", "fine")}));
    const QByteArray deflated = ZipFileBytes({File("a.jp2", noise, true), File("ok.jp2", "fine")});
    struct Case {
        const char* what;
        QByteArray archive;
        quint64 stated;
    };
    // The claims run from one byte too many, 10001 for 10000, up to a terabyte. The small one
    // catches a reader that tolerates a short end; the large ones catch a reader that reserves or
    // fills space on the strength of the header.
    const Case cases[] = {
        {"stored, its Zip64 field claiming 16 MiB", WithZip64Claim(stored, "a.jp2", 16 << 20, 16 << 20), 16 << 20},
        {"stored, its Zip64 field claiming 16 MiB of 10000 bytes", WithZip64Claim(stored, "a.jp2", 16 << 20, 10000),
            16 << 20},
        {"stored, both headers stating more",
            WithStatedSize(ZipFileBytes({File("a.jp2", noise, false), File("ok.jp2", "fine")}), "a.jp2", 10001), 10001},
        {"deflated, both headers stating twice its size", WithStatedSize(deflated, "a.jp2", 20000), 20000},
        {"deflated, its Zip64 field claiming more", WithZip64Claim(WithZip64Sizes(deflated), "a.jp2", 10001, 10021),
            10001},
        {"stored, its Zip64 field claiming a terabyte", WithZip64Claim(stored, "a.jp2", 1ULL << 40, 1ULL << 40),
            1ULL << 40},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.archive.isEmpty());
        const std::shared_ptr<MiniZip> zip = open(c.archive);
        ASSERT_TRUE(zip);
        // The size query repeats what the headers state and does not test it against the data;
        // only extraction finds the shortfall.
        EXPECT_EQ(zip->uncompressedSizeOfFile(QStringLiteral("a.jp2")), std::optional<quint64>(c.stated));
        LogCapture errors;
        const QString out = path(QStringLiteral("out.bin"));
        QFile::remove(out);
        // Asserted, so that a reader that pads the entry to its claim stops at the first case.
        ASSERT_FALSE(zip->extractFile(QStringLiteral("a.jp2"), out));
        // A failed extraction may leave a file, but no longer than the real data. QFileInfo gives
        // 0 for a file that does not exist, so that outcome passes too.
        EXPECT_LE(QFileInfo(out).size(), noise.size());
        QByteArray data;
        ASSERT_FALSE(zip->extractFileData(QStringLiteral("a.jp2"), data));
        EXPECT_TRUE(data.isEmpty());
        EXPECT_EQ(errors.messages(kLogLevel_Error),
            QStringList(2, QStringLiteral("Failed reading \"a.jp2\" from ZIP archive")));
        // Uses the array of the failed read again, and shows that the next entry can still be
        // reached and read.
        EXPECT_TRUE(zip->extractFileData(QStringLiteral("ok.jp2"), data));
        EXPECT_EQ(data, "fine");
    }
}

// Data that came out whole but with another checksum than its entry's is not the entry.
TEST_P(MiniZipTest, ChecksumMismatchFailsTheEntry)
{
    const QByteArray noise = Noise(3 * 4096 + 5, 17);
    // The order matters for the whole-archive extraction below. zero.jp2 is wrong in every case,
    // so the two noise entries stand before it: a flipped bit in either stops the extraction
    // there, and zero.jp2 is reached only when both are intact. Its checksum of 0 must count as a
    // mismatch, not as no checksum given.
    const QByteArray base = ZipFileBytes({File("stored.jp2", noise, false), File("deflated.jp2", noise, true),
        {.name = "zero.jp2", .data = "intact", .deflate = false, .raw = true, .rawSize = 6, .rawCrc = 0},
        File("empty.jp2", "", false)});
    struct Case {
        const char* what;
        QByteArray archive;
        QByteArray name;
    };
    // In the last two cases the bit is flipped after the Zip64 fields are added, so the damage is
    // made in the final layout.
    const Case cases[] = {
        {"a bit flipped in stored data", WithFlippedDataBit(base, "stored.jp2"), "stored.jp2"},
        {"a bit flipped in deflated data", WithFlippedDataBit(base, "deflated.jp2"), "deflated.jp2"},
        {"intact data, a checksum of 0", base, "zero.jp2"},
        {"a bit flipped, sizes in Zip64 fields", WithFlippedDataBit(WithZip64Sizes(base), "stored.jp2"), "stored.jp2"},
        {"a bit flipped in deflated data, sizes in Zip64 fields",
            WithFlippedDataBit(WithZip64Sizes(base), "deflated.jp2"), "deflated.jp2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_FALSE(c.archive.isEmpty());
        const std::shared_ptr<MiniZip> zip = open(c.archive);
        ASSERT_TRUE(zip);
        const QString name = QString::fromLatin1(c.name);
        const QString line = QStringLiteral("Failed reading \"%1\" from ZIP archive").arg(name);
        LogCapture errors;
        EXPECT_FALSE(zip->extractFile(name, path(QStringLiteral("out.bin"))));
        QByteArray data;
        EXPECT_FALSE(zip->extractFileData(name, data));
        EXPECT_TRUE(data.isEmpty());
        QTemporaryDir all;
        EXPECT_FALSE(zip->extractToPath(all.path()));
        // One line each from extraction to a file, to memory and to a folder; the last stops at
        // the damaged entry and so adds no line for a later one.
        EXPECT_EQ(errors.messages(kLogLevel_Error), QStringList(3, line));
        // An empty entry's checksum is 0.
        EXPECT_TRUE(zip->extractFileData(QStringLiteral("empty.jp2"), data));
    }
}

// A central entry whose offset leads to another entry's local header (with data descriptors,
// so that minizip compares no sizes, and of the same method) must not give that entry's bytes.
TEST_P(MiniZipTest, CentralEntryLeadingToAnotherEntryFails)
{
    // Both texts are 10 bytes long, so a comparison of lengths cannot tell the entries apart.
    const QByteArray archive = WithEntryLeadingTo(
        WithZip64Sizes(ZipFileBytes({File("a.jp2", "bytes of a"), File("b.jp2", "bytes of b")})), "b.jp2", "a.jp2");
    ASSERT_FALSE(archive.isEmpty());
    const std::shared_ptr<MiniZip> zip = open(archive);
    ASSERT_TRUE(zip);
    // Listing still succeeds, because b.jp2 keeps its name in the central directory and the offset
    // leads to a header that can be opened.
    EXPECT_EQ(zip->retrieveFileList(), QStringList({"a.jp2", "b.jp2"}));
    LogCapture errors;
    const QString out = path(QStringLiteral("out.bin"));
    EXPECT_FALSE(zip->extractFile(QStringLiteral("b.jp2"), out));
    QByteArray data;
    EXPECT_FALSE(zip->extractFileData(QStringLiteral("b.jp2"), data));
    QTemporaryDir all;
    EXPECT_FALSE(zip->extractToPath(all.path()));
    EXPECT_EQ(errors.messages(kLogLevel_Error),
        QStringList(3, QStringLiteral("Failed reading \"b.jp2\" from ZIP archive")));
    // The mismatch is noticed before any output is created, so not even an empty b.jp2 remains.
    EXPECT_FALSE(QFileInfo::exists(all.filePath(QStringLiteral("b.jp2"))));
    EXPECT_TRUE(zip->extractFileData(QStringLiteral("a.jp2"), data));
    EXPECT_EQ(data, "bytes of a");
}

// Without its password an encrypted entry's bytes are no photo.
TEST_P(MiniZipTest, EncryptedEntriesAreRefused)
{
    // Bit 0 of an entry's flags marks it as encrypted. Only the flag is set and the data stays
    // plain, so the reader must refuse on the flag alone, for stored and deflated entries alike.
    const QByteArray archive = WithFlags(
        WithFlags(ZipFileBytes({File("stored.jp2", "secret", false), File("deflated.jp2", Noise(5000, 19)),
                      File("plain.jp2", "open")}),
            "stored.jp2", 1),
        "deflated.jp2", 1);
    ASSERT_FALSE(archive.isEmpty());
    const std::shared_ptr<MiniZip> zip = open(archive);
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->retrieveFileList(), QStringList({"stored.jp2", "deflated.jp2", "plain.jp2"}));
    for (const char* name : {"stored.jp2", "deflated.jp2"}) {
        SCOPED_TRACE(name);
        LogCapture errors;
        EXPECT_FALSE(zip->extractFile(QLatin1String(name), path(QStringLiteral("out.bin"))));
        QByteArray data;
        EXPECT_FALSE(zip->extractFileData(QLatin1String(name), data));
        EXPECT_EQ(errors.messages(kLogLevel_Error),
            QStringList(2,
                QStringLiteral("Failed reading encrypted \"%1\" from ZIP archive").arg(QLatin1String(name))));
    }
    QByteArray data;
    EXPECT_TRUE(zip->extractFileData(QStringLiteral("plain.jp2"), data));
    EXPECT_EQ(data, "open");
}

// One reader, several threads extracting from it at once: each gets its entry's bytes.
TEST_P(MiniZipTest, OneReaderServesSeveralThreadsAtOnce)
{
    QList<ZipFixtureEntry> entries;
    for (int i = 0; i < 24; ++i) {
        // Sizes run from 5000 to 11900 bytes, each with its own seed, and the two methods
        // alternate, so bytes mixed up between threads cannot match the entry asked for.
        entries.append(File("e" + QByteArray::number(i) + ".jp2", Noise(5000 + i * 300, i), i % 2 == 0));
    }
    const std::shared_ptr<MiniZip> zip = open(entries);
    ASSERT_TRUE(zip);
    // Threads only count their failures here, and the one assertion runs after they have all been
    // joined.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; ++t) {
        // The thread number is captured by value, because the loop changes it while threads run.
        // The rest is captured by reference, which requires the joins below to come before these
        // locals go out of scope.
        threads.emplace_back([&, t] {
            for (int round = 0; round < 4; ++round) {
                for (qsizetype i = 0; i < entries.size(); ++i) {
                    // Each thread starts elsewhere: 0, 5, 10, 15, 20 and, as 25 modulo 24, 1. At
                    // any moment they tend to want different entries of the one reader, over 576
                    // extractions in all.
                    const ZipFixtureEntry& entry = entries[(i + t * 5) % entries.size()];
                    QByteArray data;
                    if (!zip->extractFileData(QString::fromLatin1(entry.name), data) || data != entry.data) {
                        ++wrong;
                    }
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(wrong.load(), 0);
}

int OpenFileCount()
{
    // Linux lists a process's open descriptors in this folder. System is included so that
    // descriptors for pipes and sockets, whose links lead to no ordinary file, are counted too.
    // Reading the folder needs a descriptor of its own, which affects both counts alike.
    return static_cast<int>(
        QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// A reader holds its file open only while it works on it, however many readers there are.
TEST(MiniZipOpenFiles, ReadersHoldNoFileBetweenOperations)
{
    QTemporaryDir folder;
    std::vector<std::shared_ptr<MiniZip>> readers;
    const int before = OpenFileCount();
    for (int i = 0; i < 40; ++i) {
        const QString zipPath = folder.filePath(QStringLiteral("%1.zip").arg(i));
        ASSERT_TRUE(WriteZipFile(zipPath, {File("a.jp2", QByteArray::number(i))}));
        std::shared_ptr<MiniZip> zip = MiniZip::initWithArchiveAtPath(zipPath);
        ASSERT_TRUE(zip);
        EXPECT_EQ(zip->retrieveFileList(), QStringList{"a.jp2"});
        QByteArray data;
        EXPECT_TRUE(zip->extractFileData(QStringLiteral("a.jp2"), data));
        // Keeping the readers alive is the point: if they were destroyed here, files they held
        // open would be closed and the final count would prove nothing.
        readers.push_back(std::move(zip));
    }
    EXPECT_EQ(OpenFileCount(), before);
}

// A ZIP file rewritten or replaced while its reader lives is read as it is now, not through the
// index of what it was.
TEST(MiniZipChangedFile, IsWalkedAnewWhenItChanged)
{
    const ZipFixtureEntry a = File("a.jp2", "bytes of a, stored", false);
    const ZipFixtureEntry b = File("b.jp2", "bytes of b, deflated", true);
    const ZipFixtureEntry c = File("c.jp2", "bytes of c");
    // Adding Zip64 sizes to both orders of the same two entries keeps the length equal, so the
    // rewritten file cannot be recognised by its size.
    const QByteArray before = WithZip64Sizes(ZipFileBytes({a, b}));
    struct Case {
        const char* what;
        QByteArray after;
        bool inPlace; // else a new file renamed over it
        QStringList list;
    };
    const Case cases[] = {
        {"rewritten in place, the same length, entries reordered", WithZip64Sizes(ZipFileBytes({b, a})), true,
            {"b.jp2", "a.jp2"}},
        {"replaced by a file with an entry more", ZipFileBytes({c, a, b}), false, {"c.jp2", "a.jp2", "b.jp2"}},
    };
    // Inside the loop c is the case and hides the entry c above; the entries read back below are a
    // and b.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        const QString zipPath = folder.filePath(QStringLiteral("photos.zip"));
        {
            // The block ends the file's life, so its bytes are on disk before the reader opens it.
            QFile file(zipPath);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(before) == before.size());
            // Long before, so that the rewrite's time differs however fast it follows.
            ASSERT_TRUE(file.setFileTime(QDateTime::fromSecsSinceEpoch(1500000000), QFileDevice::FileModificationTime));
        }
        const std::shared_ptr<MiniZip> zip = MiniZip::initWithArchiveAtPath(zipPath);
        ASSERT_TRUE(zip);
        // Makes the reader walk the old content first, so that there is something outdated to hold
        // on to.
        EXPECT_EQ(zip->retrieveFileList(), QStringList({"a.jp2", "b.jp2"}));
        if (c.inPlace) {
            ASSERT_EQ(c.after.size(), before.size());
            QFile file(zipPath);
            // ReadWrite does not cut the file, so the new bytes go over the old ones in the same
            // file; equal lengths mean that nothing old is left behind.
            ASSERT_TRUE(file.open(QIODevice::ReadWrite) && file.write(c.after) == c.after.size());
        } else {
            const QString next = folder.filePath(QStringLiteral("next.zip"));
            QFile file(next);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly) && file.write(c.after) == c.after.size());
            file.close();
            // The C function is used because QFile::rename refuses to replace an existing file.
            // The path then leads to a different file, while in the other case it is the same file
            // with new content.
            ASSERT_EQ(rename(QFile::encodeName(next).constData(), QFile::encodeName(zipPath).constData()), 0);
        }
        LogCapture errors;
        // Extraction comes before listing, so the lookup itself has to notice the change. With the
        // old offsets, a.jp2 would be looked for where b.jp2 now begins.
        for (const ZipFixtureEntry& entry : {a, b}) {
            QByteArray data;
            EXPECT_TRUE(zip->extractFileData(QString::fromLatin1(entry.name), data));
            EXPECT_EQ(data, entry.data);
        }
        EXPECT_EQ(zip->retrieveFileList(), c.list);
        EXPECT_TRUE(errors.messages(kLogLevel_Error).isEmpty())
            << errors.messages(kLogLevel_Error).join('\n').toStdString();
    }
}


} // namespace
