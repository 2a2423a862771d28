/*
 * Queued delivery defers the task even for main-thread callers.
 */
#include "MainThread.h"

#include <QCoreApplication>
#include <QMetaObject>

void PostToMainThread(std::function<void()> task)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(task), Qt::QueuedConnection);
}
