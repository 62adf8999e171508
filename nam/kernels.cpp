#include "nam/kernels.h"

#include <atomic>

namespace nam::kernels
{
namespace
{
bool processor_has_avx512() noexcept
{
#if defined(__x86_64__) && defined(__GNUC__)
    // The compiler's run-time check also asks the operating system whether it
    // saves the 512-bit registers.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx512f") && __builtin_cpu_supports ("avx512vl")
           && __builtin_cpu_supports ("avx512dq") && __builtin_cpu_supports ("avx512bw");
#else
    return false;
#endif
}

const Table* table_for (InstructionSet set) noexcept
{
    if (set == baseline_table().instruction_set)
        return &baseline_table();
    if (set == InstructionSet::avx512 && processor_has_avx512())
        return avx512_table();
    return nullptr;
}

// The table in use: written once while the module loads, and afterwards only
// by select() from tests and benchmarks; read by the models as they process.
std::atomic<const Table*>& current() noexcept
{
    static std::atomic<const Table*> table { table_for (best_supported()) };
    return table;
}

[[maybe_unused]] const bool chosen_at_load = current().load() != nullptr;
} // namespace

const char* name_of (InstructionSet set) noexcept
{
    switch (set)
    {
        case InstructionSet::portable: return "portable";
        case InstructionSet::x86_64_v3: return "x86-64-v3";
        case InstructionSet::avx512: return "AVX-512";
    }
    return "?";
}

const Table& active() noexcept
{
    return *current().load (std::memory_order_relaxed);
}

bool supported (InstructionSet set) noexcept
{
    return table_for (set) != nullptr;
}

InstructionSet best_supported() noexcept
{
    return supported (InstructionSet::avx512) ? InstructionSet::avx512 : baseline_table().instruction_set;
}

bool select (InstructionSet set) noexcept
{
    const Table* table = table_for (set);
    if (table == nullptr)
        return false;
    current().store (table, std::memory_order_relaxed);
    return true;
}
} // namespace nam::kernels
