// Mapped-class discovery: finds the classes derived from DatabaseObject among the program's
// classes, reads each one's mapping from its hooks and its dynamic properties, and builds its
// definition and schema table. DatabaseSQLTableRegistry::shared() runs it once over the
// program's class registry; hooks must therefore not use the registry themselves.
#pragma once

#include "DatabaseSQLTable.h"

#include <QList>
#include <QMetaObject>

#include <memory>

// A registry of the mapped classes among classes, in their order. Classes not derived from
// DatabaseObject, DatabaseObject itself and classes whose sqlTableName is null are passed
// over.
std::unique_ptr<DatabaseSQLTableRegistry> DatabaseDiscoverMappedClasses(const QList<const QMetaObject*>& classes);
