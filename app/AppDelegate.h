// The application's delegate and the controller of the main window: asks for the archive
// database when launching has finished, lists the archive's photos newest first, exports the
// selected photos with a progress bar and reports the failed ones, and opens the log window.
#pragma once

#include "CorvaneArchive.h"
#include "MacAppDelegate.h"

#include <QList>
#include <QString>

#include <functional>
#include <memory>

class CorvanePhoto;
class PhotoArrayController;
class QMainWindow;
class QProgressBar;
class QTableView;

namespace Ui {
class MainWindow;
}

class AppDelegate : public MacAppDelegate {
    Q_OBJECT
    Q_PROPERTY(bool exporting READ isExporting WRITE setExporting NOTIFY exportingChanged)

public:
    using PhotoList = QList<std::shared_ptr<CorvanePhoto>>;
    using ExportProgressBlock = CorvaneExportProgressBlock;
    using ExportCompletionBlock = CorvaneExportCompletionBlock;

    // The modal questions the delegate puts to the user. Each is a modal file dialog or
    // message box unless replaced (tests answer them in code).
    struct Panels {
        // The chosen file or folder, or a null text when the user cancelled.
        std::function<QString(const QString& prompt)> chooseDatabase;
        std::function<QString(const QString& prompt)> chooseDestination;
        // An alert with its message, its one button and its informative text.
        std::function<void(const QString& message, const QString& button, const QString& informativeText)> runAlert;
    };

    // Starts the background export of photos into the folder at path; both blocks are called on
    // the main thread. The archive's own export unless replaced.
    using Exporter = std::function<void(CorvaneArchive& archive, const PhotoList& photos, const QString& path,
        ExportProgressBlock progressBlock, ExportCompletionBlock completionBlock)>;

    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    void setPanels(Panels panels);
    void setExporter(Exporter exporter);

    // The layout's parts.
    QMainWindow* mainWindow() const;
    QTableView* tableView() const;
    PhotoArrayController* arrayController() const;
    QProgressBar* progressIndicator() const;

    // True from the start of an export until its completion has been handled.
    bool isExporting() const;
    void setExporting(bool exporting);

    // The archive opened at launch; null when the user's choice could not be opened.
    const std::shared_ptr<CorvaneArchive>& archive() const;

    // The application quits when its last window has closed.
    static bool applicationShouldTerminateAfterLastWindowClosed() { return true; }

public slots:
    // The Export command: asks for a destination folder and exports the selected photos.
    void exportPhotos();
    // The Show Log command.
    void showLog();

signals:
    void exportingChanged(bool exporting);

protected:
    void finishLaunching() override;

private:
    void showExportProgress(double progress);
    void showExportResult(const PhotoList& failedPhotos);
    void updateExportCommand();

    std::unique_ptr<QMainWindow> m_mainWindow;
    std::unique_ptr<Ui::MainWindow> m_ui;
    PhotoArrayController* m_arrayController = nullptr;
    bool m_exporting = false;
    std::shared_ptr<CorvaneArchive> m_archive;
    Panels m_panels;
    Exporter m_exporter;
};
