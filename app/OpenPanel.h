// The open panel of the application: chooses one existing folder, or one existing file of
// the allowed types. A typed name is held to the same rule as a clicked one.
#pragma once

#include <QFileDialog>
#include <QStringList>

class OpenPanel : public QFileDialog {
    Q_OBJECT

public:
    // An empty list of file types makes a panel that chooses folders.
    OpenPanel(QWidget* parent, const QString& prompt, const QStringList& allowedFileTypes);

    // Runs the panel modally; the chosen path, or a null text when the user cancelled.
    QString runModal();

    // Whether the panel takes path as its choice (folders are only opened to look inside).
    bool allowsFile(const QString& path) const;

public slots:
    void accept() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    void sizeColumns();
    void sizeColumnsSoon();

    QStringList m_allowedFileTypes;
    bool m_sizingPending = false;
};
