#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

namespace
{
// Components need a message manager, as in a host. The initialiser counts its
// users, so other environments of this program may hold one as well.
class AmpVisualTestEnvironment : public ::testing::Environment
{
public:
    void SetUp() override { initialiser = std::make_unique<juce::ScopedJuceInitialiser_GUI>(); }
    void TearDown() override { initialiser.reset(); }

private:
    std::unique_ptr<juce::ScopedJuceInitialiser_GUI> initialiser;
};

[[maybe_unused]] auto* const environment = ::testing::AddGlobalTestEnvironment (new AmpVisualTestEnvironment);
} // namespace
