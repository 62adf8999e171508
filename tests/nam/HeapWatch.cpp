#include "HeapWatch.h"

#include <Eigen/Core>

#include <cerrno>
#include <cstdlib>

namespace
{
// malloc-family calls made by this thread since it started; plain integer
// thread-locals need no allocation of their own.
thread_local std::size_t thread_mallocs = 0;
thread_local int open_watches = 0;
} // namespace

#if defined(__SANITIZE_ADDRESS__)
#define SUMIRA_HEAP_WATCH_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SUMIRA_HEAP_WATCH_MALLOC 0
#endif
#endif
#ifndef SUMIRA_HEAP_WATCH_MALLOC
#define SUMIRA_HEAP_WATCH_MALLOC 1
#endif

#if SUMIRA_HEAP_WATCH_MALLOC
// The C library's own entry points, which the replacements below forward to.
extern "C"
{
    void* __libc_malloc (std::size_t);
    void __libc_free (void*);
    void* __libc_calloc (std::size_t, std::size_t);
    void* __libc_realloc (void*, std::size_t);
    void* __libc_memalign (std::size_t, std::size_t);

    void* malloc (std::size_t size)
    {
        ++thread_mallocs;
        return __libc_malloc (size);
    }

    void free (void* p)
    {
        __libc_free (p);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        ++thread_mallocs;
        return __libc_calloc (count, size);
    }

    void* realloc (void* p, std::size_t size)
    {
        ++thread_mallocs;
        return __libc_realloc (p, size);
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        ++thread_mallocs;
        return __libc_memalign (alignment, size);
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        ++thread_mallocs;
        return __libc_memalign (alignment, size);
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        ++thread_mallocs;
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        *result = p;
        return 0;
    }
}
#endif

HeapWatch::HeapWatch() : mallocs_at_start (thread_mallocs)
{
    if (open_watches++ == 0)
        Eigen::internal::set_is_malloc_allowed (false);
}

HeapWatch::~HeapWatch()
{
    if (--open_watches == 0)
        Eigen::internal::set_is_malloc_allowed (true);
}

std::size_t HeapWatch::allocations() const noexcept
{
    // operator new goes through malloc too; count it once.
    if (watches_malloc())
        return thread_mallocs - mallocs_at_start;
    return news.allocations();
}

bool HeapWatch::watches_malloc() noexcept
{
    return SUMIRA_HEAP_WATCH_MALLOC != 0;
}
