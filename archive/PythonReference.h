// Python's headers for the code that embeds the interpreter, and ownership of the
// interpreter's object references. Include this first: Python's headers set options that
// the standard headers read.
#pragma once

#define PY_SSIZE_T_CLEAN
// Qt's "slots" keyword would break Python's headers.
#pragma push_macro("slots")
#undef slots
#include <Python.h>
#pragma pop_macro("slots")

#include "UniqueHandle.h"

// Py_DECREF is a macro; the owner needs a function.
inline void PythonRelease(PyObject* object) noexcept
{
    Py_DECREF(object);
}
// An owned (strong) reference; the interpreter lock must be held where it is released.
using PythonReference = UniqueHandle<PyObject, PythonRelease>;

// The interpreter lock, held by this thread until the end of the scope.
class PythonLock {
public:
    PythonLock()
        : m_state(PyGILState_Ensure())
    {
    }
    ~PythonLock() { PyGILState_Release(m_state); }
    PythonLock(const PythonLock&) = delete;
    PythonLock& operator=(const PythonLock&) = delete;

private:
    PyGILState_STATE m_state;
};

// A reference of one's own to a borrowed object; null stays null.
inline PythonReference PythonRetained(PyObject* borrowed)
{
    Py_XINCREF(borrowed);
    return PythonReference(borrowed);
}
