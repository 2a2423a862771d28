#include "OpenPanel.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QCoreApplication>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTreeView>

namespace {

void Touch(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// A folder with an archive database, files of other types and a subfolder.
class OpenPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_folder.isValid());
        // Besides the plain case there are a suffix in capitals, a suffix that isn't the last one,
        // and a name without a dot that equals the suffix.
        for (const char* name : {"Archive.sqlite", "Upper.SQLITE", "Notes.txt", "Archive.sqlite.zip", "sqlite"}) {
            Touch(path(name));
        }
        ASSERT_TRUE(QDir(m_folder.path()).mkpath(QStringLiteral("Photos/2024")));
    }

    QString path(const char* name) const { return QDir(m_folder.path()).filePath(QLatin1String(name)); }

    // Types a name into the panel's name field and presses its default button.
    static void typeAndAccept(OpenPanel& panel, const QString& name)
    {
        // Found in the dialog that Qt draws with its own widgets; a native dialog of the platform
        // would offer no such child.
        auto* field = panel.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        ASSERT_NE(field, nullptr);
        field->setText(name);
        // The panel may refuse the name and stay open, so callers check the result and the
        // visibility afterwards.
        panel.accept();
    }

    QTemporaryDir m_folder;
};

} // namespace

TEST_F(OpenPanelTest, TheDatabasePanelTakesOnlySqliteFilesAlsoWhenANameIsTyped)
{
    struct Case {
        const char* typed;
        bool accepted;
    };
    const Case cases[] = {
        {"Archive.sqlite", true}, {"Upper.SQLITE", true}, {"Notes.txt", false}, {"Archive.sqlite.zip", false},
        {"sqlite", false}, // a name, not a type
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.typed);
        OpenPanel panel(nullptr, QStringLiteral("Open"), {QStringLiteral("sqlite")});
        panel.setDirectory(m_folder.path());
        panel.open();
        typeAndAccept(panel, QLatin1String(c.typed));
        EXPECT_EQ(panel.result() == QDialog::Accepted, c.accepted);
        EXPECT_EQ(panel.isVisible(), !c.accepted); // a refused name leaves the panel open
        if (c.accepted) {
            ASSERT_EQ(panel.selectedFiles().size(), 1);
            EXPECT_EQ(QFileInfo(panel.selectedFiles().constFirst()), QFileInfo(path(c.typed)));
        }
        panel.reject();
    }
}

TEST_F(OpenPanelTest, ATypedFolderIsOpenedNotChosen)
{
    OpenPanel panel(nullptr, QStringLiteral("Open"), {QStringLiteral("sqlite")});
    panel.setDirectory(m_folder.path());
    panel.open();
    typeAndAccept(panel, QStringLiteral("Photos"));
    EXPECT_TRUE(panel.isVisible());
    // Entering the folder changes the directory of the panel but must not end the dialog.
    EXPECT_NE(panel.result(), QDialog::Accepted);
    EXPECT_EQ(QFileInfo(panel.directory().path()), QFileInfo(path("Photos")));
    panel.reject();
}

TEST_F(OpenPanelTest, TheDestinationPanelChoosesAFolder)
{
    OpenPanel panel(nullptr, QStringLiteral("Choose"), {});
    EXPECT_EQ(panel.fileMode(), QFileDialog::Directory);
    panel.setDirectory(m_folder.path());
    panel.open();
    typeAndAccept(panel, QStringLiteral("Photos"));
    // The same name that the database panel merely enters is the choice here, and the dialog ends.
    EXPECT_EQ(panel.result(), QDialog::Accepted);
    ASSERT_EQ(panel.selectedFiles().size(), 1);
    EXPECT_EQ(QFileInfo(panel.selectedFiles().constFirst()), QFileInfo(path("Photos")));
}

TEST_F(OpenPanelTest, PanelsOpenWideEnoughForNameSizeTypeAndDate)
{
    struct Case {
        const char* what;
        QStringList types;
    };
    const Case cases[] = {
        {"database panel", {QStringLiteral("sqlite")}},
        {"destination panel", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        OpenPanel panel(nullptr, QStringLiteral("Open"), c.types);
        auto* files = panel.findChild<QFileSystemModel*>();
        ASSERT_NE(files, nullptr);
        QSignalSpy listed(files, &QFileSystemModel::directoryLoaded);
        panel.setDirectory(m_folder.path());
        panel.open();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&panel));
        auto* view = panel.findChild<QTreeView*>(QStringLiteral("treeView"));
        ASSERT_NE(view, nullptr);
        EXPECT_TRUE(view->isVisible());
        // The folder is listed in the background; the columns follow what it holds.
        ASSERT_TRUE(QTest::qWaitFor(
            [&listed, view] { return !listed.isEmpty() && view->model()->rowCount(view->rootIndex()) > 0; }));
        QCoreApplication::processEvents();

        const QHeaderView* header = view->header();
        ASSERT_GE(header->count(), 4);
        for (int column = 0; column < 4; ++column) {
            SCOPED_TRACE(column);
            EXPECT_FALSE(header->isSectionHidden(column));
            EXPECT_GE(header->sectionSize(column), header->sectionSizeHint(column)); // the title
            EXPECT_GE(header->sectionSize(column),
                static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column)); // what the rows show
        }
        EXPECT_LE(header->sectionViewportPosition(3) + header->sectionSize(3), view->viewport()->width())
            << "the date column ends inside the view";
        panel.reject();
    }
}
