#include <juce_events/juce_events.h>

#include <gtest/gtest.h>

// The host tests need a message thread: the test runner's own thread becomes
// it, as in a host application.
int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
