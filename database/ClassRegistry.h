// The program's classes, entered at static initialisation (Qt keeps no list of them). Mapped-
// class discovery scans them once (DatabaseSQLTableRegistry::shared()); a program without
// mapped classes enters none of those, and its registry of mapped classes stays empty.
#pragma once

#include <QList>
#include <QMetaObject>

class ClassRegistry {
public:
    static void addClass(const QMetaObject& metaObject);

    // Every class entered so far, in the order they were entered.
    static QList<const QMetaObject*> classes();
};

// Enters Class at static initialisation; write it once in the class's .cpp file.
#define CLASS_REGISTRY_ENTRY(Class) \
    static const bool Class##RegistryEntry = (ClassRegistry::addClass(Class::staticMetaObject), true)
