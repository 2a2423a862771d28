#include "ClassRegistry.h"

#include <mutex>

namespace {

// Function-local, so that entries made during static initialisation find them constructed.
struct Registry {
    std::mutex lock;
    QList<const QMetaObject*> classes;
    void (*discovery)() = nullptr;
};

Registry& TheRegistry()
{
    static Registry registry;
    return registry;
}

} // namespace

void ClassRegistry::addClass(const QMetaObject& metaObject)
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.classes.append(&metaObject);
}

QList<const QMetaObject*> ClassRegistry::classes()
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    return registry.classes;
}

void ClassRegistry::setDiscovery(void (*discovery)())
{
    Registry& registry = TheRegistry();
    std::lock_guard<std::mutex> guard(registry.lock);
    registry.discovery = discovery;
}

void ClassRegistry::runDiscoveryOnce()
{
    static std::once_flag once;
    std::call_once(once, [] {
        void (*discovery)() = nullptr;
        {
            Registry& registry = TheRegistry();
            std::lock_guard<std::mutex> guard(registry.lock);
            discovery = registry.discovery;
        }
        if (discovery) {
            discovery();
        }
    });
}
