// One owner for every C handle, buffer and FILE*: a unique_ptr whose deleter is the library's
// own release function, so that a failure path can neither leak a handle nor release it twice.
// Plain C++ without Qt, so the image layer can use it too.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <memory>

template <auto Release>
struct HandleRelease {
    template <typename T>
    void operator()(T* handle) const noexcept
    {
        if (handle) {
            Release(handle);
        }
    }
};

// UniqueHandle<FILE, fclose>, UniqueHandle<sqlite3_stmt, sqlite3_finalize>, ...; an SQLite
// connection has its own, SQLiteHandle.
template <typename T, auto Release>
using UniqueHandle = std::unique_ptr<T, HandleRelease<Release>>;

inline void FreeMallocBlock(void* block) noexcept
{
    std::free(block);
}

// A block allocated with malloc by a C-shaped function, with its length.
struct MallocBuffer {
    UniqueHandle<void, FreeMallocBlock> data;
    size_t length = 0;

    const unsigned char* bytes() const { return static_cast<const unsigned char*>(data.get()); }
};

// Runs a C-shaped create(void** out, size_t* outLength) and takes what it hands out.
template <typename Create>
int CreateMallocBuffer(MallocBuffer* out, Create create)
{
    void* data = nullptr;
    size_t length = 0;
    const int status = create(&data, &length);
    out->data.reset(data);
    out->length = length;
    return status;
}
