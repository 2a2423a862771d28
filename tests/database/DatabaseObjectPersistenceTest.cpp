/*
 * Inserts, replaces, updates, refetches and deletes single objects through a DatabaseConnection,
 * and checks the object's state, the stored rows and the recorded log against each other. A row ID
 * of 0 marks a new object: storing it assigns an ID, and deleting it or finding its row gone sets
 * 0 again. The fixture opens a new file with the Photo table for each test. Later tests use a
 * second handle to hold locks, or set SQLite limits and conflict rules, to see that a failure
 * leaves no partial rows, no stray transaction and no wrong ID. Broken preconditions run in a
 * child process.
 */
#include "DatabaseAbortCases.h"
#include "DatabaseConnection.h"
#include "DatabaseObject.h"
#include "DatabaseTestFixtures.h"
#include "ObjectStoreTestSupport.h"
#include "Description.h"

#include <gtest/gtest.h>

#include <QRegularExpression>

// Covers text, integer, real, URL, date and blob columns. The read-only views gets no setter here,
// so tests fill it through setValueForProperty() or plain SQL.
class Photo : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Photo, DatabaseObject)
    DATABASE_PROPERTY(QString, name, setName)
    DATABASE_PROPERTY(int, rating, setRating)
    DATABASE_PROPERTY(double, score, setScore)
    DATABASE_PROPERTY(QUrl, link, setLink)
    DATABASE_PROPERTY(DatabaseDate, taken, setTaken)
    DATABASE_PROPERTY(QByteArray, thumb, setThumb)
    DATABASE_READONLY_PROPERTY(int, views)
};

// Mapped, but without a single column: its table has no statement texts.
class Blank : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Blank, DatabaseObject)
};

class PhotoHooks : public DatabaseObjectHooks {
public:
    uint64_t sqlColumnOptionsForProperty(const QMetaObject&, const QString& property) const override
    {
        // The unique name is what lets the tests cause a conflict on purpose: two photos with one
        // name make an insert or update fail, and make a replace remove the earlier row.
        return property == QStringLiteral("name") ? uint64_t(DatabaseSQLColumnOptionUnique) : 0;
    }
};

namespace {
const PhotoHooks kPhotoHooks;
}

DATABASE_OBJECT_ENTRY_WITH_HOOKS(Photo, &kPhotoHooks);
// Registered without hooks. Its table is not among those SetUp() creates, and its operations fail
// before that could matter.
DATABASE_OBJECT_ENTRY(Blank);

namespace {

class DatabaseObjectPersistenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral("photos.db"));
        m_connection = DatabaseOpenWithTables(m_path, {DatabaseObject::sqlTableOfClass(Photo::staticMetaObject)});
        // A fatal assertion here keeps the test body from running, which uses the connection
        // without checking it.
        ASSERT_TRUE(m_connection);
    }

    // The object comes back new and modified, with row ID 0. Where a test passes
    // newPhoto(...).get() straight to a call, the temporary pointer keeps the object alive until
    // that statement ends.
    std::shared_ptr<Photo> newPhoto(const char* name, int rating = 0)
    {
        auto photo = Photo::init();
        photo->setName(QString::fromUtf8(name));
        photo->setRating(rating);
        return photo;
    }

    QList<QVariantMap> rows()
    {
        // Reads through the connection under test, so rows of its own open transaction are
        // included. A test that must know what is in the file uses a direct handle instead.
        return m_connection->executeRawSQLStatement(QStringLiteral("SELECT * FROM Photo ORDER BY _id_")).value();
    }

    // "<verb> <Photo 0x...> into <DatabaseConnection 0x...>: <error> (<code>)"
    QString line(const char* verb, const DatabaseObject* object, const char* error, int code) const
    {
        // For "inserting" and code 5 this gives "Failed inserting <object> into <connection>:
        // database is locked (5)"; only "refetching" takes "from". The object is described at the
        // time of this call, so it must be in the state it had when the error was logged.
        return QStringLiteral("Failed %1 %2 %3 %4: %5 (%6)")
            .arg(QString::fromUtf8(verb), miniDescription(object),
                QString::fromUtf8(std::strcmp(verb, "refetching") == 0 ? "from" : "into"), m_connection->description(),
                QString::fromUtf8(error))
            .arg(code);
    }

    QTemporaryDir m_folder;
    QString m_path;
    // Declared after the folder and therefore destroyed before it, so the connection is gone when
    // the folder is removed.
    std::shared_ptr<DatabaseConnection> m_connection;
};

} // namespace

TEST_F(DatabaseObjectPersistenceTest, InsertStoresTheWritableColumnsAndTakesTheNewRowID)
{
    auto photo = newPhoto("first", 4);
    // This value and -12.5 below are exact in binary, so they can be compared for equality after
    // the round trip.
    photo->setScore(0.75);
    photo->setLink(QUrl(QStringLiteral("https://example.com/a b")));
    photo->setTaken(DatabaseDate(-12.5));
    // The length is given because the first byte is zero; without it the array would end there and
    // be empty.
    photo->setThumb(QByteArray("\x00\x01\x02", 3));
    // Gives the read-only property a value in the object, so that its absence from the row below
    // means something.
    photo->setValueForProperty(QVariant(7), QStringLiteral("views"));
    ASSERT_TRUE(photo->wasModified());

    DatabaseLogRecorder log;
    ASSERT_TRUE(m_connection->insertObject(photo.get()));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(photo->sqlRowID(), 1);
    EXPECT_FALSE(photo->wasModified());

    const QList<QVariantMap> stored = rows();
    ASSERT_EQ(stored.size(), 1);
    const QVariantMap& row = stored[0];
    EXPECT_EQ(row.value(QStringLiteral("_id_")), QVariant(qint64(1)));
    EXPECT_EQ(row.value(QStringLiteral("name")), QVariant(QStringLiteral("first")));
    EXPECT_EQ(row.value(QStringLiteral("rating")), QVariant(qint64(4)));
    EXPECT_EQ(row.value(QStringLiteral("score")), QVariant(0.75));
    // The link is stored in its encoded form, with the space as %20.
    EXPECT_EQ(row.value(QStringLiteral("link")), QVariant(QStringLiteral("https://example.com/a%20b")));
    EXPECT_EQ(row.value(QStringLiteral("taken")), QVariant(-12.5));
    EXPECT_EQ(row.value(QStringLiteral("thumb")), QVariant(QByteArray("\x00\x01\x02", 3)));
    // The query asks for all columns, so a missing key means that views is null in the row.
    EXPECT_FALSE(row.contains(QStringLiteral("views"))) << "a read-only column is never written";

    auto second = newPhoto("second");
    ASSERT_TRUE(m_connection->insertObject(second.get()));
    EXPECT_EQ(second->sqlRowID(), 2);
}

TEST_F(DatabaseObjectPersistenceTest, AFailedInsertLeavesTheObjectNew)
{
    ASSERT_TRUE(m_connection->insertObject(newPhoto("same").get()));
    auto duplicate = newPhoto("same");
    DatabaseLogRecorder log;
    EXPECT_FALSE(m_connection->insertObject(duplicate.get()));
    EXPECT_EQ(duplicate->sqlRowID(), 0);
    EXPECT_TRUE(duplicate->wasModified());
    ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u);
    // Code 19 is SQLite's constraint error, and its message names the table and column in
    // conflict.
    EXPECT_EQ(log.at(kLogLevel_Error)[0],
        line("inserting", duplicate.get(), "UNIQUE constraint failed: Photo.name", 19));
    EXPECT_EQ(rows().size(), 1);

    // The statement was reset and cleared: the next insert starts clean.
    duplicate->setName(QStringLiteral("other"));
    EXPECT_TRUE(m_connection->insertObject(duplicate.get()));
    // AUTOINCREMENT counts on from the highest ID recorded. The failed insert was taken back
    // together with its count, so 2 follows 1.
    EXPECT_EQ(duplicate->sqlRowID(), 2) << "the failed insert used up no row id";
}

TEST_F(DatabaseObjectPersistenceTest, ReplaceTakesThePlaceOfTheRowThatCollides)
{
    auto original = newPhoto("shared", 1);
    ASSERT_TRUE(m_connection->insertObject(original.get()));
    ASSERT_TRUE(m_connection->insertObject(newPhoto("other", 2).get()));
    auto replacement = newPhoto("shared", 9);
    ASSERT_TRUE(m_connection->replaceObject(replacement.get()));
    // The replace deletes row 1 and stores a new row instead of rewriting the old one. IDs 1 and 2
    // are used up, so the new one is 3.
    EXPECT_EQ(replacement->sqlRowID(), 3);
    EXPECT_FALSE(replacement->wasModified());
    const QList<QVariantMap> stored = rows();
    ASSERT_EQ(stored.size(), 2);
    EXPECT_EQ(stored[0].value(QStringLiteral("name")), QVariant(QStringLiteral("other")));
    EXPECT_EQ(stored[1].value(QStringLiteral("_id_")), QVariant(qint64(3)));
    EXPECT_EQ(stored[1].value(QStringLiteral("rating")), QVariant(qint64(9)));
}

TEST_F(DatabaseObjectPersistenceTest, UpdateWritesEveryWritableColumnWhateverTheFlag)
{
    auto photo = newPhoto("before", 1);
    ASSERT_TRUE(m_connection->insertObject(photo.get()));
    // Changed behind the object's back; an update without changes writes its values again.
    m_connection->executeRawSQLStatement(QStringLiteral("UPDATE Photo SET rating = 5, views = 3"));
    // The flag is clear, yet the update below must still write: rating goes from 5 back to the
    // object's 1, while the read-only views keeps the 3 set by SQL.
    ASSERT_FALSE(photo->wasModified());
    ASSERT_TRUE(m_connection->updateObject(photo.get()));
    EXPECT_EQ(rows()[0].value(QStringLiteral("rating")), QVariant(qint64(1)));
    EXPECT_EQ(rows()[0].value(QStringLiteral("views")), QVariant(qint64(3)));

    photo->setName(QStringLiteral("after"));
    photo->setLink(QUrl());
    ASSERT_TRUE(m_connection->updateObject(photo.get()));
    EXPECT_FALSE(photo->wasModified());
    EXPECT_EQ(rows()[0].value(QStringLiteral("name")), QVariant(QStringLiteral("after")));

    // A deleted row: nothing is written, and the update still succeeds.
    m_connection->executeRawSQLStatement(QStringLiteral("DELETE FROM Photo"));
    photo->setRating(8);
    DatabaseLogRecorder log;
    // An UPDATE that matches no row is no error to SQLite, and the call passes that on: it returns
    // true, clears the flag and logs nothing. Only a refetch tells that the row is gone.
    EXPECT_TRUE(m_connection->updateObject(photo.get()));
    EXPECT_FALSE(photo->wasModified());
    EXPECT_TRUE(rows().isEmpty());
    EXPECT_TRUE(log.empty());
}

TEST_F(DatabaseObjectPersistenceTest, UpdatingANewObjectOverAGivenRow)
{
    ASSERT_TRUE(m_connection->insertObject(newPhoto("one").get()));
    ASSERT_TRUE(m_connection->insertObject(newPhoto("two").get()));
    auto over = newPhoto("uno", 11);
    // The second argument names the row to overwrite and is meant for an object without an ID of
    // its own. On success the object takes over that ID.
    ASSERT_TRUE(m_connection->updateObject(over.get(), 1));
    EXPECT_EQ(over->sqlRowID(), 1);
    EXPECT_FALSE(over->wasModified());
    EXPECT_EQ(rows()[0].value(QStringLiteral("name")), QVariant(QStringLiteral("uno")));

    auto clash = newPhoto("two");
    DatabaseLogRecorder log;
    // Row 2 already holds "two", so writing that name over row 1 breaks the unique rule.
    EXPECT_FALSE(m_connection->updateObject(clash.get(), 1));
    EXPECT_EQ(clash->sqlRowID(), 0) << "a failed update leaves the object new, ready to be inserted";
    EXPECT_TRUE(clash->wasModified());
    // Set just before line() is called, so that the object is described as one of row 1, the row
    // the update was aimed at.
    clash->setSqlRowID(1);
    EXPECT_EQ(log.at(kLogLevel_Error)[0], line("updating", clash.get(), "UNIQUE constraint failed: Photo.name", 19));
}

TEST_F(DatabaseObjectPersistenceTest, RefetchDiscardsChangesOrFindsTheRowGone)
{
    auto photo = newPhoto("kept", 2);
    photo->setThumb(QByteArray("tt"));
    ASSERT_TRUE(m_connection->insertObject(photo.get()));
    m_connection->executeRawSQLStatement(QStringLiteral("UPDATE Photo SET views = 12"));
    // Both changes exist only in the object. The refetch has to overwrite them, the emptied thumb
    // included, and clear the flag.
    photo->setName(QStringLiteral("unsaved"));
    photo->setThumb(QByteArray());
    ASSERT_TRUE(m_connection->refetchObject(photo.get()));
    EXPECT_FALSE(photo->wasModified());
    EXPECT_EQ(photo->name(), QStringLiteral("kept"));
    EXPECT_EQ(photo->thumb(), QByteArray("tt"));
    EXPECT_EQ(photo->views(), 12) << "read-only columns are read back";
    EXPECT_EQ(photo->sqlRowID(), 1);

    m_connection->executeRawSQLStatement(QStringLiteral("DELETE FROM Photo"));
    photo->setRating(3);
    DatabaseLogRecorder log;
    // False with an empty log means the row is gone, in contrast to a failed read, which logs an
    // error. The object becomes new and modified and keeps its values, so it could be inserted
    // again.
    EXPECT_FALSE(m_connection->refetchObject(photo.get()));
    EXPECT_TRUE(log.empty());
    EXPECT_EQ(photo->sqlRowID(), 0);
    EXPECT_TRUE(photo->wasModified());
    EXPECT_EQ(photo->rating(), 3);
}

TEST_F(DatabaseObjectPersistenceTest, DeleteKeepsTheValuesAndCanRunTwice)
{
    auto photo = newPhoto("gone", 6);
    ASSERT_TRUE(m_connection->insertObject(photo.get()));
    // A second object for the same row, to delete that row once more after the first object has
    // done so.
    auto sameRow = Photo::init();
    sameRow->setSqlRowID(photo->sqlRowID());

    ASSERT_TRUE(m_connection->deleteObject(photo.get()));
    EXPECT_EQ(photo->sqlRowID(), 0);
    EXPECT_EQ(photo->rating(), 6);
    // Losing the row does not set the flag, unlike a refetch that finds no row.
    EXPECT_FALSE(photo->wasModified());
    EXPECT_TRUE(rows().isEmpty());

    DatabaseLogRecorder log;
    EXPECT_TRUE(m_connection->deleteObject(sameRow.get())) << "deleting a row that is gone succeeds";
    EXPECT_EQ(sameRow->sqlRowID(), 0);
    EXPECT_TRUE(log.empty());

    // A deleted object can be stored again as a new row.
    ASSERT_TRUE(m_connection->insertObject(photo.get()));
    // The deleted ID 1 is not given out again, because AUTOINCREMENT remembers it.
    EXPECT_EQ(photo->sqlRowID(), 2);
}

TEST_F(DatabaseObjectPersistenceTest, ABusyDatabaseFailsEachOperationWithCode5AfterFiveRetries)
{
    auto stored = newPhoto("stored");
    ASSERT_TRUE(m_connection->insertObject(stored.get()));
    DatabaseDirectHandle other = DatabaseOpenDirect(m_path);
    // An exclusive lock keeps out readers as well. A mere write lock would let the refetch case
    // succeed.
    DatabaseExecDirect(other.get(), "BEGIN EXCLUSIVE");

    const struct {
        const char* verb;
        std::function<bool(DatabaseConnection&, Photo&)> operation;
        // Update and refetch require an object with a row ID, insert and replace one without. The
        // flag decides which kind the loop prepares.
        bool storedObject;
    } cases[] = {
        {"inserting", [](DatabaseConnection& c, Photo& p) { return c.insertObject(&p); }, false},
        {"replacing", [](DatabaseConnection& c, Photo& p) { return c.replaceObject(&p); }, false},
        {"updating", [](DatabaseConnection& c, Photo& p) { return c.updateObject(&p); }, true},
        {"refetching", [](DatabaseConnection& c, Photo& p) { return c.refetchObject(&p); }, true},
    };
    for (const auto& testCase : cases) {
        auto photo = newPhoto("new");
        if (testCase.storedObject) {
            photo->setSqlRowID(stored->sqlRowID());
        }
        DatabaseLogRecorder log;
        EXPECT_FALSE(testCase.operation(*m_connection, *photo)) << testCase.verb;
        // The five retries are noted at the verbose level and only the final failure is an error,
        // so one failed call gives five notes and one error.
        EXPECT_EQ(log.at(kLogLevel_Verbose).size(), 5u) << testCase.verb;
        ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u) << testCase.verb;
        EXPECT_EQ(log.at(kLogLevel_Error)[0], line(testCase.verb, photo.get(), "database is locked", 5));
        // A busy failure changes nothing in the object: a new one stays at 0 and a stored one
        // keeps its ID.
        EXPECT_EQ(photo->sqlRowID(), testCase.storedObject ? stored->sqlRowID() : 0) << testCase.verb;
    }
    DatabaseLogRecorder log;
    EXPECT_FALSE(m_connection->deleteObject(stored.get()));
    // Deleting has its own message, with class name and row ID in place of the object's
    // description, so line() cannot build it.
    EXPECT_EQ(log.at(kLogLevel_Error)[0],
        QStringLiteral("Failed deleting Photo object with SQL row ID (1) from %1: "
                       "database is locked (5)")
            .arg(m_connection->description()));
    EXPECT_EQ(stored->sqlRowID(), 1);

    DatabaseExecDirect(other.get(), "COMMIT");
    auto photo = newPhoto("after");
    // Shows that the failed attempts left the connection usable once the lock is released.
    EXPECT_TRUE(m_connection->insertObject(photo.get()));
}

TEST_F(DatabaseObjectPersistenceTest, ANewRowIDBeyond32BitsIsRefusedAndTakenBack)
{
    // SQLite writes the sqlite_sequence row for Photo with the first insert; without it the UPDATE
    // below would match nothing.
    ASSERT_TRUE(m_connection->insertObject(newPhoto("taken").get()));
    // 2147483647 is the largest signed 32-bit value, so the next ID would be 2147483648. SQLite
    // itself accepts that, and the refusal has to come after the row was stored.
    m_connection->executeRawSQLStatement(
        QStringLiteral("UPDATE sqlite_sequence SET seq = 2147483647 WHERE name = 'Photo'"));

    for (const bool replace : {false, true}) {
        // The replace uses the name of row 1, so it has already deleted that row when the new ID
        // is refused. Taking it back must restore the old row as well as remove the new one.
        auto photo = newPhoto(replace ? "taken" : "fresh");
        DatabaseLogRecorder log;
        EXPECT_FALSE(replace ? m_connection->replaceObject(photo.get()) : m_connection->insertObject(photo.get()));
        EXPECT_EQ(photo->sqlRowID(), 0);
        EXPECT_TRUE(photo->wasModified());
        ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u);
        EXPECT_EQ(log.at(kLogLevel_Error)[0],
            line(replace ? "replacing" : "inserting", photo.get(), "row id is no 32-bit integer other than 0",
                SQLITE_RANGE));
        // The table is as it was: the replaced row is back, nothing was added.
        const QList<QVariantMap> stored = rows();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored[0].value(QStringLiteral("_id_")), QVariant(qint64(1)));
        EXPECT_EQ(stored[0].value(QStringLiteral("name")), QVariant(QStringLiteral("taken")));
    }
}

TEST_F(DatabaseObjectPersistenceTest, AnInsertThatCannotCommitLeavesNoTransactionBehind)
{
    // Another connection reads (rollback journal): the insert's own commit stays busy.
    DatabaseDirectHandle reader = DatabaseOpenDirect(m_path);
    DatabaseExecDirect(reader.get(), "BEGIN");
    // BEGIN alone takes no lock; this read does, and the lock lasts until COMMIT. The other
    // connection can then prepare its change but not write it to the file.
    DatabaseExecDirect(reader.get(), "SELECT count(*) FROM Photo");
    auto photo = newPhoto("blocked");
    {
        DatabaseLogRecorder log;
        EXPECT_FALSE(m_connection->insertObject(photo.get()));
        EXPECT_EQ(log.at(kLogLevel_Verbose).size(), 5u) << "the busy rule's retries, once";
        ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u);
        EXPECT_EQ(log.at(kLogLevel_Error)[0], line("inserting", photo.get(), "database is locked", 5));
    }
    EXPECT_EQ(photo->sqlRowID(), 0);
    // SQLite reports nonzero here outside a transaction. Had one been left open, later inserts
    // would seem saved and yet be lost when the connection closes.
    EXPECT_NE(sqlite3_get_autocommit(m_connection->rawHandle()), 0) << "the connection is in no transaction";
    DatabaseExecDirect(reader.get(), "COMMIT");

    // Inside the caller's transaction the failure ends only the insert's own savepoint.
    ASSERT_TRUE(m_connection->beginTransaction());
    // Succeeds inside the caller's transaction and has to survive the failed insert that follows.
    ASSERT_TRUE(m_connection->insertObject(newPhoto("outer").get()));
    DatabaseExecDirect(reader.get(), "BEGIN");
    DatabaseExecDirect(reader.get(), "SELECT count(*) FROM Photo");
    // This insert fails on the name already used by "outer", not on the reader's lock, since
    // inside a transaction the insert has no commit of its own to make.
    auto duplicate = newPhoto("outer");
    EXPECT_FALSE(m_connection->insertObject(duplicate.get()));
    EXPECT_EQ(sqlite3_get_autocommit(m_connection->rawHandle()), 0) << "the caller's transaction goes on";
    // The reader has to finish first, or the caller's commit would meet the same lock as the first
    // insert.
    DatabaseExecDirect(reader.get(), "COMMIT");
    ASSERT_TRUE(m_connection->commitTransaction());

    auto later = newPhoto("later");
    ASSERT_TRUE(m_connection->insertObject(later.get()));
    m_connection.reset(); // what was reported as saved must be in the file
    DatabaseDirectHandle check = DatabaseOpenDirect(m_path);
    // Exactly the two inserts that returned true are in the file; "blocked" and the duplicate are
    // not.
    EXPECT_EQ(QuerySQLite(check.get(), "SELECT name FROM Photo ORDER BY _id_"),
        (std::vector<std::string>{"outer", "later"}));
}

// A full disk is where SQLite itself rolls the whole transaction back, the caller's included:
// the insert cannot take back only its own part, and says so.
TEST_F(DatabaseObjectPersistenceTest, AFullDiskEndsTheCallersTransaction)
{
    ASSERT_TRUE(m_connection->insertObject(newPhoto("before").get()));
    ASSERT_TRUE(m_connection->beginTransaction());
    ASSERT_TRUE(m_connection->insertObject(newPhoto("inside").get()));
    // Setting the page limit to the present size stops the file from growing. Small rows may still
    // fit into existing pages, but a thumb of 64 * 1024 = 65536 bytes needs new ones.
    const QVariant pages = m_connection->valueForPragma(QStringLiteral("page_count"));
    ASSERT_TRUE(m_connection->setValueForPragma(pages, QStringLiteral("max_page_count")));
    auto photo = newPhoto("large");
    photo->setThumb(QByteArray(64 * 1024, 'x'));
    DatabaseLogRecorder log;
    EXPECT_FALSE(m_connection->insertObject(photo.get()));
    // The first error is the attempt to undo the insert: its savepoint vanished when SQLite rolled
    // back the transaction. The second still reports the cause, so the failed undo does not hide
    // it.
    EXPECT_EQ(log.at(kLogLevel_Error),
        (std::vector<QString>{QStringLiteral("Failed taking back the insert in %1: no such savepoint: _insert_ (1)")
                                  .arg(m_connection->description()),
            line("inserting", photo.get(), "database or disk is full", SQLITE_FULL)}));
    EXPECT_NE(sqlite3_get_autocommit(m_connection->rawHandle()), 0) << "no transaction is left";
    // There is nothing left to commit, and the caller learns this from the false result. The row
    // "inside" is lost along with "large", although its insert had returned true.
    EXPECT_FALSE(m_connection->commitTransaction());
    ASSERT_EQ(rows().size(), 1);
    EXPECT_EQ(rows()[0].value(QStringLiteral("name")), QVariant(QStringLiteral("before")));
}

// An ignored row is no error to SQLite: the statement succeeds, and the connection's last insert
// ID is still 1 from the first photo. Trusting that ID would tie the second object to the first
// one's row.
TEST_F(DatabaseObjectPersistenceTest, AnInsertThatSQLiteIgnoresFailsAndTakesNoOtherRowsID)
{
    const struct {
        const char* what;
        // With the unique column, a replace would remove the old row and succeed, so that pair is
        // skipped. The trigger acts on both; its condition lets the first photo into the empty
        // table and ignores the next one of that name.
        bool replaceToo; // a replace overrides a column's own conflict rule
        const char* setup;
    } cases[] = {
        {"a unique column that ignores conflicts", false,
            "CREATE TABLE Photo (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, link TEXT, name TEXT UNIQUE ON CONFLICT IGNORE,"
            " rating INTEGER, score REAL, taken REAL, thumb BLOB, views INTEGER)"},
        {"a trigger that ignores the row", true,
            "CREATE TABLE Photo (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, link TEXT, name TEXT, rating INTEGER,"
            " score REAL, taken REAL, thumb BLOB, views INTEGER);"
            "CREATE TRIGGER skip BEFORE INSERT ON Photo WHEN NEW.name = 'first' AND"
            " (SELECT count(*) FROM Photo) > 0 BEGIN SELECT RAISE(IGNORE); END"},
    };
    int file = 0;
    for (const auto& testCase : cases) {
        for (const bool replace : {false, true}) {
            if (replace && !testCase.replaceToo) {
                continue;
            }
            SCOPED_TRACE(std::string(testCase.what) + (replace ? ", replace" : ", insert"));
            // The cases need different Photo tables, so each run gets a file of its own:
            // ignoring1.db to ignoring3.db for the three runs that are not skipped.
            const QString path = m_folder.filePath(QStringLiteral("ignoring%1.db").arg(++file));
            {
                DatabaseDirectHandle setup = DatabaseOpenDirect(path);
                DatabaseExecDirect(setup.get(), testCase.setup);
            }
            // Opens the prepared file without initialising it, so the table written by hand is
            // used as it is.
            auto connection = DatabaseConnection::initWithDatabaseAtPath(path);
            ASSERT_TRUE(connection);
            auto first = newPhoto("first", 1);
            ASSERT_TRUE(connection->insertObject(first.get()));
            auto ignored = newPhoto("first", 2);
            DatabaseLogRecorder log;
            EXPECT_FALSE(replace ? connection->replaceObject(ignored.get()) : connection->insertObject(ignored.get()));
            EXPECT_EQ(ignored->sqlRowID(), 0);
            EXPECT_TRUE(ignored->wasModified());
            ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u);
            // Written out because line() describes the fixture's connection and this test uses
            // another. Code 19 is reported although SQLite gave no error.
            EXPECT_EQ(log.at(kLogLevel_Error)[0],
                QStringLiteral("Failed %1 %2 into %3: no row was stored (19)")
                    .arg(QLatin1String(replace ? "replacing" : "inserting"), miniDescription(ignored.get()),
                        connection->description()));
            const QList<QVariantMap> stored
                = connection->executeRawSQLStatement(QStringLiteral("SELECT _id_, rating FROM Photo")).value();
            ASSERT_EQ(stored.size(), 1);
            // The rating tells the rows apart: 1 belongs to the first photo, and 2 would mean that
            // the ignored one got in.
            EXPECT_EQ(stored[0].value(QStringLiteral("rating")), QVariant(qint64(1)));
            EXPECT_NE(sqlite3_get_autocommit(connection->rawHandle()), 0);
        }
    }
}

TEST_F(DatabaseObjectPersistenceTest, InsideAnOpenTransactionTheInsertStaysInIt)
{
    // Outside a transaction, SAVEPOINT opens one. If the insert committed on its own, the rollback
    // to this point could not remove its row.
    ASSERT_TRUE(m_connection->executeRawSQLStatements(QStringLiteral("SAVEPOINT outer")));
    ASSERT_TRUE(m_connection->insertObject(newPhoto("inner").get()));
    ASSERT_TRUE(m_connection->executeRawSQLStatements(QStringLiteral("ROLLBACK TO outer; RELEASE outer")));
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(DatabaseObjectPersistenceTest, ValuesPastSQLiteLimitsAreRefusedWithTheirCode)
{
    // The limit holds for this connection alone and counts bytes. Both values below are 17 bytes
    // long, one past it.
    sqlite3_limit(m_connection->rawHandle(), SQLITE_LIMIT_LENGTH, 16);
    const struct {
        const char* what;
        std::function<void(Photo&)> fill;
    } cases[] = {
        {"blob", [](Photo& p) { p.setThumb(QByteArray(17, 'x')); }},
        {"text", [](Photo& p) { p.setName(QString(17, QLatin1Char('x'))); }},
    };
    for (const auto& testCase : cases) {
        auto photo = Photo::init();
        testCase.fill(*photo);
        DatabaseLogRecorder log;
        EXPECT_FALSE(m_connection->insertObject(photo.get())) << testCase.what;
        ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u) << testCase.what;
        // Only the code is compared: 18 is SQLite's code for a string or blob that is too big.
        EXPECT_TRUE(log.at(kLogLevel_Error)[0].endsWith(QStringLiteral("(18)")))
            << log.at(kLogLevel_Error)[0].toStdString();
        EXPECT_EQ(photo->sqlRowID(), 0);
    }
    EXPECT_TRUE(rows().isEmpty());
}

TEST_F(DatabaseObjectPersistenceTest, ADatabaseWithoutTheTableFailsWithoutEndingTheProcess)
{
    const QString path = m_folder.filePath(QStringLiteral("empty.db"));
    // Opened with no tables at all: the class is mapped, but this file has nothing for it.
    auto connection = DatabaseOpenWithTables(path, {});
    auto photo = newPhoto("nowhere");
    DatabaseLogRecorder log;
    EXPECT_FALSE(connection->insertObject(photo.get()));
    ASSERT_EQ(log.at(kLogLevel_Error).size(), 1u);
    EXPECT_EQ(log.at(kLogLevel_Error)[0],
        QStringLiteral("Failed inserting %1 into %2: no such table: Photo (1)")
            .arg(miniDescription(photo.get()), connection->description()));
    // Refetch and delete require a row ID, so any nonzero value will do to get past that and reach
    // the missing table.
    photo->setSqlRowID(4);
    EXPECT_FALSE(connection->refetchObject(photo.get()));
    EXPECT_FALSE(connection->deleteObject(photo.get()));
    // The recorder is still the one from before the insert, so its error counts as well: 1 + 2 =
    // 3.
    EXPECT_EQ(log.at(kLogLevel_Error).size(), 3u);
}

TEST_F(DatabaseObjectPersistenceTest, ATableWithoutTextsFailsItsOperations)
{
    auto blank = Blank::init();
    DatabaseLogRecorder log;
    EXPECT_FALSE(m_connection->insertObject(blank.get()));
    // Update, refetch and delete need a row ID to get past their preconditions; the insert above
    // needed the object without one.
    blank->setSqlRowID(1);
    EXPECT_FALSE(m_connection->updateObject(blank.get()));
    EXPECT_FALSE(m_connection->refetchObject(blank.get()));
    EXPECT_FALSE(m_connection->deleteObject(blank.get()));
    // Counting has no separate result for failure: it returns 0 and logs an error, the fifth after
    // those of the four object operations.
    EXPECT_EQ(m_connection->countObjectsOfClass(Blank::staticMetaObject), 0u);
    const std::vector<QString> errors = log.at(kLogLevel_Error);
    ASSERT_EQ(errors.size(), 5u);
    for (const QString& error : errors) {
        // 21 is SQLite's code for misuse of its interface.
        EXPECT_TRUE(error.endsWith(QStringLiteral(" (21)"))) << error.toStdString();
    }
    // The failed delete does not reset the ID as a successful one would.
    EXPECT_EQ(blank->sqlRowID(), 1);
}

// ---------------------------------------------------------------------------------------------
// Preconditions, each in a child process

TEST(DatabaseObjectPersistenceChild, DISABLED_Refusal)
{
    // The parent passes the case name through the environment, so one child process runs one
    // operation. A name that matches no branch falls through to the last line.
    const QString which = qEnvironmentVariable("CORVANE_TEST_CASE");
    // No table is created here. The refusal has to come from the precondition, since a missing
    // table only makes a call fail and does not end the process.
    auto connection = DatabaseConnection::initWithDatabaseAtPath();
    auto stored = Photo::init();
    // Gives the two objects opposite states, ID 5 and ID 0, so that each operation can be handed
    // the kind it must not accept.
    stored->setSqlRowID(5);
    auto fresh = Photo::init();
    if (which == QStringLiteral("insert nothing")) {
        connection->insertObject(nullptr);
    } else if (which == QStringLiteral("insert a stored object")) {
        connection->insertObject(stored.get());
    } else if (which == QStringLiteral("replace a stored object")) {
        connection->replaceObject(stored.get());
    } else if (which == QStringLiteral("update a new object")) {
        connection->updateObject(fresh.get());
    } else if (which == QStringLiteral("update a stored object over a row")) {
        // The row argument is for new objects only; this one already has row 5.
        connection->updateObject(stored.get(), 3);
    } else if (which == QStringLiteral("update over row 0")) {
        connection->updateObject(fresh.get(), 0);
    } else if (which == QStringLiteral("refetch a new object")) {
        connection->refetchObject(fresh.get());
    } else if (which == QStringLiteral("delete a new object")) {
        connection->deleteObject(fresh.get());
    } else if (which == QStringLiteral("delete row 0")) {
        // Called directly because deleteObject() refuses a new object, as the branch above shows,
        // and row 0 would not be tested on its own.
        connection->_deleteObjectWithSQLTable(fresh->sqlTable(), 0);
    }
    // Reached only if the operation returned, which none of these cases should do.
    LogString(kLogLevel_Error, QStringLiteral("not reached"));
}

TEST(DatabaseObjectPersistenceAbort, BrokenPreconditionsEndTheProcess)
{
    // The names must match the strings compared in the child exactly, or the child would run
    // nothing and no condition would fail.
    ExpectDatabaseAborts("DatabaseObjectPersistenceChild.DISABLED_Refusal",
        {
            {"insert nothing", "<CONDITION FAILED>"},
            {"insert a stored object", "<CONDITION FAILED>"},
            {"replace a stored object", "<CONDITION FAILED>"},
            {"update a new object", "<CONDITION FAILED>"},
            {"update a stored object over a row", "<CONDITION FAILED>"},
            {"update over row 0", "<CONDITION FAILED>"},
            {"refetch a new object", "<CONDITION FAILED>"},
            {"delete a new object", "<CONDITION FAILED>"},
            {"delete row 0", "<CONDITION FAILED>"},
        });
}

#include "DatabaseObjectPersistenceTest.moc"
