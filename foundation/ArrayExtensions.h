// The first element of a list, and its removal.
#pragma once

#include "Exception.h"

#include <QList>

// The element at index 0 as the list holds it, or nullptr for an empty list. The pointer is
// only good while the list lives and is not changed; a null element (a null pointer, an
// invalid or null QVariant) is returned as it is, so only nullptr means "no element".
template <typename T>
const T* firstObject(const QList<T>& list)
{
    return list.isEmpty() ? nullptr : &list.at(0);
}

// A temporary list would be gone before its first element is used.
template <typename T>
const T* firstObject(const QList<T>&& list) = delete;

// Removes the element at index 0; every other element moves down by one. An empty list is
// the caller's error and raises the range exception, as indexing past the end does.
template <typename T>
void removeFirstObject(QList<T>& list)
{
    if (list.isEmpty()) {
        throw Exception(QStringLiteral("RangeException"),
            QStringLiteral("removeFirstObject: index 0 beyond bounds for empty list"));
    }
    list.removeFirst();
}
