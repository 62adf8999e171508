// The window's poll of the processor, preset browsing and the tuner switch.

#include "capture/SettingsStore.h"
#include "editor/EditorSupport.h"
#include "editor/EditorTexts.h"
#include "editor/KeltoEditor.h"
#include "editor/LevelMeter.h"
#include "editor/Palette.h"
#include "processor/presets/FactoryPresets.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <algorithm>

namespace
{
constexpr int captureAmp = 4;
// The preset message shows for 6 s; its strip is repainted a little longer so
// the last frame of the fade is surely drawn.
constexpr double presetMessageRepaintSeconds = 7.0;
} // namespace

void KeltoEditor::timerCallback()
{
    syncPresetCombo();

    if (now() - presetMessageTime < presetMessageRepaintSeconds)
        repaint (presetMessageStrip());

    if (const bool bypassed = parameterValue (processor, ParamID::bypass) > 0.5f; bypassed != lastBypassed)
    {
        lastBypassed = bypassed;
        repaint(); // the bypass veil covers most of the window
    }

    followAmp();

    // A synced delay shows its division box in the Time knob's place.
    const bool synced = parameterValue (processor, ParamID::delaySync) > 0.5f;
    delayTimeKnob.setVisible (! synced);
    divisionBox.setVisible (synced);

    const auto caption = EditorText::cabinetCaption (processor.hasUserIR(), processor.getUserIRName(),
                                                     (int) parameterValue (processor, ParamID::cab));
    if (caption != irLabel.getText())
        irLabel.setText (caption, juce::dontSendNotification);

    cabDisplay.refreshCurve();

    for (auto* panel : { &gatePanel, &boostPanel, &cabinetPanel, &delayPanel, &reverbPanel })
        panel->refresh();
    if (! tunerOverlay.isVisible())
        gatePanel.repaint (0, 0, 120, 36); // the gate's activity light, unless the tuner covers it

    // Exchanging with 0 takes each peak exactly once, however the ticks fall.
    inLevel = LevelMeter::nextLevel (inLevel, processor.inputPeak.take());
    outLevel = LevelMeter::nextLevel (outLevel, processor.outputPeak.take());
    repaint (meterArea.expanded (8));

    if (tunerOverlay.isVisible())
        tunerOverlay.updatePitch();
}

// The amp the window shows, and with CAPTURE what the capture slot and the
// settings say. The timer runs it, and so does every action of the window that
// chooses an amp, so that the next frame is already whole.
void KeltoEditor::followAmp()
{
    if (const int amp = std::clamp ((int) parameterValue (processor, ParamID::amp), 0, captureAmp); amp != lastAmp)
        ampChanged (amp);

    if (lastAmp == captureAmp)
    {
        followCaptureSlot();
        followCalibration();
    }
}

// Everything that depends on the amp changes together (followAmp reads the
// capture caption right after), so the panel's next paint is the new amp's alone.
void KeltoEditor::ampChanged (int amp)
{
    const bool opening = lastAmp < 0;
    lastAmp = amp;

    for (auto* knob : { &gainKnob, &bassKnob, &midKnob, &trebleKnob, &presenceKnob, &depthKnob, &masterKnob })
        knob->setAccent (ampAccentColour (amp));
    ampSelector.showAmp (amp);
    // A change cross-fades to the amp's style; a window opens in it.
    ampVisual.setAmp (amp, ! opening);

    for (auto* control : std::initializer_list<juce::Component*> { &capturePrevButton, &captureNextButton,
                                                                   &loadCaptureButton, &calibrateButton,
                                                                   &interfaceDbuSlider })
        control->setVisible (amp == captureAmp);

    gainKnob.slider.setTooltip (EditorText::gainTooltip (amp));
    masterKnob.slider.setTooltip (EditorText::masterTooltip (amp));
    repaint (ampPanelArea);
}

// What the capture slot reports: the caption (repainted only when one of its
// parts changed) and whether there is a folder to step through. Each query is
// a copy taken under the slot's lock, as a restore on the host's thread may
// replace the capture meanwhile; a tick that reads across such a change is put
// right by the next one.
void KeltoEditor::followCaptureSlot()
{
    const auto& slot = processor.getCaptureSlot();
    CaptureCaption caption { slot.displayName(), slot.description(), slot.errorText(), slot.isLoading(),
                             slot.currentInfo().has_value() };
    if (caption != captureCaptionKey)
    {
        captureCaptionKey = std::move (caption);
        repaint (ampPanelArea);
    }

    const bool canStep = slot.hasCaptureFile();
    capturePrevButton.setEnabled (canStep);
    captureNextButton.setEnabled (canStep);
}

// The calibration is a setting of this computer: a change made in another
// instance's window shows here too.
void KeltoEditor::followCalibration()
{
    calibrateButton.setToggleState (settings.calibrateInput(), juce::dontSendNotification);
    if (! interfaceDbuGesture && ! interfaceDbuSlider.isMouseButtonDown())
        interfaceDbuSlider.setValue (settings.interfaceDbu(), juce::dontSendNotification);

    const bool calibrating = calibrateButton.getToggleState();
    interfaceDbuSlider.setEnabled (calibrating);
    interfaceDbuSlider.setAlpha (calibrating ? 1.0f : 0.4f);
}

juce::Rectangle<int> KeltoEditor::presetMessageStrip() const
{
    return ampPanelArea.withTrimmedTop (36).withHeight (60);
}

//==============================================================================
void KeltoEditor::syncPresetCombo()
{
    const int preset = processor.currentPreset.load();
    if (preset == lastShownPreset)
        return;
    lastShownPreset = preset;
    presetBox.setSelectedId (preset >= 0 ? preset + 1 : 0, juce::dontSendNotification);
}

void KeltoEditor::applyPreset (int index)
{
    processor.applyFactoryPreset (index);
    syncPresetCombo();

    const auto& presets = factoryPresets();
    if (index >= 0 && index < (int) presets.size())
    {
        presetMessage = presets[(size_t) index].description;
        presetMessageTime = now();
    }
    repaint();
}

void KeltoEditor::setTunerOpen (bool on)
{
    processor.tunerOpen.store (on); // the processor mutes its output while this is set
    tunerButton.setToggleState (on, juce::dontSendNotification);
    tunerOverlay.setVisible (on);
    ampVisual.setVisible (! on); // the animation rests while the tuner covers it
    if (on)
        tunerOverlay.toFront (false);
}
