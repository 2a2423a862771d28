// A process locale that writes decimal numbers with a comma, as QApplication sets it from the
// environment of a German user.
#pragma once

#include <QString>

#include <string>

class CommaLocale {
public:
    // Switches the process to de_DE.UTF-8, generating that locale into the temporary folder
    // when the machine has none installed.
    CommaLocale();
    // Puts back the locale the process had.
    ~CommaLocale();
    CommaLocale(const CommaLocale&) = delete;
    CommaLocale& operator=(const CommaLocale&) = delete;

    // True when numbers now print with a comma; otherwise why not, for the test to skip.
    bool isActive() const { return m_active; }
    const QString& unavailableReason() const { return m_reason; }

private:
    std::string m_previous;
    bool m_active = false;
    QString m_reason;
};

// Skips the current test when no comma locale can be had.
#define SKIP_WITHOUT_COMMA_LOCALE(locale)                               \
    do {                                                                \
        if (!(locale).isActive()) {                                     \
            GTEST_SKIP() << (locale).unavailableReason().toStdString(); \
        }                                                               \
    } while (0)
