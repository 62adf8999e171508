#include "processor/ImpulseResponseHandOver.h"

#include <memory>

ImpulseResponseHandOver::~ImpulseResponseHandOver()
{
    delete waiting.exchange (nullptr);
    delete spent.exchange (nullptr);
}

void ImpulseResponseHandOver::post (juce::AudioBuffer<float>&& samples, double rate)
{
    auto response = std::make_unique<Response>();
    response->samples = std::move (samples);
    response->rate = rate;
    delete waiting.exchange (response.release(), std::memory_order_acq_rel);
    // After the exchange: if the audio thread emptied a holder meanwhile, this
    // frees it, so the response just posted is not kept waiting behind it.
    collectSpent();
}

void ImpulseResponseHandOver::collectSpent()
{
    delete spent.exchange (nullptr, std::memory_order_acq_rel);
}
