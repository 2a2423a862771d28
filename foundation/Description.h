// Reflective descriptions for log messages: the short identity of a class or an object, and
// an object's identity followed by the current value of every declared property of its
// class chain below QObject, read through the meta-object system.
#pragma once

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariant>

// "<ClassName>".
QString miniDescription(const QMetaObject& metaObject);

// "<ClassName 0x...>" with the object's address; a null text for no object.
QString miniDescription(const QObject* object);

// The object's miniDescription, then, when it has any listed property, one line
// "  name = text" per property, sorted by name without regard to case, between "{" and "}".
// A null text for no object.
QString smartDescription(const QObject* object);

// The same for a Q_GADGET value: its class chain has no QObject to stop at, so every
// declared property of the chain is listed.
QString smartDescription(const void* gadget, const QMetaObject& metaObject);

// What a collection shows for one element: an object's smartDescription, any other value
// its value text.
QString smartDescription(const QVariant& value);

// Value types of other layers that describe themselves (a date of the object store): a
// property or element of such a type shows the text the function gives for its value, a null
// text standing for no value ("<NIL>"). Each layer registers its own types, so that the
// descriptions need not know them; a type registered again keeps the later function.
using ValueDescription = QString (*)(const QVariant& value);
void RegisterValueDescription(QMetaType type, ValueDescription describe);
