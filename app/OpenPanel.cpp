#include "OpenPanel.h"

#include <QDateTime>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QShowEvent>
#include <QTimer>
#include <QTreeView>

#include <algorithm>

namespace {

// Wide enough for the name, size, type and date columns side by side.
constexpr int kPanelWidth = 900;
constexpr int kPanelHeight = 560;

} // namespace

OpenPanel::OpenPanel(QWidget* parent, const QString& prompt, const QStringList& allowedFileTypes)
    : QFileDialog(parent)
    , m_allowedFileTypes(allowedFileTypes)
{
    // A modal panel of its own must not count as the application's last window: closing it
    // before the main window shows would quit.
    setAttribute(Qt::WA_QuitOnClose, false);
    // The refusal of a typed name lives in accept(), which a native dialog would bypass.
    setOption(QFileDialog::DontUseNativeDialog);
    setViewMode(QFileDialog::Detail);
    if (allowedFileTypes.isEmpty()) {
        setFileMode(QFileDialog::Directory);
        setOption(QFileDialog::ShowDirsOnly);
    } else {
        setFileMode(QFileDialog::ExistingFile);
        QStringList patterns;
        for (const QString& type : allowedFileTypes) {
            patterns.append(QStringLiteral("*.") + type);
        }
        setNameFilter(patterns.join(QLatin1Char(' ')));
    }
    setLabelText(QFileDialog::Accept, prompt);
    resize(kPanelWidth, kPanelHeight);
    // The columns follow what the folder shown holds.
    if (auto* model = findChild<QFileSystemModel*>()) {
        connect(model, &QFileSystemModel::directoryLoaded, this, &OpenPanel::sizeColumnsSoon);
        connect(model, &QAbstractItemModel::rowsInserted, this, &OpenPanel::sizeColumnsSoon);
    }
}

QString OpenPanel::runModal()
{
    if (exec() != QDialog::Accepted || selectedFiles().isEmpty()) {
        return QString();
    }
    return selectedFiles().constFirst();
}

bool OpenPanel::allowsFile(const QString& path) const
{
    const QFileInfo file(path);
    if (file.isDir() || m_allowedFileTypes.isEmpty()) {
        return true;
    }
    return m_allowedFileTypes.contains(file.suffix(), Qt::CaseInsensitive);
}

void OpenPanel::accept()
{
    // The name filter only hides other files; a name typed in full would pass it.
    const QStringList files = selectedFiles();
    for (const QString& file : files) {
        if (!allowsFile(file)) {
            return;
        }
    }
    QFileDialog::accept();
}

void OpenPanel::showEvent(QShowEvent* event)
{
    QFileDialog::showEvent(event);
    sizeColumns();
}

void OpenPanel::sizeColumns()
{
    auto* view = findChild<QTreeView*>(QStringLiteral("treeView"));
    if (!view) {
        return;
    }
    QHeaderView* header = view->header();
    // Long texts of the size and date columns, in the panel's locale and font, for a folder
    // whose rows are not listed yet.
    const QString samples[] = {
        locale().formattedDataSize(1023 * 1024 + 1000),
        QString(),
        locale().toString(QDateTime(QDate(2026, 12, 31), QTime(23, 59, 59)), QLocale::ShortFormat),
    };
    const QFontMetrics metrics(view->font());
    const int padding = 3 * metrics.averageCharWidth();
    int others = 0;
    for (int column = 1; column < header->count() && column <= int(std::size(samples)); ++column) {
        const QString& sample = samples[column - 1];
        const int width = std::max({header->sectionSizeHint(column),
            static_cast<QAbstractItemView*>(view)->sizeHintForColumn(column) + padding,
            sample.isEmpty() ? 0 : metrics.horizontalAdvance(sample) + padding});
        header->resizeSection(column, width);
        others += width;
    }
    // The name takes what is left.
    header->resizeSection(0, std::max(header->sectionSizeHint(0), view->viewport()->width() - others));
}

void OpenPanel::sizeColumnsSoon()
{
    // Once per burst of listed rows, after the view has taken them.
    if (!m_sizingPending) {
        m_sizingPending = true;
        QTimer::singleShot(0, this, [this] {
            m_sizingPending = false;
            sizeColumns();
        });
    }
}
