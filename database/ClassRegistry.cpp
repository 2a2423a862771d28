#include "ClassRegistry.h"

#include <mutex>

namespace {

// Function-local, so that entries made during static initialisation find them constructed;
// never destroyed, as discovery may first run on a thread while the process exits.
struct Registry {
    std::mutex lock;
    QList<const QMetaObject*> classes;
};

Registry& TheRegistry()
{
    static Registry* const registry = new Registry;
    return *registry;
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
    // The copy is made before the guard unlocks, and an addClass that follows leaves the caller's
    // list as it was.
    return registry.classes;
}
