/*
 * Exercises the FileManager functions for MIME types, extended attributes, item removal and folder
 * listings, the last three against a real file system. Tests that touch files build their items in
 * a Scratch folder, call the functions there, and check the outcome through helpers built on
 * lstat, lgetxattr and std::filesystem, so a wrong answer is not confirmed by the code that gave
 * it. Tables of cases drive the loops, and SCOPED_TRACE names the failing row. Tests in the Child
 * suite need a process of their own, for lookup tables nobody has touched or a lowered limit on
 * open files; a plain run leaves them out, and a partner test starts each by name through
 * RunTestInChild.
 */
#include "FileManagerExtensions.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>

#include <fcntl.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace FileManager;

// A scratch folder that the tests fill themselves.
class Scratch {
public:
    // EXPECT and not ASSERT, because a fatal gtest assertion returns from its function with an
    // expression a constructor cannot return.
    Scratch() { EXPECT_TRUE(folder.isValid()); }
    // Qt cannot remove names that are no UTF-8.
    ~Scratch() { fs::remove_all(native()); }

    // An empty name stands for the scratch folder itself. Other names must be relative; the path
    // is only joined, so nothing needs to exist there yet.
    QString path(const QString& name = {}) const { return name.isEmpty() ? folder.path() : folder.filePath(name); }
    // Goes through the same encodeName bytes as the raw system calls in the tests, so
    // std::filesystem and those calls mean the same item.
    fs::path native(const QString& name = {}) const { return fs::path(QFile::encodeName(path(name)).toStdString()); }

    // Creates the folders on the way, so file("tree/sub/.hidden") also makes tree and tree/sub.
    // The contents are on disk for the caller because the QFile closes, and so flushes, when this
    // returns.
    QString file(const QString& name, const QByteArray& contents = "contents") const
    {
        fs::create_directories(native(name).parent_path());
        QFile file(path(name));
        EXPECT_TRUE(file.open(QIODevice::WriteOnly)) << name.toStdString();
        file.write(contents);
        return file.fileName();
    }
    // A folder that is already there is no error, so tests may name overlapping paths in any
    // order.
    QString folderAt(const QString& name) const
    {
        fs::create_directories(native(name));
        return path(name);
    }
    // The link holds the target as given, so a relative target resolves beside the link.
    QString link(const QString& name, const QString& target) const
    {
        // Unlike file() and folderAt(), this makes no parent folders: the folder that is to hold
        // the link must exist first, or create_symlink throws. The target may be missing, which is
        // how the tests get dangling links.
        fs::create_symlink(fs::path(QFile::encodeName(target).toStdString()), native(name));
        return path(name);
    }

private:
    // Members are destroyed after the destructor's body has run, so QTemporaryDir's own clean-up
    // comes when the folder is already gone.
    QTemporaryDir folder;
};

// symlink_status looks at the item itself, so a dangling link answers true; fs::status would
// follow it and find nothing.
bool IsLink(const QString& path)
{
    return fs::is_symlink(fs::symlink_status(QFile::encodeName(path).toStdString()));
}

// lstat does not follow a link named last, so a dangling link exists here even though its target
// does not. The removal tests rely on this to tell a link that was kept from one that was removed.
bool Exists(const QString& path)
{
    struct stat status {};
    return lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// The value as the system holds it under its full Linux name, or null data when it has none.
QByteArray RawAttribute(const QString& path, const char* fullName)
{
    // A value longer than 256 bytes makes lgetxattr fail and would read as absent, so tests may
    // only store short values under names they check this way.
    char buffer[256];
    const ssize_t size = lgetxattr(QFile::encodeName(path).constData(), fullName, buffer, sizeof buffer);
    // A size of 0 still passes a real pointer, which gives an empty but non-null array: the
    // attribute is there and holds nothing.
    return size < 0 ? QByteArray() : QByteArray(buffer, size);
}

// True when the folder's file system takes user attributes; tests that need them skip otherwise.
bool TakesUserAttributes(const Scratch& scratch)
{
    // Writing a real attribute is the test of support, since it depends on the file system behind
    // the temporary folder. The probe file is removed again so that it does not turn up among the
    // items a test builds.
    const QString probe = scratch.file(QStringLiteral("probe"));
    const bool takes = lsetxattr(QFile::encodeName(probe).constData(), "user.probe", "1", 1, 0) == 0;
    QFile::remove(probe);
    return takes;
}

// A macro because GTEST_SKIP returns from the function it stands in; inside a helper function it
// would leave only the helper, and the test would run on.
#define SKIP_WITHOUT_USER_ATTRIBUTES(scratch)                                                        \
    if (!TakesUserAttributes(scratch)) {                                                             \
        GTEST_SKIP() << "the temporary folder's file system does not take user extended attributes"; \
    }

TEST(FileManagerExtensions, MimeTypeFromPathExtension)
{
    struct Case {
        QString extension;
        QString expected; // null: no answer
    };
    const Case cases[] = {
        {QStringLiteral("css"), QStringLiteral("text/css")},
        {QStringLiteral("CSS"), QStringLiteral("text/css")},
        {QStringLiteral("jpg"), QStringLiteral("image/jpeg")},
        {QStringLiteral("JPEG"), QStringLiteral("image/jpeg")},
        {QStringLiteral("Png"), QStringLiteral("image/png")},
        {QStringLiteral("pdf"), QStringLiteral("application/pdf")},
        {QStringLiteral("txt"), QStringLiteral("text/plain")},
        // Qt's default type for what it does not know is no answer.
        {QStringLiteral("corvaneunknown"), QString()},
        {QStringLiteral("bin.corvaneunknown"), QString()},
        {QString(), QString()},
        {QStringLiteral(""), QString()},
        // Read as a path, this would be the file name "Makefile".
        {QStringLiteral("x/Makefile"), QString()},
    };
    // The extension is matched without regard to case, so "CSS" and "css" both give text/css,
    // while unknown, empty and path-like input gives a null string.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension.toStdString());
        const QString type = mimeTypeFromPathExtension(c.extension);
        EXPECT_EQ(type, c.expected);
        // Qt compares a null and an empty string as equal, so the line above would accept "" where
        // null is expected. This check tells the two apart.
        EXPECT_EQ(type.isNull(), c.expected.isNull());
    }
}

TEST(FileManagerExtensions, PathExtensionFromMimeType)
{
    struct Case {
        QString mimeType;
        QString expected;
    };
    // A type with several extensions has one preferred answer: image/jpeg gives "jpg", although
    // "jpeg" maps to the same type in the test above.
    const Case cases[] = {
        {QStringLiteral("text/css"), QStringLiteral("css")},
        {QStringLiteral("Text/CSS"), QStringLiteral("css")},
        {QStringLiteral("image/jpeg"), QStringLiteral("jpg")},
        {QStringLiteral("IMAGE/PNG"), QStringLiteral("png")},
        {QStringLiteral("application/pdf"), QStringLiteral("pdf")},
        {QStringLiteral("text/plain"), QStringLiteral("txt")},
        // Known, but no file name carries it.
        {QStringLiteral("inode/directory"), QString()},
        {QStringLiteral("application/x-corvane-unknown"), QString()},
        {QStringLiteral("not a type"), QString()},
        {QString(), QString()},
        {QStringLiteral(""), QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mimeType.toStdString());
        const QString extension = pathExtensionFromMimeType(c.mimeType);
        EXPECT_EQ(extension, c.expected);
        EXPECT_EQ(extension.isNull(), c.expected.isNull());
        if (!c.expected.isNull()) {
            // The way back gives the type in lower case, so "Text/CSS" leads to "css" and then to
            // "text/css".
            EXPECT_EQ(mimeTypeFromPathExtension(extension), c.mimeType.toLower()); // and back
        }
    }
}

// The DISABLED_ prefix keeps gtest from running this in an ordinary run, where an earlier lookup
// in the same process would already have built the tables and left no race to test.
TEST(FileManagerExtensionsChild, DISABLED_FirstLookupsFromManyThreadsAtOnce)
{
    // Nothing has looked anything up yet in this process: the override tables are built by
    // whichever thread gets there first while the others wait for them.
    std::atomic<int> waiting{8};
    // Counts threads and not single lookups: the || below adds at most one for each thread.
    std::atomic<int> wrong{0};
    std::vector<std::thread> threads;
    // The number of threads must equal the start value of waiting. With fewer threads the counter
    // would never reach 0 and they would spin for ever.
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] {
            --waiting;
            // A spinning start gate: each thread takes itself off the count and holds here until
            // the last has arrived, so that the first lookups fall as close together as possible.
            while (waiting > 0) {
            }
            if (mimeTypeFromPathExtension(QStringLiteral("CSS")) != QLatin1String("text/css")
                || pathExtensionFromMimeType(QStringLiteral("TEXT/css")) != QLatin1String("css")) {
                ++wrong;
            }
        });
    }
    for (std::thread& thread : threads) {
        // Joining first makes the count final, and the threads use waiting and wrong by reference,
        // so both must outlive them.
        thread.join();
    }
    // Ends the process inside the test, so the parent reads this verdict and not gtest's own: 0
    // when every thread got both answers, 3 otherwise.
    exit(wrong == 0 ? 0 : 3);
}

TEST(FileManagerExtensions, FirstLookupsFromManyThreadsAtOnceAgree)
{
    // The string is the suite and test name of the disabled test above and must be changed
    // together with it.
    const ChildResult child = RunTestInChild(
        QStringLiteral("FileManagerExtensionsChild.DISABLED_FirstLookupsFromManyThreadsAtOnce"));
    // A race while the tables are built may end in a crash and not in a wrong answer, so both are
    // checked, with the child's error output as the message.
    EXPECT_FALSE(child.crashed) << child.standardError.toStdString();
    EXPECT_EQ(child.exitStatus, 0) << child.standardError.toStdString();
}

TEST(FileManagerExtensions, AttributesOfAFileAndAFolderTravelWhole)
{
    Scratch scratch;
    SKIP_WITHOUT_USER_ATTRIBUTES(scratch);
    struct Case {
        const char* what;
        QByteArray value;
        QString text; // null: not UTF-8
    };
    // The value with zeros gives its length, 4, by hand, because a constructor that measures the
    // string would stop at the first byte and store nothing. Rows with a null text still have to
    // come back whole as data.
    const Case cases[] = {
        {"text", QByteArrayLiteral("a value"), QStringLiteral("a value")},
        {"non-ASCII text", QStringLiteral("Zürich – 東京").toUtf8(), QStringLiteral("Zürich – 東京")},
        {"text led by a byte-order mark", QByteArrayLiteral("\xef\xbb\xbfmark"),
            QChar(0xfeff) + QStringLiteral("mark")},
        {"bytes with zeros", QByteArray("\x00\x01\xff\x00", 4), QString()},
        {"empty", QByteArray("", 0), QStringLiteral("")},
        // A sequence cut short at the end is no UTF-8 either.
        {"text ending in half a sequence", QByteArrayLiteral("ab\xe2\x82"), QString()},
        {"text ending in a lead byte", QByteArrayLiteral("ab\xf0"), QString()},
        {"half a sequence alone", QByteArrayLiteral("\xf0\x9f\x98"), QString()},
    };
    // The cases run one after another on the same attribute without removing it, so a shorter
    // value also has to replace a longer one completely, such as the 4 bytes that follow the 7 of
    // the marked text.
    for (const QString& path : {scratch.file(QStringLiteral("file")), scratch.folderAt(QStringLiteral("folder"))}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << path.toStdString() << ": " << c.what);
            const QString name = QStringLiteral("corvane.value");
            ASSERT_TRUE(setExtendedAttributeData(c.value, name, path));
            const QByteArray data = extendedAttributeDataWithName(name, path);
            EXPECT_FALSE(data.isNull()); // an empty attribute is there
            EXPECT_EQ(data, c.value);
            const QString text = extendedAttributeStringWithName(name, path);
            EXPECT_EQ(text, c.text);
            // Null means the bytes are no UTF-8, while the empty attribute must give an empty
            // string that is not null; the comparison above cannot tell these apart.
            EXPECT_EQ(text.isNull(), c.text.isNull());

            // One byte more than the value, so that every length below fits in the buffer.
            QByteArray buffer(c.value.size() + 1, '\0');
            // The length must match the stored size exactly. For "a value", 7 bytes long, a length
            // of 7 succeeds, while 8 and 6 are both refused.
            EXPECT_TRUE(getExtendedAttributeBytes(buffer.data(), size_t(c.value.size()), name, path));
            EXPECT_EQ(buffer.left(c.value.size()), c.value);
            EXPECT_FALSE(getExtendedAttributeBytes(buffer.data(), size_t(buffer.size()), name, path))
                << "larger length";
            // An empty value has no smaller length to try: size_t(0) - 1 would wrap round to the
            // largest size_t and promise far more room than the buffer has.
            if (!c.value.isEmpty()) {
                EXPECT_FALSE(getExtendedAttributeBytes(buffer.data(), size_t(c.value.size()) - 1, name, path))
                    << "buffer too small";
            }
        }
    }
}

TEST(FileManagerExtensions, AttributeNamesGoToTheUserNamespaceUnlessTheyNameOne)
{
    Scratch scratch;
    SKIP_WITHOUT_USER_ATTRIBUTES(scratch);
    const QString path = scratch.file(QStringLiteral("file"));
    struct Case {
        QString name;
        const char* fullName;
    };
    // What decides is the prefix with its dot: "user.given" is taken as it stands, while
    // "userless" merely begins with the same letters and becomes "user.userless".
    const Case cases[] = {
        {QStringLiteral("color"), "user.color"},
        {QStringLiteral("com.example.tag"), "user.com.example.tag"},
        {QStringLiteral("user.given"), "user.given"},
        {QStringLiteral("userless"), "user.userless"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fullName);
        ASSERT_TRUE(setExtendedAttributeString(QStringLiteral("set"), c.name, path));
        // Reads under the full name straight from the system. Reading back through the FileManager
        // functions alone would also pass if writing and reading shared the same wrong name.
        EXPECT_EQ(RawAttribute(path, c.fullName), QByteArray("set"));
        EXPECT_EQ(extendedAttributeStringWithName(c.name, path), QStringLiteral("set"));
        EXPECT_TRUE(removeExtendedAttributeWithName(c.name, path));
        EXPECT_TRUE(RawAttribute(path, c.fullName).isNull());
    }
    // A name that already has the prefix must not be given a second one.
    EXPECT_TRUE(RawAttribute(path, "user.user.given").isNull());
}

TEST(FileManagerExtensions, AttributeReadsAndWritesThatFail)
{
    Scratch scratch;
    SKIP_WITHOUT_USER_ATTRIBUTES(scratch);
    const QString path = scratch.file(QStringLiteral("file"));
    const QString missingFile = scratch.path(QStringLiteral("missing"));
    const QString name = QStringLiteral("present");
    ASSERT_TRUE(setExtendedAttributeString(QStringLiteral("12345"), name, path));
    // Larger than the 5 bytes of "12345", so the refusals below do not come from lack of room.
    char buffer[16];

    // A null buffer is refused whatever the attribute.
    EXPECT_FALSE(getExtendedAttributeBytes(nullptr, 5, name, path));
    EXPECT_FALSE(getExtendedAttributeBytes(nullptr, 0, name, path));

    struct Case {
        const char* what;
        QString name;
        QString path;
    };
    // The order matters: the loop over writes further down picks rows 1 to 3 by index.
    const Case missing[] = {
        {"no such attribute", QStringLiteral("absent"), path},
        {"no such file", name, missingFile},
        {"empty name", QString(), path},
        {"empty path", name, QString()},
    };
    for (const Case& c : missing) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(getExtendedAttributeBytes(buffer, 5, c.name, c.path));
        EXPECT_TRUE(extendedAttributeDataWithName(c.name, c.path).isNull());
        EXPECT_TRUE(extendedAttributeStringWithName(c.name, c.path).isNull());
        EXPECT_FALSE(removeExtendedAttributeWithName(c.name, c.path));
    }
    // Row 0 is left out because writing an attribute that is absent creates it, which is a success
    // and no failure.
    for (const Case& c : {missing[1], missing[2], missing[3]}) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(setExtendedAttributeString(QStringLiteral("x"), c.name, c.path));
    }

    // A null pointer with a length is refused without creating anything; with length 0 it
    // writes an empty value.
    EXPECT_FALSE(setExtendedAttributeBytes(nullptr, 5, QStringLiteral("nullfive"), path));
    EXPECT_TRUE(RawAttribute(path, "user.nullfive").isNull());
    EXPECT_TRUE(setExtendedAttributeBytes(nullptr, 0, QStringLiteral("nullzero"), path));
    EXPECT_EQ(RawAttribute(path, "user.nullzero"), QByteArray(""));
    const QString emptyString = extendedAttributeStringWithName(QStringLiteral("nullzero"), path);
    EXPECT_TRUE(emptyString.isEmpty());
    // Empty but not null is how a caller tells an attribute without content from one that is
    // missing.
    EXPECT_FALSE(emptyString.isNull());

    // A null text has no bytes to write; an empty one writes an empty value.
    EXPECT_FALSE(setExtendedAttributeString(QString(), QStringLiteral("nulltext"), path));
    EXPECT_TRUE(RawAttribute(path, "user.nulltext").isNull());
    EXPECT_TRUE(setExtendedAttributeString(QStringLiteral(""), QStringLiteral("emptytext"), path));
    EXPECT_EQ(RawAttribute(path, "user.emptytext"), QByteArray(""));

    // A write replaces the whole value.
    ASSERT_TRUE(setExtendedAttributeString(QStringLiteral("1"), name, path));
    // The old value was "12345". Had the write only covered its first byte, all five bytes would
    // still be there.
    EXPECT_EQ(extendedAttributeDataWithName(name, path), QByteArray("1"));

    // Bytes that are no UTF-8 are data but no text.
    ASSERT_TRUE(setExtendedAttributeData(QByteArray("\xc3\x28"), QStringLiteral("latin"), path));
    EXPECT_EQ(extendedAttributeDataWithName(QStringLiteral("latin"), path), QByteArray("\xc3\x28"));
    // The byte 0xC3 opens a two-byte sequence and needs a follower from 0x80 to 0xBF; 0x28 is
    // outside that range, so the text is null although the data reads back.
    EXPECT_TRUE(extendedAttributeStringWithName(QStringLiteral("latin"), path).isNull());
}

// Builds a string from raw UTF-16 units. The length comes from the list, so a 0 unit does not end
// the string, and lone surrogates go in unchecked, which an ordinary literal would not allow. The
// units are copied, so the list need not outlive the call.
QString Units(std::initializer_list<char16_t> units)
{
    return QString(reinterpret_cast<const QChar*>(units.begin()), qsizetype(units.size()));
}

TEST(FileManagerExtensions, NamesAndPathsThatCannotReachTheSystemWholeReachNothing)
{
    struct Case {
        const char* what;
        QString name;        // an attribute name
        QByteArray seenName; // what the system would have been given for it
        QString item;        // a folder's name
        QString seenItem;    // the folder the system would have been given
    };
    // Cut at a NUL, or with each lone surrogate turned into a substitute, each of these names
    // another attribute or folder, which must stay as it is.
    const Case cases[] = {
        {"NUL", Units({'a', 0, 'b'}), "user.a", Units({'i', 't', 'e', 'm', 0, 'x'}), QStringLiteral("item")},
        {"lone high surrogate", Units({'n', 0xD800}), "user.n?", Units({'i', 't', 'e', 'm', 0xD800}),
            Units({'i', 't', 'e', 'm', 0xFFFD})},
        {"lone low surrogate", Units({0xDC00, 'n'}), "user.?n", Units({0xDC00, 'i', 't', 'e', 'm'}),
            Units({0xFFFD, 'i', 't', 'e', 'm'})},
        {"surrogates in the wrong order", Units({'n', 0xDC00, 0xD800}), "user.n??", Units({'i', 0xDC00, 0xD800}),
            Units({'i', 0xFFFD, 0xFFFD})},
    };
    // Support is asked once, in a folder of its own, because each case below starts with a fresh
    // one.
    const Scratch probe;
    SKIP_WITHOUT_USER_ATTRIBUTES(probe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const QString seen = scratch.folderAt(c.seenItem);
        // This is what a removal that reached the wrong folder would destroy; the last check of
        // the loop looks for it.
        scratch.file(c.seenItem + QStringLiteral("/inner"));
        const QByteArray seenPath = QFile::encodeName(seen);
        // Set by direct system calls, so the neighbouring attribute surely exists before the
        // functions are tried. The length 4 leaves out the terminating NUL.
        ASSERT_EQ(lsetxattr(seenPath.constData(), c.seenName.constData(), "kept", 4, 0), 0);
        ASSERT_EQ(lsetxattr(seenPath.constData(), "user.plain", "kept", 4, 0), 0);
        // Exactly as long as "kept". If a damaged name did reach the neighbour, the read would
        // succeed, so a refusal below cannot be blamed on a wrong length.
        char buffer[4];

        // First half: a bad attribute name on a good path. The neighbour must be neither
        // overwritten, removed nor read.
        EXPECT_FALSE(setExtendedAttributeString(QStringLiteral("new"), c.name, seen));
        EXPECT_FALSE(removeExtendedAttributeWithName(c.name, seen));
        EXPECT_TRUE(extendedAttributeDataWithName(c.name, seen).isNull());
        EXPECT_TRUE(extendedAttributeStringWithName(c.name, seen).isNull());
        EXPECT_FALSE(getExtendedAttributeBytes(buffer, 4, c.name, seen));
        EXPECT_EQ(RawAttribute(seen, c.seenName.constData()), QByteArray("kept"));

        // Second half: a good attribute name on a path whose last name is bad, with the folder
        // that path could be mistaken for standing beside it.
        const QString path = scratch.path() + QLatin1Char('/') + c.item;
        EXPECT_FALSE(setExtendedAttributeString(QStringLiteral("new"), QStringLiteral("plain"), path));
        EXPECT_FALSE(removeExtendedAttributeWithName(QStringLiteral("plain"), path));
        EXPECT_TRUE(extendedAttributeDataWithName(QStringLiteral("plain"), path).isNull());
        EXPECT_FALSE(getExtendedAttributeBytes(buffer, 4, QStringLiteral("plain"), path));
        EXPECT_EQ(RawAttribute(seen, "user.plain"), QByteArray("kept"));
        // The listings answer with no value at all; an empty list would claim that the folder was
        // read and held nothing.
        EXPECT_FALSE(directoriesInDirectoryAtPath(path, true).has_value());
        EXPECT_FALSE(filesInDirectoryAtPath(path, true, true).has_value());
        // False, although a path that is merely missing answers true: this one cannot be asked
        // about, so the function must not report the item as gone.
        EXPECT_FALSE(removeItemAtPathIfExists(path));
        EXPECT_TRUE(Exists(seen + QStringLiteral("/inner")));
    }
}

TEST(FileManagerExtensions, AttributeTextsThatAreNoUnicodeAreNotWritten)
{
    Scratch scratch;
    SKIP_WITHOUT_USER_ATTRIBUTES(scratch);
    const QString path = scratch.file(QStringLiteral("file"));
    struct Case {
        const char* what;
        QString value;
        QByteArray stored; // null: refused, nothing written
    };
    // The pair D83D DE00 is one character, U+1F600, and becomes the four bytes shown. It makes
    // sure that only surrogates without their partner are refused, not surrogates as such.
    const Case cases[] = {
        {"lone high surrogate", Units({'a', 0xD800}), QByteArray()},
        {"lone low surrogate", Units({0xDC00}), QByteArray()},
        {"surrogates in the wrong order", Units({'x', 0xDC00, 0xD800, 'y'}), QByteArray()},
        {"a pair", Units({0xD83D, 0xDE00}), QByteArrayLiteral("\xf0\x9f\x98\x80")},
        // A NUL is a character of the value like any other.
        {"NUL", Units({'a', 0, 'b'}), QByteArray("a\0b", 3)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected answer follows from the stored column: null stands for a refused write,
        // anything else for a successful one.
        EXPECT_EQ(setExtendedAttributeString(c.value, QStringLiteral("v"), path), !c.stored.isNull());
        EXPECT_EQ(RawAttribute(path, "user.v"), c.stored);
        // Clears the name for the next case, so that an absent value there means a refusal. The
        // answer is ignored because after a refused write there is nothing to remove.
        removeExtendedAttributeWithName(QStringLiteral("v"), path);
    }
}

TEST(FileManagerExtensions, AttributesAndSymbolicLinks)
{
    Scratch scratch;
    SKIP_WITHOUT_USER_ATTRIBUTES(scratch);
    const QString target = scratch.file(QStringLiteral("target"));
    const QString link = scratch.link(QStringLiteral("link"), target);
    const QString dangling = scratch.link(QStringLiteral("dangling"), scratch.path(QStringLiteral("gone")));
    ASSERT_TRUE(setExtendedAttributeString(QStringLiteral("on target"), QStringLiteral("tag"), target));

    // Reading follows the link to its target.
    EXPECT_EQ(extendedAttributeStringWithName(QStringLiteral("tag"), link), QStringLiteral("on target"));
    // "on target" is 9 bytes, and the read accepts the exact length only.
    char buffer[9];
    EXPECT_TRUE(getExtendedAttributeBytes(buffer, sizeof buffer, QStringLiteral("tag"), link));
    EXPECT_EQ(QByteArray(buffer, sizeof buffer), QByteArray("on target"));
    EXPECT_TRUE(extendedAttributeDataWithName(QStringLiteral("tag"), dangling).isNull());

    // Writing and removing act on the link itself, which Linux gives no user attributes:
    // they fail, and the target keeps what it had.
    struct Case {
        const char* what;
        QString path;
    };
    for (const Case& c : {Case{"link to a file", link}, Case{"dangling link", dangling}}) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(setExtendedAttributeString(QStringLiteral("on link"), QStringLiteral("tag"), c.path));
        // Tries a name the target does not have as well as one it has, since replacing and
        // creating could fail for different reasons. If the write followed the link, "fresh" would
        // turn up on the target.
        EXPECT_FALSE(setExtendedAttributeString(QStringLiteral("on link"), QStringLiteral("fresh"), c.path));
        EXPECT_FALSE(removeExtendedAttributeWithName(QStringLiteral("tag"), c.path));
        EXPECT_TRUE(IsLink(c.path));
    }
    EXPECT_EQ(RawAttribute(target, "user.tag"), QByteArray("on target"));
    EXPECT_TRUE(RawAttribute(target, "user.fresh").isNull());
    // A write through the dangling link must not bring its missing target into being.
    EXPECT_FALSE(Exists(scratch.path(QStringLiteral("gone"))));
}

TEST(FileManagerExtensions, RemoveItemAtPathIfExists)
{
    // Paths relative to the scratch folder: those that must be absent after the call and those
    // that must still be there.
    struct Outcome {
        QStringList gone;
        QStringList kept;
    };
    struct Case {
        const char* what;
        // Builds the items in the scratch folder and gives the path to remove.
        QString (*build)(const Scratch&);
        Outcome outcome;
    };
    // The builders capture nothing, which is what lets a lambda convert to the plain function
    // pointer in Case; whatever they need comes in through the Scratch argument.
    const Case cases[] = {
        {"file", [](const Scratch& s) { return s.file(QStringLiteral("f")); }, {{"f"}, {}}},
        {"folder tree",
            [](const Scratch& s) {
                s.file(QStringLiteral("tree/a"));
                s.folderAt(QStringLiteral("tree/sub/empty"));
                s.file(QStringLiteral("tree/sub/.hidden"));
                return s.path(QStringLiteral("tree"));
            },
            {{"tree"}, {}}},
        {"link to a folder",
            [](const Scratch& s) {
                s.folderAt(QStringLiteral("target/inner"));
                s.file(QStringLiteral("target/inner/file"));
                return s.link(QStringLiteral("link"), s.path(QStringLiteral("target")));
            },
            {{"link"}, {"target/inner/file"}}},
        {"link to a folder, written with a slash",
            [](const Scratch& s) {
                s.file(QStringLiteral("target/file"));
                s.link(QStringLiteral("link"), QStringLiteral("target"));
                // With a trailing slash the system itself would resolve the link to its folder.
                // The removal still has to take the link and leave the target alone.
                return s.path(QStringLiteral("link//"));
            },
            {{"link"}, {"target/file"}}},
        {"link to a file",
            [](const Scratch& s) {
                s.file(QStringLiteral("target"));
                return s.link(QStringLiteral("link"), QStringLiteral("target"));
            },
            {{"link"}, {"target"}}},
        {"folder holding a link to a folder outside",
            [](const Scratch& s) {
                s.file(QStringLiteral("outside/file"));
                s.folderAt(QStringLiteral("tree"));
                // Going down the tree must unlink this entry and not enter it, or the file outside
                // would go too.
                s.link(QStringLiteral("tree/link"), s.path(QStringLiteral("outside")));
                return s.path(QStringLiteral("tree"));
            },
            {{"tree"}, {"outside/file"}}},
        {"missing path", [](const Scratch& s) { return s.path(QStringLiteral("missing")); }, {{}, {}}},
        {"empty path", [](const Scratch&) { return QString(); }, {{}, {}}},
        // Existence is asked through the link: nothing is there, and the link stays.
        {"dangling link",
            [](const Scratch& s) { return s.link(QStringLiteral("dangling"), QStringLiteral("gone")); },
            {{}, {"dangling"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Scratch scratch;
        const QString path = c.build(scratch);
        // True means that nothing is left to remove, not that something was removed, so the
        // missing, empty and dangling paths succeed as well.
        EXPECT_TRUE(removeItemAtPathIfExists(path));
        for (const QString& name : c.outcome.gone) {
            EXPECT_FALSE(Exists(scratch.path(name))) << name.toStdString();
        }
        for (const QString& name : c.outcome.kept) {
            EXPECT_TRUE(Exists(scratch.path(name))) << name.toStdString();
        }
        EXPECT_TRUE(Exists(scratch.path())); // never beyond the item
    }
}

// Every item below the folder, links as links, by its path relative to the folder.
QSet<QString> ItemsBelow(const Scratch& scratch)
{
    QSet<QString> items;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(scratch.native())) {
        // lexically_relative works on the text alone. fs::relative would resolve links and report
        // their targets in place of the links.
        items.insert(QFile::decodeName(QByteArray::fromStdString(entry.path().lexically_relative(scratch.native()))));
    }
    return items;
}

// The added slash keeps names with a common beginning apart: "folder/linked" is not below
// "folder/link", but "folder/link/sub" is.
bool IsAtOrBelow(const QString& item, const QString& top)
{
    return item == top || item.startsWith(top + QLatin1Char('/'));
}

TEST(FileManagerExtensions, RemovalRefusesDotNamesAndRemovesLinksAsLinks)
{
    // outside/ stands for what the caller never named; folder/link points into it.
    const auto build = [](const Scratch& s) {
        s.file(QStringLiteral("outside/target/file"));
        s.file(QStringLiteral("outside/target/sub/file"));
        s.file(QStringLiteral("outside/neighbour/file"));
        s.file(QStringLiteral("folder/keep"));
        s.file(QStringLiteral("folder/dir/file"));
        s.file(QStringLiteral("folder/dir/sub/file"));
        s.file(QStringLiteral("folder/dir/other/file"));
        s.link(QStringLiteral("folder/link"), s.path(QStringLiteral("outside/target")));
        // A second way out, deeper in the tree and to the parent of the first target, so
        // folder/dir/sub/deep/neighbour is really outside/neighbour.
        s.link(QStringLiteral("folder/dir/sub/deep"), s.path(QStringLiteral("outside")));
    };
    struct Case {
        const char* path;
        bool answer;
        const char* gone; // nullptr: nothing goes
    };
    // Take folder/link/../neighbour: the link leads to outside/target, whose parent is outside, so
    // outside/neighbour goes. Shortening the text first would give folder/neighbour, which does
    // not exist. That is why paths with dots must not be tidied before they are resolved.
    const Case cases[] = {
        // The last name is "." or "..": refused, whatever it resolves to.
        {"folder/link/.", false, nullptr},
        {"folder/link/..", false, nullptr},
        {"folder/link/./", false, nullptr},
        {"folder/link/..//", false, nullptr},
        {"folder/dir/.", false, nullptr},
        {"folder/dir/sub/..", false, nullptr},
        {"folder/dir/sub/deep/.", false, nullptr},
        // Folders on the way resolve as the system resolves them, links among them too: only
        // what the last name names is removed, as rm -rf removes it.
        {"folder/link/sub", true, "outside/target/sub"},
        {"folder/link/file", true, "outside/target/file"},
        {"folder/link/../neighbour", true, "outside/neighbour"},
        {"folder/dir/sub/deep/neighbour", true, "outside/neighbour"},
        {"folder/dir/sub/deep/target/sub/", true, "outside/target/sub"},
        {"folder/dir/sub/deep/missing", true, nullptr},
        // Dots on the way, without a link, name the folders they say.
        {"folder/dir/./sub", true, "folder/dir/sub"},
        {"folder/dir/other/../sub", true, "folder/dir/sub"},
        {"folder//dir/sub/", true, "folder/dir/sub"},
        // The named item goes, links below it as links.
        {"folder/dir", true, "folder/dir"},
        {"folder", true, "folder"},
        {"folder/link", true, "folder/link"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        Scratch scratch;
        build(scratch);
        // Taken before the call so that the loop can judge the whole tree: an item that vanishes
        // without being expected fails the test, just as one that stays by mistake.
        const QSet<QString> before = ItemsBelow(scratch);
        EXPECT_EQ(removeItemAtPathIfExists(scratch.path(QLatin1String(c.path))), c.answer);
        for (const QString& item : before) {
            // With no gone path nothing may vanish. Otherwise the named item and what lies below
            // it must go, and the rest must stay.
            const bool gone = c.gone != nullptr && IsAtOrBelow(item, QLatin1String(c.gone));
            EXPECT_EQ(Exists(scratch.path(item)), !gone) << item.toStdString();
        }
    }
}

// A folder linked from elsewhere, as /var/run links to /run: what lies in it is removed
// through the link, and a link named last goes as a link.
TEST(FileManagerExtensions, RemovalPassesLinkedFolders)
{
    const struct {
        const char* path;
        const char* gone;
    } cases[] = {
        {"alias/x", "real/x"},
        {"alias/tree/", "real/tree"},
        {"alias/tree", "real/tree"},
        {"alias/inner/loop", "real/loop"},
        {"relative/x", "real/x"},
        {"alias", "alias"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        Scratch scratch;
        scratch.file(QStringLiteral("real/x"));
        scratch.file(QStringLiteral("real/tree/sub/file"));
        scratch.link(QStringLiteral("alias"), scratch.path(QStringLiteral("real")));
        scratch.link(QStringLiteral("relative"), QStringLiteral("real"));
        scratch.link(QStringLiteral("real/inner"), QStringLiteral("."));
        // Following this link during a removal would lead up and out to the whole scratch folder.
        scratch.link(QStringLiteral("real/loop"), QStringLiteral(".."));
        const QSet<QString> before = ItemsBelow(scratch);
        EXPECT_TRUE(removeItemAtPathIfExists(scratch.path(QLatin1String(c.path))));
        for (const QString& item : before) {
            EXPECT_EQ(Exists(scratch.path(item)), !IsAtOrBelow(item, QLatin1String(c.gone))) << item.toStdString();
        }
    }
}

// A chain of folders deeper than the files a process may hold open, each level with a file and
// a link to a folder outside the tree.
void BuildDeepTree(const QString& top, int depth, const QString& outside)
{
    ASSERT_EQ(mkdir(QFile::encodeName(top).constData(), 0755), 0);
    int folder = open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    const QByteArray target = QFile::encodeName(outside);
    // A depth of 3 puts f, out and d into top, top/d and top/d/d, and leaves top/d/d/d empty. A
    // failed open ends the loop early, and the check after it reports that.
    for (int level = 0; level < depth && folder >= 0; ++level) {
        const int file = openat(folder, "f", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        EXPECT_GE(file, 0);
        close(file);
        EXPECT_EQ(symlinkat(target.constData(), folder, "out"), 0);
        EXPECT_EQ(mkdirat(folder, "d", 0755), 0);
        const int next = openat(folder, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // The parent is closed as soon as its child is open, so the builder holds two folders at
        // most and stays within the limit that the test sets.
        close(folder);
        folder = next;
    }
    ASSERT_GE(folder, 0);
    close(folder);
}

// The removal on a thread whose stack is far smaller than one frame a level would need.
bool RemoveOnASmallStack(const QString& path)
{
    struct Work {
        QString path;
        // Plain data in the caller's frame, handed over by address. It stays valid, and needs no
        // lock, because the caller joins the thread before it reads the answer or returns.
        bool removed = false;
    } work{path};
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    // 262144 bytes over 5000 levels is about 52 bytes a level, too little for a recursive call on
    // each.
    pthread_attr_setstacksize(&attributes, 256 * 1024);
    pthread_t thread;
    const auto run = [](void* argument) -> void* {
        auto* w = static_cast<Work*>(argument);
        w->removed = removeItemAtPathIfExists(w->path);
        return nullptr;
    };
    EXPECT_EQ(pthread_create(&thread, &attributes, run, &work), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attributes);
    return work.removed;
}

TEST(FileManagerExtensionsChild, DISABLED_DeepTreesUnderTheUsualLimitOfOpenFiles)
{
    rlimit limit{};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
    // The limit counts for the whole process, which is why this runs in a child. A soft limit may
    // not exceed the hard one, so the smaller of the two is taken.
    limit.rlim_cur = std::min<rlim_t>(1024, limit.rlim_max);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
    // Nearly five times the 1024 files allowed, so a removal that keeps one descriptor open for
    // each level runs out. With two bytes a level, the path to the bottom is also past the 4096
    // bytes of Linux's PATH_MAX.
    constexpr int kDepth = 5000;
    Scratch scratch;
    scratch.file(QStringLiteral("outside/file"));
    const QString outside = scratch.path(QStringLiteral("outside"));
    BuildDeepTree(scratch.path(QStringLiteral("ours")), kDepth, outside);
    BuildDeepTree(scratch.path(QStringLiteral("small stack")), kDepth, outside);
    BuildDeepTree(scratch.path(QStringLiteral("theirs")), kDepth, outside);

    // On this thread only the open files bound it, on the small stack the frames too.
    EXPECT_TRUE(removeItemAtPathIfExists(scratch.path(QStringLiteral("ours"))));
    std::printf("removed on this thread\n");
    // Flushed at once, since a crash on the small stack would lose buffered output and, with it,
    // the sign that the first removal had passed.
    std::fflush(stdout);
    EXPECT_TRUE(RemoveOnASmallStack(scratch.path(QStringLiteral("small stack"))));
    // Runs the system's own rm on an identical tree under the same limit, which the child process
    // inherits, as the measure for the two removals above.
    EXPECT_EQ(QProcess::execute(QStringLiteral("rm"), {QStringLiteral("-rf"), scratch.path(QStringLiteral("theirs"))}),
        0);
    // All gone; the links went as links.
    EXPECT_FALSE(Exists(scratch.path(QStringLiteral("ours"))));
    EXPECT_FALSE(Exists(scratch.path(QStringLiteral("small stack"))));
    EXPECT_FALSE(Exists(scratch.path(QStringLiteral("theirs"))));
    // The folder that the links point to must still have its file. This also shows that no remains
    // of the three trees lie about.
    EXPECT_EQ(ItemsBelow(scratch), (QSet<QString>{QStringLiteral("outside"), QStringLiteral("outside/file")}));
    std::printf("child finished\n");
    std::fflush(stdout);
}

TEST(FileManagerExtensions, DeepTreesAreRemovedAsRmRemovesThem)
{
    const ChildResult child = RunTestInChild(
        QStringLiteral("FileManagerExtensionsChild.DISABLED_DeepTreesUnderTheUsualLimitOfOpenFiles"));
    EXPECT_FALSE(child.crashed) << child.standardOutput.toStdString() << child.standardError.toStdString();
    EXPECT_EQ(child.exitStatus, 0) << child.standardOutput.toStdString();
    // An exit status of 0 would also come from a run in which the test body never started; this
    // line proves that it reached its end.
    EXPECT_TRUE(child.standardOutput.contains("child finished")) << child.standardOutput.toStdString();
}

TEST(FileManagerExtensions, RemoveItemAtPathIfExistsReportsARefusedRemoval)
{
    if (geteuid() == 0) {
        GTEST_SKIP() << "permissions do not hold back the superuser";
    }
    Scratch scratch;
    const QString file = scratch.file(QStringLiteral("locked/file"));
    // Removing a file needs write permission on the folder that holds it, not on the file. Read
    // and execute stay, so the file can still be found and its existence checked.
    fs::permissions(scratch.native(QStringLiteral("locked")), fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_FALSE(removeItemAtPathIfExists(file));
    EXPECT_TRUE(Exists(file));
    // Must run whatever the checks above say, which is why they are EXPECT and not ASSERT. With
    // the folder still locked, remove_all in the destructor of Scratch would throw, and that ends
    // the process.
    fs::permissions(scratch.native(QStringLiteral("locked")), fs::perms::owner_all);
}

// No listing and an empty listing both become an empty set, so callers must check has_value first
// where the difference matters.
QSet<QString> AsSet(const std::optional<QStringList>& names)
{
    return names ? QSet<QString>(names->begin(), names->end()) : QSet<QString>();
}

TEST(FileManagerExtensions, Listings)
{
    Scratch scratch;
    scratch.file(QStringLiteral("list/file.txt"));
    scratch.file(QStringLiteral("list/.hidden"));
    scratch.folderAt(QStringLiteral("list/folder"));
    scratch.folderAt(QStringLiteral("list/.hiddenfolder"));
    scratch.link(QStringLiteral("list/linktofile"), QStringLiteral("file.txt"));
    scratch.link(QStringLiteral("list/linktofolder"), QStringLiteral("folder"));
    scratch.link(QStringLiteral("list/dangling"), QStringLiteral("gone"));
    scratch.link(QStringLiteral("list/.hiddenlink"), QStringLiteral("folder"));
    // Kept as bytes because the names added below include ones that a QString cannot carry to the
    // system unchanged.
    const QByteArray listFolder = QFile::encodeName(scratch.path(QStringLiteral("list")));
    ASSERT_EQ(mkfifo((listFolder + "/pipe").constData(), 0600), 0);
    // A name that is no UTF-8 is left out, whatever its type.
    const int bad = open((listFolder + "/bad\xff").constData(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(bad, 0);
    close(bad);
    ASSERT_EQ(mkdir((listFolder + "/badfolder\xfe").constData(), 0700), 0);

    const QString list = scratch.path(QStringLiteral("list"));
    struct Case {
        const char* what;
        std::optional<QStringList> names;
        // A set, since a folder is read in no particular order.
        QSet<QString> expected;
    };
    // Links are judged as links, whatever they point to: linktofolder is missing from the folders
    // and appears among the files once links are asked for. The pipe is neither, so it shows up
    // only when its type is named.
    const Case cases[] = {
        {"folders", directoriesInDirectoryAtPath(list, false), {"folder"}},
        {"folders and hidden ones", directoriesInDirectoryAtPath(list, true), {"folder", ".hiddenfolder"}},
        {"files", filesInDirectoryAtPath(list, false, false), {"file.txt"}},
        {"files and hidden ones", filesInDirectoryAtPath(list, true, false), {"file.txt", ".hidden"}},
        {"files and links", filesInDirectoryAtPath(list, false, true),
            {"file.txt", "linktofile", "linktofolder", "dangling"}},
        {"everything but folders", filesInDirectoryAtPath(list, true, true),
            {"file.txt", ".hidden", "linktofile", "linktofolder", "dangling", ".hiddenlink"}},
        {"other types", _itemsInDirectoryAtPath(list, true, S_IFIFO, 0), {"pipe"}},
        {"type 0 matches nothing", _itemsInDirectoryAtPath(list, true, 0, 0), {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Fatal, because the lines below dereference the optional, which is undefined when it
        // holds nothing.
        ASSERT_TRUE(c.names.has_value());
        // The sets compared next would swallow a name listed twice, so the count is checked on the
        // list itself.
        EXPECT_EQ(c.names->size(), c.expected.size()) << "each name once";
        EXPECT_EQ(AsSet(c.names), c.expected);
    }
}

TEST(FileManagerExtensions, ListingsOfWhatIsNoFolder)
{
    Scratch scratch;
    const QString file = scratch.file(QStringLiteral("file"));
    const QString empty = scratch.folderAt(QStringLiteral("empty"));
    struct Case {
        const char* what;
        QString path;
        bool listed;
    };
    const Case cases[] = {
        {"a regular file", file, false},
        {"a missing path", scratch.path(QStringLiteral("missing")), false},
        {"an empty path", QString(), false},
        {"an empty folder", empty, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Whether hidden names are asked for must not change whether the path counts as a folder.
        for (bool invisible : {false, true}) {
            const std::optional<QStringList> folders = directoriesInDirectoryAtPath(c.path, invisible);
            const std::optional<QStringList> files = filesInDirectoryAtPath(c.path, invisible, true);
            EXPECT_EQ(folders.has_value(), c.listed);
            EXPECT_EQ(files.has_value(), c.listed);
            // Only the empty folder has lists to look into. For the other paths the optionals hold
            // nothing and must not be dereferenced.
            if (c.listed) {
                EXPECT_TRUE(folders->isEmpty()); // never "." or ".."
                EXPECT_TRUE(files->isEmpty());
            }
        }
    }
}

} // namespace
