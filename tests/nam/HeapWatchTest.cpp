#include "HeapWatch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>

// The allocation tests are only as good as the watch: make sure it sees both kinds.
TEST (HeapWatch, SeesOperatorNewAndMalloc)
{
    HeapWatch watch;
    auto boxed = std::make_unique<int> (3);
    EXPECT_EQ (watch.allocations(), 1u);
    if (HeapWatch::watches_malloc())
    {
        // volatile: the compiler may not drop the pair as unused.
        void* volatile raw = std::malloc (64);
        EXPECT_EQ (watch.allocations(), 2u);
        std::free (raw);
    }
}
