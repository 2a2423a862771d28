// The program's classes, entered at static initialisation (Qt keeps no list of them), and the
// one-time mapped-class discovery that scans them. The first database connection runs the
// discovery; a program without mapped classes installs none, and its registry of mapped
// classes stays empty.
#pragma once

#include <QList>
#include <QMetaObject>

class ClassRegistry {
public:
    static void addClass(const QMetaObject& metaObject);

    // Every class entered so far, in the order they were entered.
    static QList<const QMetaObject*> classes();

    // The discovery, installed at static initialisation by the code that maps classes.
    static void setDiscovery(void (*discovery)());

    // Runs the installed discovery once per process; later calls return at once, after the
    // first one has finished.
    static void runDiscoveryOnce();
};

// Enters Class at static initialisation; write it once in the class's .cpp file.
#define CLASS_REGISTRY_ENTRY(Class)                                                                        \
    static const bool Class##RegistryEntry = (ClassRegistry::addClass(Class::staticMetaObject), true)
