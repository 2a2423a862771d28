#include "CorvaneArchive.h"

#include "AbsoluteTime.h"
#include "ArchiveFixture.h"
#include "CorvanePhoto.h"
#include "CorvaneUser.h"
#include "DatabaseConnection.h"
#include "HexString.h"
#include "Logging.h"
#include "MiniZip.h"

#include "LogCapture.h"
#include "TestSupport.h"
#include "UniqueHandle.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <dirent.h>

#include <functional>

namespace {

// This and the next two pair a level with a message, so that whole lines can be compared with the
// captured ones.
LogLine Info(const QString& message)
{
    return {kLogLevel_Info, message};
}
LogLine Warning(const QString& message)
{
    return {kLogLevel_Warning, message};
}
LogLine Error(const QString& message)
{
    return {kLogLevel_Error, message};
}

// A photo with its JP2 entry in the default ZIP file: pid "P<n>", a backing of 20 bytes whose
// first 16 (the primary identifier) differ from photo to photo.
ArchiveFixturePhoto Photo(int n)
{
    ArchiveFixturePhoto photo;
    photo.pid = QByteArray("P") + QByteArray::number(n);
    // The differing letter comes first so that it falls within the 16 bytes: photo 1 has
    // "b-backing-identity" and the identifier "b-backing-identi".
    photo.backing = char('a' + n) + QByteArray("-backing-identity");
    photo.jp2 = QByteArray("jp2 of ") + QByteArray::number(n);
    return photo;
}

// Keeps order and repeats, so a photo listed twice shows up twice.
QStringList PidsOf(const QList<std::shared_ptr<CorvanePhoto>>& photos)
{
    QStringList pids;
    for (const std::shared_ptr<CorvanePhoto>& photo : photos) {
        pids.append(QString::fromLatin1(photo->pid()));
    }
    return pids;
}

// A file that can't be opened gives the same empty array as an empty file.
QByteArray ReadAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Gives each test a folder of its own. The threshold is set to INFO, so the captured lines don't
// depend on what an earlier test left, and it is put back afterwards.
class CorvaneArchiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_savedLevel = LogGetLevel();
        LogSetLevel(kLogLevel_Info);
    }
    void TearDown() override { LogSetLevel(m_savedLevel); }

    QString write(const ArchiveFixture& archive)
    {
        const QString path = WriteArchive(m_folder.path(), archive);
        // EXPECT, because ASSERT can't be used in a function that returns a value. After a failed
        // write the test goes on with a null path.
        EXPECT_FALSE(path.isNull());
        return path;
    }

    QTemporaryDir m_folder;
    LogLevel m_savedLevel = kLogLevel_Verbose;
};

TEST_F(CorvaneArchiveTest, ListsTheVisiblePhotosWhoseEntriesExist)
{
    struct Case {
        const char* what;
        // Changes a default fixture, so each case states only what is different about it.
        std::function<void(ArchiveFixture&)> build;
        QStringList pids;
        LogLine count;
    };
    const auto photos = [](int count) {
        QList<ArchiveFixturePhoto> list;
        for (int n = 0; n < count; ++n) {
            list.append(Photo(n));
        }
        return list;
    };
    const Case cases[] = {
        {"every entry found", [&](ArchiveFixture& a) { a.photos = photos(3); }, {"P0", "P1", "P2"},
            Info("3 photos loaded from database file")},
        {"no photos", [](ArchiveFixture&) {}, {}, Info("0 photos loaded from database file")},
        {"three of ten entries missing",
            [&](ArchiveFixture& a) {
                // The query gives ten rows, but 2, 5 and 9 have no entry in a ZIP file, so seven
                // photos remain. The warning takes the place of the line with the number loaded.
                a.photos = photos(10);
                for (int n : {2, 5, 9}) {
                    a.photos[n].jp2.reset();
                }
            },
            {"P0", "P1", "P3", "P4", "P6", "P7", "P8"},
            Warning("3 photos are in database file but missing from ZIP files")},
        {"only visibility zero or more",
            [&](ArchiveFixture& a) {
                // Photo 0 is below zero, and photo 1 has NULL, which no SQL comparison finds true.
                // Photo 2 with 5 and photo 3 with the default remain.
                a.photos = photos(4);
                a.photos[0].visibility = -1;
                a.photos[1].visibility = QVariant();
                a.photos[2].visibility = 5;
            },
            {"P2", "P3"}, Info("2 photos loaded from database file")},
        {"photos without instance or source are no rows",
            [&](ArchiveFixture& a) {
                // Photo 0 has no instance, photo 1 one with a foreign identifier, photo 2 one
                // whose source doesn't exist. All three drop out in the query and not in the
                // lookup of entries, so no warning about missing photos is expected.
                a.photos = photos(4);
                a.photos[0].instances.clear();
                a.photos[1].instances[0].bid = QByteArray("another-bid");
                a.photos[2].instances[0].sourceUuid = QByteArray("no-such-source");
            },
            {"P3"}, Info("1 photos loaded from database file")},
        {"an instance matched twice lists the photo twice",
            [&](ArchiveFixture& a) {
                // The second default instance matches photo 0 again, so the join gives 2 + 1 = 3
                // rows, and the repeat is kept.
                a.photos = photos(2);
                a.photos[0].instances.append(ArchiveFixtureInstance{});
            },
            {"P0", "P0", "P1"}, Info("3 photos loaded from database file")},
        // SUBSTR of a NULL or empty blob is NULL: such a photo has no instance and is no row.
        {"a NULL or empty backing matches no instance",
            [&](ArchiveFixture& a) {
                a.photos = photos(3);
                a.photos[1].jp2.reset();
                a.photos[1].backing = QVariant();
                a.photos[2].jp2.reset();
                a.photos[2].backing = QByteArray("");
                // Even an empty identifier on the instance finds no match, because NULL equals
                // nothing in SQL.
                a.photos[2].instances[0].bid = QByteArray("");
            },
            {"P0"}, Info("1 photos loaded from database file")},
        {"a backing shorter than 16 bytes is its own primary identifier",
            [&](ArchiveFixture& a) {
                a.photos = photos(1);
                // The first 16 bytes of a three-byte blob are those three bytes, so the instance
                // is matched on 0a1b2c and the entry is 0a/0a1b2c.jp2.
                a.photos[0].backing = QByteArray("\x0a\x1b\x2c", 3);
            },
            {"P0"}, Info("1 photos loaded from database file")},
        {"a backing stored as text finds no instance",
            [&](ArchiveFixture& a) {
                a.photos = photos(2);
                // SQLite never treats a text and a blob as equal, even when their bytes agree, so
                // this backing doesn't match the identifier below that spells its first 16
                // characters.
                a.photos[1].backing = QStringLiteral("b-backing-identity");
                a.photos[1].instances[0].bid = QByteArray("b-backing-identi");
            },
            {"P0"}, Info("1 photos loaded from database file")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, because opening takes in the ZIP files beside the database
        // and would also find those of an earlier case.
        QTemporaryDir folder;
        ArchiveFixture fixture;
        c.build(fixture);
        const QString path = WriteArchive(folder.path(), fixture);
        ASSERT_FALSE(path.isNull());
        const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(path);
        ASSERT_TRUE(archive);
        // Started after the opening, so its lines stay out and the fetch must log exactly one.
        LogCapture log(kLogLevel_Info);
        const QList<std::shared_ptr<CorvanePhoto>> photos = archive->fetchAllPhotos();
        EXPECT_EQ(PidsOf(photos), c.pids);
        EXPECT_EQ(log.lines(), QList<LogLine>{c.count});
    }
}

TEST_F(CorvaneArchiveTest, PhotoFieldsComeFromTheirColumns)
{
    ArchiveFixture fixture;
    fixture.sources = {
        {.uuid = QByteArray("source-one"),
            .sourceType = 2,
            .deviceType = 1,
            .sourceName = 42,
            .deviceName = QStringLiteral("Ada's phone")},
        {.uuid = QByteArray("source-two"),
            .sourceType = 9,
            .deviceType = QVariant(),
            .sourceName = QVariant(),
            .deviceName = QByteArray("bytes")},
    };
    ArchiveFixturePhoto full = Photo(0);
    full.pid = QByteArray("\x00\x0f\xa0\xff", 4);
    full.timestamp = 1500000000;
    full.year = 2017;
    full.instances[0].sourceUuid = QByteArray("source-one");
    ArchiveFixturePhoto sparse = Photo(1);
    sparse.timestamp = QVariant();
    sparse.year = QVariant();
    sparse.instances[0].sourceUuid = QByteArray("source-two");
    ArchiveFixturePhoto fractional = Photo(2);
    fractional.timestamp = 978307200.25;
    fixture.photos = {full, sparse, fractional};

    const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(write(fixture));
    ASSERT_TRUE(archive);
    const QList<std::shared_ptr<CorvanePhoto>> photos = archive->fetchAllPhotos();
    ASSERT_EQ(photos.size(), 3);

    const CorvanePhoto& first = *photos[0];
    EXPECT_EQ(first.pid(), full.pid.toByteArray());
    EXPECT_EQ(first.timestamp().typeId(), QMetaType::Double);
    EXPECT_DOUBLE_EQ(first.timestamp().toDouble(), 1500000000.0 - kAbsoluteTimeIntervalSince1970);
    EXPECT_EQ(first.year().toLongLong(), 2017);
    EXPECT_EQ(first.sourceType(), "web");
    EXPECT_EQ(first.sourceName(), "42");
    EXPECT_EQ(first.deviceType(), "phone");
    EXPECT_EQ(first.deviceName(), "Ada's phone");
    EXPECT_EQ(first.backing(), full.backing.toByteArray());

    const CorvanePhoto& second = *photos[1];
    EXPECT_FALSE(second.timestamp().isValid());
    EXPECT_FALSE(second.year().isValid());
    EXPECT_TRUE(second.sourceType().isNull()); // type 9 has no name
    EXPECT_TRUE(second.sourceName().isNull());
    EXPECT_TRUE(second.deviceType().isNull());
    EXPECT_EQ(second.deviceName(), "bytes");

    EXPECT_DOUBLE_EQ(photos[2]->timestamp().toDouble(), 0.25);
    EXPECT_TRUE(first.description().contains(QStringLiteral("CorvanePhoto")));
}

TEST_F(CorvaneArchiveTest, OwnerIsTheFirstUsersRow)
{
    struct Case {
        const char* what;
        QList<ArchiveFixtureOwner> owners;
        bool found;
        QStringList fields; // email, first name, last name, time zone; null entries for NULL
    };
    const Case cases[] = {
        {"one owner", {ArchiveFixtureOwner{}}, true, {"ada@example.com", "Ada", "Lovelace", "Europe/London"}},
        {"several rows",
            {{.email = QStringLiteral("first@example.com")}, {.email = QStringLiteral("second@example.com")}}, true,
            {"first@example.com", "Ada", "Lovelace", "Europe/London"}},
        {"NULL columns",
            {{.email = QVariant(), .firstName = QVariant(), .lastName = QVariant(), .timezone = QVariant()}}, true,
            {QString(), QString(), QString(), QString()}},
        {"values of other kinds become text",
            {{.email = QByteArray("blob@example.com"),
                .firstName = 7,
                .lastName = 1.5,
                .timezone = QStringLiteral("UTC")}},
            true, {"blob@example.com", "7", "1.5", "UTC"}},
        {"no rows", {}, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QTemporaryDir folder;
        ArchiveFixture fixture;
        fixture.owners = c.owners;
        const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(
            WriteArchive(folder.path(), fixture));
        ASSERT_TRUE(archive);
        const std::shared_ptr<CorvaneUser> user = archive->fetchUser();
        ASSERT_EQ(bool(user), c.found);
        if (user) {
            EXPECT_EQ(QStringList({user->email(), user->firstName(), user->lastName(), user->timezone()}), c.fields);
            for (int i = 0; i < c.fields.size(); ++i) {
                EXPECT_EQ(
                    QStringList({user->email(), user->firstName(), user->lastName(), user->timezone()})[i].isNull(),
                    c.fields[i].isNull());
            }
        }
    }
}

TEST_F(CorvaneArchiveTest, OpeningMapsTheJP2EntriesOfEveryZipFile)
{
    ArchiveFixture fixture;
    fixture.photos = {Photo(0), Photo(1)};
    fixture.photos[1].zipFile = QStringLiteral("photos-2.zip");
    const QByteArray entry0 = ArchiveFixtureEntryName(Photo(0).backing.toByteArray());
    fixture.zips = {
        {QStringLiteral("photos-2.zip"), {{.name = "2a\\2a4f.jp2", .data = "backslashed"}, {.name = "x.JP2"}}},
        {QStringLiteral("notes.zip"), {{.name = "readme.txt"}, {.name = "0a/"}, {.name = "1b/.thumb.jpg"}}},
        {QStringLiteral("photos.ZIP"), {{.name = "passed/over.jp2"}}},
        {QStringLiteral("hidden.zip"), {{.name = ".hidden/3c3c.jp2", .data = "invisible"}}},
    };
    const QString path = write(fixture);
    // Not ZIP files at all, under the name of one.
    QFile text(m_folder.filePath(QStringLiteral("broken.zip")));
    ASSERT_TRUE(text.open(QIODevice::WriteOnly));
    text.write("not a ZIP file");
    text.close();
    ASSERT_TRUE(QDir(m_folder.path()).mkdir(QStringLiteral("folder.zip")));

    LogCapture log(kLogLevel_Info);
    const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(path);
    ASSERT_TRUE(archive);

    QStringList keys = archive->files().keys();
    keys.sort();
    QStringList expected = {QString::fromLatin1(entry0),
        QString::fromLatin1(ArchiveFixtureEntryName(Photo(1).backing.toByteArray())), "2a/2a4f.jp2",
        ".hidden/3c3c.jp2"};
    expected.sort();
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(archive->files().value(QStringLiteral("2a/2a4f.jp2")),
        archive->files().value(QString::fromLatin1(ArchiveFixtureEntryName(Photo(1).backing.toByteArray()))));

    // The opening lines, with the lines of each ZIP file in the order the folder lists them.
    QList<LogLine> expectedLines = {Info(Format("Using archive directory at \"%@\"", m_folder.path())),
        Info("Loaded database file at \"Archive.sqlite\"")};
    for (const QString& name :
        QDir(m_folder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        if (name == "photos-1.zip" || name == "hidden.zip") {
            expectedLines.append(Info(Format("Loaded ZIP file at \"%@\"", name)));
        } else if (name == "photos-2.zip") {
            expectedLines.append(
                {Warning("Unexpected entry \"x.JP2\" in ZIP file"), Info("Loaded ZIP file at \"photos-2.zip\"")});
        } else if (name == "notes.zip") {
            expectedLines.append({Warning("Unexpected entry \"readme.txt\" in ZIP file"),
                Warning("Unexpected entry \"1b/.thumb.jpg\" in ZIP file"), Info("Loaded ZIP file at \"notes.zip\"")});
        } else if (name == "broken.zip" || name == "folder.zip") {
            expectedLines.append(Error(Format("Failed loading ZIP file at \"%@\"", name)));
        }
    }
    EXPECT_EQ(log.lines(), expectedLines);

    // The readers stay open with the archive and extract through the map.
    const QString out = m_folder.filePath(QStringLiteral("out.bin"));
    ASSERT_TRUE(archive->files().value(QString::fromLatin1(entry0))->extractFile(QString::fromLatin1(entry0), out));
    EXPECT_EQ(ReadAll(out), "jp2 of 0");
}

TEST_F(CorvaneArchiveTest, AZipFileWhoseListFailsAddsNoEntries)
{
    ArchiveFixture fixture;
    fixture.photos = {Photo(0)};
    const QString path = write(fixture);
    // Break the local header of its only entry: the list of that ZIP file fails.
    const QString zipPath = m_folder.filePath(QStringLiteral("photos-1.zip"));
    QByteArray bytes = ReadAll(zipPath);
    const qsizetype header = ZipLocalHeaderOffset(bytes, ArchiveFixtureEntryName(Photo(0).backing.toByteArray()));
    // A negative offset means that the entry was not found, and writing there would go outside the
    // array.
    ASSERT_GE(header, 0);
    // This breaks the signature at the start of the local header. The directory at the end of the
    // ZIP file stays intact, so the file still opens and the failure comes later, when its entries
    // are listed.
    bytes[header] = 'X';
    QFile zip(zipPath);
    ASSERT_TRUE(zip.open(QIODevice::WriteOnly));
    zip.write(bytes);
    zip.close();

    LogCapture log(kLogLevel_Info);
    const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(path);
    ASSERT_TRUE(archive);
    EXPECT_TRUE(archive->files().isEmpty());
    ASSERT_GE(log.lines().size(), 2);
    // Only the last two lines matter, since the opening lines come before them. The ZIP file is
    // reported as loaded although its list failed.
    EXPECT_EQ(log.lines().mid(log.lines().size() - 2),
        QList<LogLine>({Error("MiniZip returned error -103"), Info("Loaded ZIP file at \"photos-1.zip\"")}));
    log.clear();
    // The row is still in the database, so the photo counts as missing from the ZIP files.
    EXPECT_TRUE(archive->fetchAllPhotos().isEmpty());
    EXPECT_EQ(log.lines(), QList<LogLine>{Warning("1 photos are in database file but missing from ZIP files")});
}

TEST_F(CorvaneArchiveTest, TheLaterZipFileInTheListingWinsADuplicateEntry)
{
    ArchiveFixture fixture;
    fixture.photos = {Photo(0)};
    const QByteArray entry = ArchiveFixtureEntryName(Photo(0).backing.toByteArray());
    QStringList names;
    // Six ZIP files hold the same entry, each with its own file name as the contents, so the
    // extracted bytes tell which one won.
    for (int n = 0; n < 6; ++n) {
        names.append(QStringLiteral("part-%1.zip").arg(n));
        fixture.zips.append({names.last(), {{.name = entry, .data = names.last().toLatin1()}}});
    }
    // Takes away the photo's own entry, which would otherwise be one more candidate for the same
    // name.
    fixture.photos[0].jp2.reset();
    const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(write(fixture));
    ASSERT_TRUE(archive);

    // The order readdir gives, which the opening must keep rather than sort.
    QString last;
    {
        // Read before out.bin is created, while the folder is still as it was at the opening, so
        // both listings can be expected to agree.
        const UniqueHandle<DIR, closedir> directory(opendir(QFile::encodeName(m_folder.path()).constData()));
        ASSERT_NE(directory, nullptr);
        while (const dirent* item = readdir(directory.get())) {
            const QString name = QFile::decodeName(item->d_name);
            if (names.contains(name)) {
                // Overwritten at each match, so it ends as the name listed last, just as a later
                // entry replaces an earlier one in the map.
                last = name;
            }
        }
    }

    const std::shared_ptr<MiniZip> reader = archive->files().value(QString::fromLatin1(entry));
    ASSERT_TRUE(reader);
    const QString out = m_folder.filePath(QStringLiteral("out.bin"));
    ASSERT_TRUE(reader->extractFile(QString::fromLatin1(entry), out));
    EXPECT_EQ(QString::fromLatin1(ReadAll(out)), last);
    // Photos come from the rows of the database, so six copies of the entry still give one photo.
    EXPECT_EQ(PidsOf(archive->fetchAllPhotos()), QStringList{"P0"});
}

TEST_F(CorvaneArchiveTest, DatabaseThatCannotBeOpenedGivesNoArchive)
{
    const QString missing = m_folder.filePath(QStringLiteral("missing.sqlite"));
    LogCapture log(kLogLevel_Info);
    EXPECT_FALSE(CorvaneArchive::initWithPath(missing));
    EXPECT_FALSE(QFileInfo::exists(missing)); // opened read-only, never created
    // The lines are indexed below, so there must be enough of them before going on.
    ASSERT_GE(log.lines().size(), 3);
    EXPECT_EQ(log.lines().first(), Info(Format("Using archive directory at \"%@\"", m_folder.path())));
    EXPECT_TRUE(log.lines()[1].message.startsWith(QStringLiteral("Failed opening database at")));
    EXPECT_EQ(log.lines().last(), Error("Failed opening archive database"));
    EXPECT_EQ(log.lines().size(), 3);
}

TEST_F(CorvaneArchiveTest, DatabaseWithoutTheTablesGivesNothing)
{
    ArchiveFixture fixture;
    fixture.photos = {Photo(0)};
    const QString path = write(fixture);
    // Dropped after writing, so the photo and its ZIP entry are still there and it is the queries
    // that fail.
    ASSERT_TRUE(ExecuteArchiveSQL(path, QStringLiteral("DROP TABLE users; DROP TABLE sources;")));
    const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(path);
    // Opening succeeds even so, because it doesn't depend on the tables.
    ASSERT_TRUE(archive);
    LogCapture log(kLogLevel_Info);
    EXPECT_FALSE(archive->fetchUser());
    EXPECT_TRUE(archive->fetchAllPhotos().isEmpty());
    ASSERT_FALSE(log.lines().isEmpty());
    // Only the last line is compared, which leaves room for lines about the failed queries before
    // it. Without rows there is nothing to count as missing, so the line is the plain one with 0.
    EXPECT_EQ(log.lines().last(), Info("0 photos loaded from database file"));
}

TEST_F(CorvaneArchiveTest, DatabaseIsOpenedReadOnly)
{
    ArchiveFixture fixture;
    const QString path = write(fixture);
    const std::shared_ptr<CorvaneArchive> archive = CorvaneArchive::initWithPath(path);
    ASSERT_TRUE(archive);
    EXPECT_FALSE(archive->connection().executeRawSQLStatements(QStringLiteral("DELETE FROM users")));
    // Had the DELETE gone through, the default owner would be gone and no user would come back.
    EXPECT_TRUE(archive->fetchUser());
}

TEST(HexString, LowercaseDigitPairsInByteOrder)
{
    struct Case {
        QByteArray data;
        QString text;
    };
    // Lengths are given because a zero byte would otherwise end the literal early. The bytes 00
    // and 0f show that leading zeros are kept, 80 and ff that high bytes aren't read as negative.
    const Case cases[] = {
        {QByteArray("\x00\x0f\xa0\xff", 4), "000fa0ff"},
        {QByteArray("\x0a\x1b\x2c", 3), "0a1b2c"},
        {QByteArray("\x7f\x80", 2), "7f80"},
        {QByteArray(""), ""},
    };
    for (const Case& c : cases) {
        const QString text = HexStringFromData(c.data);
        EXPECT_EQ(text, c.text);
        EXPECT_FALSE(text.isNull());
        EXPECT_EQ(HexStringFromBytes(reinterpret_cast<const uint8_t*>(c.data.constData()), c.data.size()), c.text);
    }
    // Null data gives a null text, whereas a null pointer with length 0 gives an empty one that
    // isn't null.
    EXPECT_TRUE(HexStringFromData(QByteArray()).isNull());
    EXPECT_FALSE(HexStringFromBytes(nullptr, 0).isNull());
}

TEST(HexString, EntryNameOfABacking)
{
    // The first byte names the folder and the whole backing names the file, so a single byte ff
    // appears in both places.
    EXPECT_EQ(CorvaneArchive::entryNameForBacking(QByteArray("\x0a\x1b\x2c", 3)), "0a/0a1b2c.jp2");
    EXPECT_EQ(CorvaneArchive::entryNameForBacking(QByteArray("\xff", 1)), "ff/ff.jp2");
    EXPECT_TRUE(CorvaneArchive::entryNameForBacking(QByteArray()).isNull());
    // Ties the naming used by the fixture to that of the archive. If the two differed, the tests
    // above would find their photos missing from the ZIP files.
    EXPECT_EQ(CorvaneArchive::entryNameForBacking(QByteArray("a-backing-identity")),
        QString::fromLatin1(ArchiveFixtureEntryName("a-backing-identity")));
}

} // namespace
