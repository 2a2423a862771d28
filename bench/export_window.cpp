// Exports photos of a written archive (bench_export_photos --write) through the main window, as a
// user does: the window opens the archive, the first PHOTOS rows of the table are selected, the
// export button is clicked, and the time runs until the window reports the export back. Prints
// the time, photos per second and the peak resident memory.
//
//   bench_export_window DATABASE PHOTOS DESTINATION   (the destination folder must exist)
//
// On the offscreen platform unless QT_QPA_PLATFORM says otherwise; the log's history goes into
// a temporary caches folder.
#include "AppDelegate.h"
#include "HugePageAllocation.h"
#include "Logging.h"

#include <QApplication>
#include <QDir>
#include <QItemSelectionModel>
#include <QMainWindow>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>

#include <chrono>
#include <cstdio>
#include <cstdlib>

#include <sys/resource.h>

int main(int argc, char** argv)
{
    RestartWithHugePageAllocation(argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: bench_export_window DATABASE PHOTOS DESTINATION\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QTemporaryDir caches;
    qputenv("XDG_CACHE_HOME", caches.path().toUtf8());
    QApplication application(argc, argv);
    const QString database = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);
    const QString destination = QString::fromLocal8Bit(argv[3]);

    AppDelegate delegate;
    AppDelegate::Panels panels;
    panels.chooseDatabase = [&](const QString&) { return database; };
    panels.chooseDestination = [&](const QString&) { return destination; };
    int alerts = 0;
    panels.runAlert = [&](const QString& message, const QString&, const QString&) {
        ++alerts;
        std::fprintf(stderr, "alert: %s\n", qPrintable(message));
    };
    delegate.setPanels(std::move(panels));
    delegate.applicationDidFinishLaunching();
    LogSetLevel(kLogLevel_Warning);
    QTableView* table = delegate.tableView();
    if (table->model()->rowCount() < count) {
        std::fprintf(stderr, "the archive lists %d photos\n", table->model()->rowCount());
        return 1;
    }
    table->selectionModel()->select(QItemSelection(table->model()->index(0, 0), table->model()->index(count - 1, 0)),
        QItemSelectionModel::Select | QItemSelectionModel::Rows);

    const auto start = std::chrono::steady_clock::now();
    delegate.mainWindow()->findChild<QPushButton*>(QStringLiteral("exportButton"))->click();
    if (!QTest::qWaitFor([&] { return !delegate.isExporting(); }, 3600 * 1000)) {
        std::fprintf(stderr, "the export did not end within an hour\n");
        return 1;
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    std::printf("through the window: %d photos in %.2f s, %.2f photos per second, %d alerts, %lld files, "
                "peak resident memory %.1f MiB\n",
        count, seconds, count / seconds, alerts,
        static_cast<long long>(QDir(destination).entryList(QDir::Files).size()), usage.ru_maxrss / 1024.0);
    return alerts == 0 ? 0 : 1;
}
