#include "PlayerTestSupport.h"

#include <cstddef>

// Counts heap allocations per thread by standing in for malloc (operator new ends up there too).
// The thread and address sanitizers bring their own allocators, so there the count is not available.
#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
bool allocations::countable() { return false; }
void allocations::start() {}
long allocations::stop() { return 0; }
#else
namespace
{
    thread_local bool counting = false;
    thread_local long counted = 0;
}

extern "C"
{
    void* __libc_malloc (std::size_t);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);

    void* malloc (std::size_t size)
    {
        if (counting)
            ++counted;
        return __libc_malloc (size);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        if (counting)
            ++counted;
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        if (counting)
            ++counted;
        return __libc_realloc (p, size);
    }
}

bool allocations::countable() { return true; }
void allocations::start() { counted = 0; counting = true; }
long allocations::stop() { counting = false; return counted; }
#endif
