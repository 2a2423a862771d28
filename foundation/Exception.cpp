/*
 * Fills an exception's fields, then passes it to one process-wide hook held in an atomic, so
 * threads may construct while another installs it.
 */
#include "Exception.h"

#include <atomic>

namespace {
std::atomic<Exception::CreationHook> gCreationHook{nullptr};
}

Exception::Exception(const QString& name, const QString& reason, const QVariantMap& userInfo)
    : m_name(name)
    , m_reason(reason)
    , m_userInfo(userInfo)
    , m_what(reason.toStdString())
{
    if (const CreationHook hook = gCreationHook.load()) {
        hook(*this);
    }
}

void Exception::setCreationHook(CreationHook hook)
{
    gCreationHook.store(hook);
}
