#include "HeapWatch.h"

#include <Eigen/Core>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <malloc.h>

namespace
{
// malloc-family calls made by this thread since it started; plain integer
// thread-locals need no allocation of their own.
thread_local std::size_t thread_mallocs = 0;
thread_local int open_watches = 0;
// Bytes this thread holds from the malloc family, and the most it has held
// since the innermost watch opened (frees of other threads' blocks skew it;
// the watches are used on single-threaded paths).
thread_local std::size_t live_bytes = 0;
thread_local std::size_t peak_live_bytes = 0;

[[maybe_unused]] void note_acquired (void* p)
{
    if (p == nullptr)
        return;
    live_bytes += malloc_usable_size (p);
    peak_live_bytes = std::max (peak_live_bytes, live_bytes);
}

[[maybe_unused]] void note_released (void* p)
{
    if (p == nullptr)
        return;
    const std::size_t size = malloc_usable_size (p);
    live_bytes = live_bytes > size ? live_bytes - size : 0;
}
} // namespace

// Sanitizers that own the allocator run their own malloc; a replacement here
// would also run before their runtime has started.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__SANITIZE_HWADDRESS__)
#define SUMIRA_HEAP_WATCH_MALLOC 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || __has_feature(memory_sanitizer) \
    || __has_feature(hwaddress_sanitizer)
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
        void* p = __libc_malloc (size);
        note_acquired (p);
        return p;
    }

    void free (void* p)
    {
        note_released (p);
        __libc_free (p);
    }

    void* calloc (std::size_t count, std::size_t size)
    {
        ++thread_mallocs;
        void* p = __libc_calloc (count, size);
        note_acquired (p);
        return p;
    }

    void* realloc (void* p, std::size_t size)
    {
        ++thread_mallocs;
        // realloc keeps the old block when it fails, so count its release only on success.
        const std::size_t old_size = p != nullptr ? malloc_usable_size (p) : 0;
        void* moved = __libc_realloc (p, size);
        if (moved == nullptr && size != 0)
            return nullptr;
        live_bytes = live_bytes > old_size ? live_bytes - old_size : 0;
        note_acquired (moved);
        return moved;
    }

    void* memalign (std::size_t alignment, std::size_t size)
    {
        ++thread_mallocs;
        void* p = __libc_memalign (alignment, size);
        note_acquired (p);
        return p;
    }

    void* aligned_alloc (std::size_t alignment, std::size_t size)
    {
        ++thread_mallocs;
        void* p = __libc_memalign (alignment, size);
        note_acquired (p);
        return p;
    }

    int posix_memalign (void** result, std::size_t alignment, std::size_t size)
    {
        ++thread_mallocs;
        void* p = __libc_memalign (alignment, size);
        if (p == nullptr)
            return ENOMEM;
        note_acquired (p);
        *result = p;
        return 0;
    }
}
#endif

HeapWatch::HeapWatch() : mallocs_at_start (thread_mallocs), live_at_start (live_bytes), outer_peak (peak_live_bytes)
{
    peak_live_bytes = live_bytes;
    if (open_watches++ == 0)
        Eigen::internal::set_is_malloc_allowed (false);
}

HeapWatch::~HeapWatch()
{
    peak_live_bytes = std::max (outer_peak, peak_live_bytes);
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

std::size_t HeapWatch::peak_bytes() const noexcept
{
    return peak_live_bytes > live_at_start ? peak_live_bytes - live_at_start : 0;
}

bool HeapWatch::watches_malloc() noexcept
{
    return SUMIRA_HEAP_WATCH_MALLOC != 0;
}
