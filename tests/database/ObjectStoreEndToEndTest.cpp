// The object store as a whole, over one database file: initialisation, pool connections,
// savepoint transactions, mapped objects written by one connection and read by another, busy
// handling, backup and the default database.
#include "DatabaseConnection.h"
#include "DatabaseConnectionPool.h"
#include "DatabaseObject.h"
#include "DatabaseSQLTable.h"
#include "DatabaseSchema.h"
#include "Description.h"
#include "ObjectStoreTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QUrl>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

// A note: its body unique and never NULL, a creation date no insert or update writes, a rank.
class Note : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Note, DatabaseObject)
    DATABASE_PROPERTY(QString, body, setBody)
    DATABASE_READONLY_PROPERTY(DatabaseDate, created)
    DATABASE_PROPERTY(int, rank, setRank)
};

// A file attached to a note.
class Attachment : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Attachment, DatabaseObject)
    DATABASE_PROPERTY(int, note, setNote)
    DATABASE_PROPERTY(QString, title, setTitle)
    DATABASE_PROPERTY(QUrl, link, setLink)
    DATABASE_PROPERTY(QByteArray, data, setData)
    DATABASE_PROPERTY(double, size, setSize)
};

// Takes Note's hooks and columns, adds a date of its own, and has a table of its own.
class PinnedNote : public Note {
    Q_OBJECT
    DATABASE_OBJECT(PinnedNote, Note)
    DATABASE_PROPERTY(DatabaseDate, pinned, setPinned)
};

// Never mapped.
class Draft : public DatabaseObject {
    Q_OBJECT
    DATABASE_OBJECT(Draft, DatabaseObject)
    DATABASE_PROPERTY(QString, text, setText)
};

// The meta object is ignored and the answer depends on the property name alone. PinnedNote, which
// takes these hooks over, therefore gets the same constraints on its own body column, as the table
// text in the first test shows.
class NoteHooks : public DatabaseObjectHooks {
public:
    uint64_t sqlColumnOptionsForProperty(const QMetaObject&, const QString& property) const override
    {
        // The cast gives both branches one type. 0 stands for no constraint, so rank comes out as
        // plain "rank INTEGER" while body becomes "body TEXT UNIQUE NOT NULL".
        return property == QStringLiteral("body")
            ? uint64_t(DatabaseSQLColumnOptionUnique | DatabaseSQLColumnOptionNotNull)
            : 0;
    }
};

// Each hook here has a test that leans on it: the collation lets a title be found whatever its
// letter case, the foreign key ties note to the Note class, and the index appears by name in the
// expected schema.
class AttachmentHooks : public DatabaseObjectHooks {
public:
    uint64_t sqlColumnOptionsForProperty(const QMetaObject&, const QString& property) const override
    {
        return property == QStringLiteral("title") ? uint64_t(DatabaseSQLColumnOptionUTF8Collation) : 0;
    }
    QString sqlForeignKeyForProperty(const QMetaObject&, const QString& property) const override
    {
        // An empty string marks a property that refers to no other class.
        return property == QStringLiteral("note") ? QStringLiteral("Note") : QString();
    }
    QList<QStringList> sqlPropertyIndices(const QMetaObject&) const override
    {
        // One inner list per index, its columns in order. This one yields "Attachment_note_title
        // ON Attachment (note,title)", so swapping the two changes both the index name and the
        // text the first test expects.
        return {{QStringLiteral("note"), QStringLiteral("title")}};
    }
};

// A null table name keeps the class out of the database: the first test finds no Draft among the
// table definitions although the class has an entry below.
class DraftHooks : public DatabaseObjectHooks {
public:
    QString sqlTableName(const QMetaObject&) const override { return QString(); }
};

namespace {
// The entries below receive the addresses of these objects, not copies, so they are
// namespace-scope constants that last as long as the program and are defined ahead of the entries.
const NoteHooks kNoteHooks;
const AttachmentHooks kAttachmentHooks;
const DraftHooks kDraftHooks;
} // namespace

// The first test compares the table names as an ordered list, Note, Attachment, PinnedNote, which
// is the order of these entries.
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Note, &kNoteHooks);
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Attachment, &kAttachmentHooks);
DATABASE_OBJECT_ENTRY(PinnedNote);
DATABASE_OBJECT_ENTRY_WITH_HOOKS(Draft, &kDraftHooks);

namespace {

using Rows = std::vector<std::string>;

const QMetaObject& kNote = Note::staticMetaObject;
const QMetaObject& kAttachment = Attachment::staticMetaObject;
const QMetaObject& kPinnedNote = PinnedNote::staticMetaObject;

// The note returned has no row yet: its row ID is 0 until an insert succeeds. The creation date
// stays null, since the property has no setter.
std::shared_ptr<Note> MakeNote(const QString& body, int rank)
{
    auto note = Note::init();
    note->setBody(body);
    note->setRank(rank);
    return note;
}

// The note argument is a row ID, so the note must have been inserted before its attachment is
// made.
std::shared_ptr<Attachment> MakeAttachment(int note, const QString& title)
{
    auto attachment = Attachment::init();
    attachment->setNote(note);
    attachment->setTitle(title);
    attachment->setLink(QUrl(QStringLiteral("https://example.com/files/a b?name=%1").arg(title)));
    // The length is given because the data starts with a zero byte: without it QByteArray would
    // stop at that byte and come out empty.
    attachment->setData(QByteArray("\x00\x01\x02", 3));
    attachment->setSize(1.5);
    return attachment;
}

// Turns a fetch result into something one comparison can check. A failed fetch gives the single
// entry "<failed>" and a fetch that finds nothing gives an empty list, so a test expecting no rows
// cannot pass on an error.
QStringList Bodies(const std::optional<DatabaseObjectList>& objects)
{
    QStringList bodies;
    if (!objects) {
        bodies.append(QStringLiteral("<failed>"));
        return bodies;
    }
    for (const DatabaseObjectRef& object : *objects) {
        // Reading by property name needs no cast, so the list may hold Note or PinnedNote objects
        // alike.
        bodies.append(object->valueForProperty(QStringLiteral("body")).toString());
    }
    return bodies;
}

// Gives each test a new database file in its own temporary folder, and two connections from one
// pool. What a test writes through one connection it can check through the other, or through a
// plain SQLite handle that bypasses the object store.
class ObjectStoreEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        m_path = m_folder.filePath(QStringLiteral("store.db"));
        // The tables must exist before the pool hands out connections, as the tests insert and
        // fetch straight away.
        ASSERT_TRUE(DatabaseConnection::initializeDatabaseAtPath(m_path));
        m_pool = DatabaseConnectionPool::initWithDatabasePath(m_path);
        m_writer = m_pool->retrieveConnection();
        m_reader = m_pool->retrieveConnection();
        ASSERT_TRUE(m_writer && m_reader);
        // With one connection in both roles, the reader would see the writer's uncommitted rows
        // and the isolation checks would mean nothing.
        ASSERT_NE(m_writer, m_reader);
    }

    void TearDown() override
    {
        // The pool is null when SetUp stopped early, as Google Test still calls TearDown then, and
        // when a test has released the pool itself.
        if (m_pool) {
            m_pool->recycleUsedConnection(m_writer);
            m_pool->recycleUsedConnection(m_reader);
        }
    }

    // What an independent SQLite handle finds in the file.
    Rows query(const char* sql, const QString& path = QString())
    {
        // A new handle for each query sees what has been committed to the file, not what a
        // connection may still hold in an open transaction. A null path stands for the fixture's
        // own database.
        DatabaseDirectHandle handle = DatabaseOpenDirect(path.isNull() ? m_path : path);
        return QuerySQLite(handle.get(), sql);
    }

    // Everything the file holds that has a text, in the order of these texts.
    Rows schema(const QString& path = QString())
    {
        // The rows left out by the condition are the indexes SQLite makes by itself, such as the
        // one behind the UNIQUE body, whose sql column is NULL.
        Rows rows = query("SELECT type, name, sql FROM sqlite_master WHERE sql IS NOT NULL", path);
        // Sorting makes two schemas comparable whatever order their tables were created in; an
        // expected list must be sorted the same way.
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    // Declared first and so destroyed last: the connections and the pool let go of the file before
    // the folder is removed.
    QTemporaryDir m_folder;
    QString m_path;
    std::shared_ptr<DatabaseConnectionPool> m_pool;
    std::shared_ptr<DatabasePoolConnection> m_writer;
    std::shared_ptr<DatabasePoolConnection> m_reader;
};

} // namespace

TEST_F(ObjectStoreEndToEndTest, InitialisationCreatesExactlyWhatTheDefinitionsSay)
{
    const QList<DatabaseSQLTable> tables = DatabaseSQLTableRegistry::shared().definitions();
    QStringList names;
    // Starts with what the table definitions do not list: the index asked for by AttachmentHooks,
    // and the sqlite_sequence table that SQLite adds as soon as a table uses AUTOINCREMENT.
    Rows expected{"index|Attachment_note_title|CREATE INDEX Attachment_note_title ON Attachment (note,title)",
        "table|sqlite_sequence|CREATE TABLE sqlite_sequence(name,seq)"};
    for (const DatabaseSQLTable& table : tables) {
        names.append(table->name);
        expected.push_back("table|" + table->name.toStdString() + "|" + table->createStatement.toStdString());
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, (QStringList{QStringLiteral("Note"), QStringLiteral("Attachment"), QStringLiteral("PinnedNote")}));
    EXPECT_EQ(schema(), expected);
    // Spelled out in full, because the loop above compares the file with the definitions and would
    // not notice a mistake in the definitions themselves. Inherited and own columns are mixed in
    // alphabetical order after _id_.
    EXPECT_EQ(QString::fromUtf8(DatabaseObject::sqlTableOfClass(kPinnedNote)->createStatement),
        QStringLiteral("CREATE TABLE PinnedNote (_id_ INTEGER PRIMARY KEY AUTOINCREMENT, body TEXT UNIQUE NOT NULL, "
                       "created REAL, pinned REAL, rank INTEGER)"));

    // Initialising a database that already has these tables must succeed, change nothing and log
    // no problem.
    SharedLogRecorder log;
    EXPECT_TRUE(DatabaseConnection::initializeDatabaseAtPath(m_path));
    EXPECT_EQ(schema(), expected);
    EXPECT_TRUE(log.problems().empty());
}

TEST_F(ObjectStoreEndToEndTest, CommittedRowsAreSeenByAnotherConnection)
{
    ASSERT_TRUE(m_writer->beginTransaction());
    auto alpha = MakeNote(QStringLiteral("alpha"), 1);
    auto beta = MakeNote(QStringLiteral("beta"), 2);
    ASSERT_TRUE(m_writer->insertObject(alpha.get()));
    ASSERT_TRUE(m_writer->insertObject(beta.get()));
    for (const QString& title : {QStringLiteral("Écran"), QStringLiteral("plan")}) {
        // The insert of alpha has already set its row ID, although the transaction is still open.
        // The temporary attachment lives until the end of the full expression, so the raw pointer
        // stays valid during the call.
        ASSERT_TRUE(m_writer->insertObject(MakeAttachment(alpha->sqlRowID(), title).get()));
    }
    EXPECT_EQ(m_reader->countObjectsOfClass(kNote), 0u) << "nothing is seen before the commit";
    ASSERT_TRUE(m_writer->commitTransaction());

    EXPECT_EQ(m_reader->countObjectsOfClass(kNote), 2u);
    EXPECT_EQ(m_reader->countObjectsOfClassWithPropertyMatchingValue(kAttachment, QStringLiteral("note"),
                  QVariant(alpha->sqlRowID())),
        2u);
    const DatabaseObjectRef found = m_reader->fetchObjectOfClassWithUniqueProperty(kNote, QStringLiteral("body"),
        QVariant(QStringLiteral("beta")));
    ASSERT_TRUE(found);
    EXPECT_EQ(found->sqlRowID(), beta->sqlRowID());
    EXPECT_EQ(found->valueForProperty(QStringLiteral("rank")), QVariant(2));
    // Filling an object from a row does not count as a modification, even though it sets the
    // values.
    EXPECT_FALSE(found->wasModified());
    // The title compares under the "utf8" collation: letter case, accented capitals included,
    // does not count.
    EXPECT_EQ(Bodies(m_reader->fetchObjectsOfClassJoiningObjectsOfClass(kNote, kAttachment, QStringLiteral("note"),
                  QStringLiteral("Attachment.title = 'éCRAN'"), 0)),
        QStringList{QStringLiteral("alpha")});
    // Without a condition the join gives one result per attachment: alpha has two and appears
    // twice, beta has none and does not appear.
    EXPECT_EQ(Bodies(m_reader->fetchObjectsOfClassJoiningObjectsOfClass(kNote, kAttachment, QStringLiteral("note"),
                  QString(), 0)),
        (QStringList{QStringLiteral("alpha"), QStringLiteral("alpha")}));
}

TEST_F(ObjectStoreEndToEndTest, ChangedValuesReachTheOtherConnectionAsStored)
{
    auto note = MakeNote(QStringLiteral("gamma"), 3);
    ASSERT_TRUE(m_writer->insertObject(note.get()));
    auto attachment = MakeAttachment(note->sqlRowID(), QStringLiteral("draft"));
    ASSERT_TRUE(m_writer->insertObject(attachment.get()));
    auto pinned = PinnedNote::init();
    pinned->setBody(QStringLiteral("pinned"));
    pinned->setPinned(DatabaseDate(86400.25));
    ASSERT_TRUE(m_writer->insertObject(pinned.get()));
    // Fetched before the update, so that the later refetch has old values to replace in an
    // existing object.
    const DatabaseObjectRef stale = m_reader->fetchObjectOfClassWithSQLRowID(kAttachment, attachment->sqlRowID());
    ASSERT_TRUE(stale);

    // The space and the accented letters have to be encoded for storage: the file holds
    // "final%20version" and "%C3%A9t%C3%A9", and reading that back must give an equal QUrl.
    const QUrl link(QStringLiteral("https://example.com/final version?lang=fr&q=été"));
    attachment->setTitle(QStringLiteral("final"));
    attachment->setLink(link);
    attachment->setData(QByteArray("PK\x03\x04", 4));
    attachment->setSize(-0.125);
    // Setters mark the object as modified, and a successful update clears the mark.
    EXPECT_TRUE(attachment->wasModified());
    ASSERT_TRUE(m_writer->updateObject(attachment.get()));
    EXPECT_FALSE(attachment->wasModified());

    ASSERT_TRUE(m_reader->refetchObject(stale.get()));
    // The cast is sound because the object was fetched as an Attachment. The refetch changed it in
    // place, so the same pointer now shows the new values.
    const auto* refetched = static_cast<const Attachment*>(stale.get());
    EXPECT_EQ(refetched->title(), QStringLiteral("final"));
    EXPECT_EQ(refetched->link(), link);
    EXPECT_EQ(refetched->data(), QByteArray("PK\x03\x04", 4));
    EXPECT_EQ(refetched->size(), -0.125);
    EXPECT_EQ(refetched->note(), note->sqlRowID());

    // As SQLite holds them: dates as REAL seconds since 2001, links as their encoded text.
    EXPECT_EQ(query("SELECT typeof(note), typeof(title), title, typeof(link), link, typeof(data), hex(data), "
                    "typeof(size), size FROM Attachment"),
        Rows{"integer|text|final|text|https://example.com/final%20version?lang=fr&q=%C3%A9t%C3%A9|blob|504B0304|real|-"
             "0.125"});
    // The pinned date is one day, 86400 seconds, and a quarter of a second after the start of
    // 2001. The column created is NULL since the insert leaves it out.
    EXPECT_EQ(query("SELECT typeof(pinned), pinned, typeof(created) FROM PinnedNote"), Rows{"real|86400.25|null"});

    // A column no update writes is still read back.
    DatabaseDirectHandle direct = DatabaseOpenDirect(m_path);
    // Plain SQL is the way in here, as mapped writes skip this column. The value is negative, a
    // date before 2001, and has a fraction, and both must survive. PinnedNote has its own table,
    // so its created column stays NULL, as checked below.
    DatabaseExecDirect(direct.get(), "UPDATE Note SET created = -3600.5");
    ASSERT_TRUE(m_reader->refetchObject(note.get()));
    EXPECT_EQ(note->created(), DatabaseDate(-3600.5));
    const DatabaseObjectRef pinnedCopy = m_reader->fetchObjectOfClassWithSQLRowID(kPinnedNote, pinned->sqlRowID());
    ASSERT_TRUE(pinnedCopy);
    EXPECT_EQ(static_cast<const PinnedNote*>(pinnedCopy.get())->pinned(), DatabaseDate(86400.25));
    EXPECT_TRUE(static_cast<const PinnedNote*>(pinnedCopy.get())->created().isNull());
}

TEST_F(ObjectStoreEndToEndTest, ANestedRollbackIsNeverSeen)
{
    auto kept = MakeNote(QStringLiteral("kept"), 1);
    auto dropped = MakeNote(QStringLiteral("dropped"), 2);
    ASSERT_TRUE(m_writer->beginTransaction());
    ASSERT_TRUE(m_writer->insertObject(kept.get()));
    // A second begin inside an open transaction starts a nested level. The rollback then undoes
    // that level alone, and the commit keeps the first note.
    ASSERT_TRUE(m_writer->beginTransaction());
    ASSERT_TRUE(m_writer->insertObject(dropped.get()));
    ASSERT_TRUE(m_writer->rollbackTransaction());
    ASSERT_TRUE(m_writer->commitTransaction());

    EXPECT_EQ(Bodies(m_reader->fetchAllObjectsOfClass(kNote)), QStringList{QStringLiteral("kept")});
    EXPECT_FALSE(m_reader->fetchObjectOfClassWithUniqueProperty(kNote, QStringLiteral("body"),
        QVariant(QStringLiteral("dropped"))));
    // The object still names the row that was undone; refetching finds it gone.
    ASSERT_NE(dropped->sqlRowID(), 0);
    EXPECT_FALSE(m_reader->refetchObject(dropped.get()));
    // The failed refetch resets the ID to 0, the value of an object without a row.
    EXPECT_EQ(dropped->sqlRowID(), 0);
}

TEST_F(ObjectStoreEndToEndTest, AnInsertWhileAnotherConnectionWritesFailsAfterItsRetries)
{
    // BEGIN IMMEDIATE takes SQLite's write lock at once, without writing anything. The reader
    // holds it here, so the writer's insert finds the database busy until the ROLLBACK below.
    ASSERT_TRUE(m_reader->executeRawSQLStatements(QStringLiteral("BEGIN IMMEDIATE")));
    auto note = MakeNote(QStringLiteral("late"), 1);
    {
        // The inner block confines the recorder to the one insert that must fail.
        SharedLogRecorder log;
        EXPECT_FALSE(m_writer->insertObject(note.get()));
        const std::vector<QString> retries = log.at(kLogLevel_Verbose);
        // The retries are numbered 0 to 4 in the log, with a wait of 20 ms announced for each, so
        // the insert gives up after roughly 100 ms. A single error follows, carrying SQLite's busy
        // code, 5.
        ASSERT_EQ(retries.size(), 5u);
        for (int retry = 0; retry < 5; ++retry) {
            EXPECT_TRUE(retries[retry].startsWith(QStringLiteral("SQLite database is busy: trying again in 20 ms")));
            EXPECT_TRUE(retries[retry].endsWith(QStringLiteral("| retries = %1)").arg(retry)))
                << retries[retry].toStdString();
        }
        EXPECT_EQ(log.at(kLogLevel_Error),
            std::vector<QString>{QStringLiteral("Failed inserting %1 into %2: database is locked (5)")
                                     .arg(miniDescription(note.get()), m_writer->description())});
    }
    // A failed insert leaves the object as it was, without a row ID and still modified, so the
    // same object can be inserted once the lock is gone.
    EXPECT_EQ(note->sqlRowID(), 0);
    EXPECT_TRUE(note->wasModified());
    ASSERT_TRUE(m_reader->executeRawSQLStatements(QStringLiteral("ROLLBACK")));
    EXPECT_TRUE(m_writer->insertObject(note.get()));
    EXPECT_EQ(m_reader->countObjectsOfClass(kNote), 1u);
}

TEST_F(ObjectStoreEndToEndTest, ABackupKeepsItsSchemaAgainstAnIncompatibleTable)
{
    ASSERT_TRUE(m_writer->insertObject(MakeNote(QStringLiteral("original"), 4).get()));
    const QString copy = m_folder.filePath(QStringLiteral("copy.db"));
    ASSERT_TRUE(m_writer->backupToNewDatabaseAtPath(copy));
    const Rows copied = schema(copy);
    EXPECT_EQ(copied, schema());
    EXPECT_EQ(query("SELECT body, rank FROM Note", copy), Rows{"original|4"});

    // Another Note table, listed after a table the copy lacks: neither is kept.
    auto extra = DatabaseSchemaTable::initWithName(QStringLiteral("Label"), QStringLiteral("SELECT Label.* FROM Label"),
        QString(), {DatabaseSchemaColumn::initWithName(QStringLiteral("name"), DatabaseSQLColumnTypeString, 0)});
    // This Note has a body without constraints and no created or rank column, so its table text
    // differs from that of the Note table already in the copy.
    auto other = DatabaseSchemaTable::initWithName(QStringLiteral("Note"), QStringLiteral("SELECT Note.* FROM Note"),
        QString(), {DatabaseSchemaColumn::initWithName(QStringLiteral("body"), DatabaseSQLColumnTypeString, 0)});
    SharedLogRecorder log;
    EXPECT_FALSE(DatabaseConnection::initializeDatabaseAtPathUsingSchema(copy, {extra, other},
        QStringLiteral("INSERT INTO Note (body) VALUES ('extra')")));
    // Two errors in this order: the clash, with the existing table's text before the requested
    // one, then the failure of the initialisation as a whole.
    EXPECT_EQ(log.at(kLogLevel_Error),
        (std::vector<QString>{QStringLiteral("Database is already initialized with incompatible table:\n%1\n%2")
                                  .arg(QString::fromUtf8(DatabaseObject::sqlTableOfClass(kNote)->createStatement),
                                      QString::fromUtf8(other->sqlTable()->createStatement)),
            QStringLiteral("Failed initializing database at \"%1\": not an error (1)").arg(copy)}));
    // Comparing with the schema read before the attempt shows that no Label table stayed behind;
    // the next check shows that the extra row was not inserted either.
    EXPECT_EQ(schema(copy), copied);
    EXPECT_EQ(query("SELECT body, rank FROM Note", copy), Rows{"original|4"});
}

TEST_F(ObjectStoreEndToEndTest, TheDataIsThereWhenTheFileIsOpenedAgain)
{
    auto pinned = PinnedNote::init();
    pinned->setBody(QStringLiteral("lasting"));
    pinned->setRank(9);
    pinned->setPinned(DatabaseDate(-1.5));
    ASSERT_TRUE(m_writer->insertObject(pinned.get()));
    ASSERT_TRUE(m_writer->insertObject(MakeNote(QStringLiteral("plain"), 8).get()));
    // Releases the connections and then the pool, so the data must come from the file and not from
    // anything the fixture still holds. TearDown sees the null pool and has nothing to recycle.
    m_writer.reset();
    m_reader.reset();
    m_pool.reset();

    auto reopened = DatabaseConnection::initWithDatabaseAtPath(m_path, false);
    ASSERT_TRUE(reopened);
    const std::optional<DatabaseObjectList> pins = reopened->fetchAllObjectsOfClass(kPinnedNote);
    ASSERT_TRUE(pins);
    ASSERT_EQ(pins->size(), 1);
    const auto* read = static_cast<const PinnedNote*>(pins->front().get());
    EXPECT_EQ(read->body(), QStringLiteral("lasting"));
    EXPECT_EQ(read->rank(), 9);
    EXPECT_EQ(read->pinned(), DatabaseDate(-1.5));
    // PinnedNote derives from Note but its rows live in another table, so fetching notes does not
    // return "lasting".
    EXPECT_EQ(Bodies(reopened->fetchAllObjectsOfClass(kNote)), QStringList{QStringLiteral("plain")});
}

// Eight threads try 12 inserts each, 96 in all, through one pool. Some may be refused because
// another connection is writing; the test does not fix how many, but requires the file, the return
// values and the log to agree.
TEST_F(ObjectStoreEndToEndTest, ThreadsSharingOnePoolInsertWhatTheySay)
{
    constexpr int kThreads = 8;
    constexpr int kInserts = 12;
    std::mutex mutex;
    std::set<std::string> inserted;
    std::atomic<int> refused{0};
    SharedLogRecorder log;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kInserts; ++i) {
                // Thread and loop numbers make each body different, for example "thread 3 note 7",
                // so the UNIQUE constraint cannot be the cause of a refusal.
                const QString body = QStringLiteral("thread %1 note %2").arg(t).arg(i);
                auto connection = m_pool->retrieveConnection();
                if (!connection) {
                    ADD_FAILURE() << "no connection";
                    continue;
                }
                if (connection->insertObject(MakeNote(body, i).get())) {
                    // The set is shared by the threads and needs the mutex; the refusals are
                    // counted in an atomic and do not.
                    std::lock_guard lock(mutex);
                    inserted.insert(body.toStdString());
                } else {
                    ++refused;
                }
                m_pool->recycleUsedConnection(connection);
            }
        });
    }
    // Once all threads have ended, the set can be read below without the lock.
    for (std::thread& thread : threads) {
        thread.join();
    }
    const Rows stored = query("SELECT body FROM Note ORDER BY body");
    EXPECT_EQ(std::set<std::string>(stored.begin(), stored.end()), inserted);
    // Sets drop duplicates, so the comparison above would miss a body stored twice; the row count
    // does not.
    EXPECT_EQ(stored.size(), inserted.size());
    const std::vector<QString> errors = log.at(kLogLevel_Error);
    // Each refused insert must log exactly one error, and the loop below accepts no cause other
    // than the lock.
    EXPECT_EQ(errors.size(), std::size_t(refused.load()));
    for (const QString& error : errors) {
        EXPECT_TRUE(error.startsWith(QStringLiteral("Failed inserting <Note "))) << error.toStdString();
        EXPECT_TRUE(error.endsWith(QStringLiteral(": database is locked (5)"))) << error.toStdString();
    }
    std::printf("%d of %d inserts refused as busy\n", refused.load(), kThreads * kInserts);
}

// ---------------------------------------------------------------------------------------------
// The default database, in a child whose working directory is a temporary folder

TEST(ObjectStoreEndToEndChild, DISABLED_DefaultDatabase)
{
    // The DISABLED_ prefix keeps this test out of ordinary runs; the test below starts it in a
    // child process and passes the folder in the environment. The working directory must be set
    // before the default database is first used, as its path depends on it.
    const QString folder = qEnvironmentVariable("CORVANE_TEST_FOLDER");
    ASSERT_TRUE(QDir::setCurrent(folder));
    const QString path = QDir(folder).filePath(QStringLiteral("Database.db"));
    // A folder with the database's name makes the first opening fail. Once it is removed the next
    // call must succeed, so the failure may not be remembered.
    ASSERT_TRUE(QDir(folder).mkdir(QStringLiteral("Database.db")));
    EXPECT_FALSE(DatabaseConnection::defaultDatabaseConnection());
    ASSERT_TRUE(QDir(folder).rmdir(QStringLiteral("Database.db")));

    const std::shared_ptr<DatabaseConnection> connection = DatabaseConnection::defaultDatabaseConnection();
    ASSERT_TRUE(connection);
    EXPECT_EQ(DatabaseConnection::defaultDatabasePath(), path);
    auto note = MakeNote(QStringLiteral("by default"), 5);
    ASSERT_TRUE(connection->beginTransaction());
    ASSERT_TRUE(connection->insertObject(note.get()));
    ASSERT_TRUE(connection->commitTransaction());

    // The shared pool opens the same file.
    auto pooled = DatabaseConnectionPool::sharedPool()->retrieveConnection();
    ASSERT_TRUE(pooled);
    EXPECT_EQ(Bodies(pooled->fetchAllObjectsOfClass(kNote)), QStringList{QStringLiteral("by default")});
    // The Attachment table was created along with Note, although nothing was put in it.
    EXPECT_EQ(pooled->countObjectsOfClass(kAttachment), 0u);
    // A failed ASSERT returns before this line, so the parent takes the text as proof that the
    // child ran to its end.
    std::printf("child finished\n");
}

TEST(ObjectStoreEndToEnd, TheDefaultDatabaseIsInitialisedThenOpened)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const ChildResult result = RunTestInChild(QStringLiteral("ObjectStoreEndToEndChild.DISABLED_DefaultDatabase"),
        {QStringLiteral("CORVANE_TEST_FOLDER=") + folder.path()});
    // The exit status alone is not enough: it reports failed expectations, but would also be 0 if
    // no test had matched the name. The text covers that case.
    EXPECT_EQ(result.exitStatus, 0) << result.standardOutput.toStdString();
    EXPECT_TRUE(result.standardOutput.contains("child finished")) << result.standardOutput.toStdString();
    // Shows that the child's first attempt did fail, and for the intended reason; otherwise the
    // later success would prove nothing about recovery.
    EXPECT_TRUE(result.standardOutput.contains(
        QStringLiteral("Failed initializing database at \"%1\": unable to open database file (14)")
            .arg(folder.filePath(QStringLiteral("Database.db")))
            .toUtf8()));
    // isFile is false for a folder, so this confirms that a real database file has taken the place
    // of the obstacle.
    EXPECT_TRUE(QFileInfo(folder.filePath(QStringLiteral("Database.db"))).isFile());
}

#include "ObjectStoreEndToEndTest.moc"
