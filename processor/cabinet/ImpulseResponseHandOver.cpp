/*
 * Frees convolvers on the writer side: replaced waiting ones, spent ones given back, and both on
 * destruction.
 */
#include "processor/cabinet/ImpulseResponseHandOver.h"

ImpulseResponseHandOver::~ImpulseResponseHandOver()
{
    clear();
}

void ImpulseResponseHandOver::post (std::unique_ptr<UniformConvolver> convolver)
{
    // The exchange returns any convolver posted earlier and never taken; deleting null does
    // nothing.
    delete waiting.exchange (convolver.release(), std::memory_order_acq_rel);
    collectSpent();
}

void ImpulseResponseHandOver::collectSpent()
{
    delete spent.exchange (nullptr, std::memory_order_acq_rel);
}

void ImpulseResponseHandOver::clear()
{
    delete waiting.exchange (nullptr, std::memory_order_acq_rel);
    collectSpent();
}
