// The application's delegate and its main window.
#pragma once

#include "MacAppDelegate.h"

#include <QMainWindow>

#include <memory>

class AppDelegate : public MacAppDelegate {
    Q_OBJECT

public:
    explicit AppDelegate(QObject* parent = nullptr);
    ~AppDelegate() override;

    // Null until finishLaunching has created the window. The delegate keeps ownership, so callers
    // must not delete it.
    QMainWindow* window() const { return m_window.get(); }

protected:
    void finishLaunching() override;

private:
    std::unique_ptr<QMainWindow> m_window;
};
