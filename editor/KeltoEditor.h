#pragma once

#include "editor/AmpSelector.h"
#include "editor/AmpVisual.h"
#include "editor/ArrowButton.h"
#include "editor/CabDisplay.h"
#include "editor/CaptureCaption.h"
#include "editor/CutText.h"
#include "editor/KeltoLook.h"
#include "editor/PaintedLayer.h"
#include "editor/Knob.h"
#include "editor/PowerButton.h"
#include "editor/SectionPanel.h"
#include "editor/SteppedDragSlider.h"
#include "editor/TunerOverlay.h"

#include <juce_audio_processors/juce_audio_processors.h>

#include <functional>
#include <memory>

class KeltoProcessor;
class SettingsStore;

// The plug-in window: a fixed 1100 x 640 editor with the header (presets,
// quality, tuner, bypass), the amp panel (selector, the animated amp visual
// under the amp knobs and the capture row), the five effect panels and the
// master column with its meters. A .nam file dropped anywhere on it loads as
// the capture.
//
// It polls rather than listens: a 33 ms timer brings it in step with the
// parameters, the processor's meters and flags, and runs once at the end of
// the constructor so the first paint is already current. Message thread only;
// the processor's audio-thread state is read through atomics alone.
class KeltoEditor : public juce::AudioProcessorEditor,
                    public juce::FileDragAndDropTarget,
                    public juce::TooltipClient,
                    private juce::Timer
{
public:
    static constexpr int width = 1100, height = 640;
    static constexpr int timerIntervalMs = 33;

    explicit KeltoEditor (KeltoProcessor&);
    ~KeltoEditor() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // The tooltip of the window's own painted texts where the pointer is (see tooltipAt).
    juce::String getTooltip() override;
    // At a point of the window: the whole text of the painted text shown
    // there (the amp's or the capture's name, the tagline or the information
    // line, a preset's description) while it is cut short; otherwise none.
    juce::String tooltipAt (juce::Point<int>) const;

    // One poll of the processor (what the timer runs every 33 ms).
    void timerCallback() override;

    // Applies a factory preset from the window and shows its description for a while.
    void applyPreset (int index);
    // Opens or closes the tuner: the processor's mute, the TUNER button and the overlay together.
    void setTunerOpen (bool on);

    // Reads an impulse-response file the user chose and makes it the custom
    // cabinet; a file that cannot be read is reported in a message box. An
    // empty or missing file (a cancelled chooser) changes nothing.
    void userResponseChosen (const juce::File&);

    // Loads a capture file the user chose and selects the CAPTURE amp. An
    // empty result, a folder or a missing file (a cancelled chooser) changes
    // nothing.
    void captureChosen (const juce::File&);

    // Dropping files: a drag is taken when it holds a .nam file (in any case);
    // the first such file loads as the capture, the others are ignored.
    bool isInterestedInFileDrag (const juce::StringArray& files) override;
    void fileDragEnter (const juce::StringArray& files, int x, int y) override;
    void fileDragExit (const juce::StringArray& files) override;
    void filesDropped (const juce::StringArray& files, int x, int y) override;

    // Seconds on a steady clock; the window times its preset message with it.
    using Clock = std::function<double()>;
    void setClock (Clock);

    // Shows a message to the user; a message box unless replaced.
    using AlertHandler = std::function<void (const juce::String& message)>;
    void setAlertHandler (AlertHandler);

    // The animation behind the amp knobs. It follows the display's refreshes by
    // itself; a renderer with no display (the screenshot command) switches on
    // its off-screen stepping and drives it with its own clock.
    AmpVisual& getAmpVisual() noexcept { return ampVisual; }

private:
    friend class KeltoEditorInspector; // the tests' view of the window's parts

    void buildHeader();
    void buildCaptureRow();
    void buildAmpKnobs();
    void buildSections();
    void layOutSections();
    void syncPresetCombo();
    void chooseIR();
    void chooseCapture();
    void loadCapture (const juce::File&);
    void followAmp();
    void ampChanged (int amp);
    void followCaptureSlot();
    void followCalibration();
    void paintOverlays (juce::Graphics&);
    float presetMessageFade() const;
    juce::Rectangle<int> captureInfoArea() const;
    // The texts over the amp's knobs, each where the window draws it: the amp's
    // or the capture's name, the tagline or the information line, and the
    // description of the preset last applied.
    struct AmpCaption
    {
        TextLine name, line, message;
    };
    AmpCaption ampCaption (int amp) const;
    void paintAmpCaption (juce::Graphics&, int amp, float fade);
    void paintDragVeil (juce::Graphics&);
    void paintBypassVeil (juce::Graphics&);
    juce::Rectangle<int> ampKnobRow() const;
    juce::Rectangle<int> presetMessageStrip() const;
    double now() const { return clock(); }

    KeltoProcessor& processor;
    SettingsStore& settings; // the per-user input calibration, shared by every instance
    KeltoLook look;
    juce::TooltipWindow tooltipWindow { this };

    ArrowButton prevPresetButton { false }, nextPresetButton { true };
    juce::ComboBox presetBox;
    int lastShownPreset = -2;           // preset last mirrored into the box; -2 so the first tick applies it
    bool lastBypassed = false;
    bool dragHover = false;             // a drag holding a capture file is over the window
    CaptureCaption captureCaptionKey;   // what the capture caption shows, as last read from the capture slot

    juce::TextButton capturePrevButton { "<" }, captureNextButton { ">" }, loadCaptureButton { "LOAD" },
        calibrateButton { "CALIBRATE" };
    // Holds the stored level as it is and shows it to 0.1 dBu; drags and the
    // wheel move it in 0.5 dBu steps, typed levels land on 0.1 dBu.
    SteppedDragSlider interfaceDbuSlider { juce::Slider::LinearBar, juce::Slider::TextBoxLeft, 2.0, 10.0 };
    bool interfaceDbuGesture = false; // a drag, a double-click or a wheel notch on the slider is under way

    juce::String presetMessage;
    double presetMessageTime = -100.0;

    PowerButton bypassButton { "Bypass" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> bypassAttachment;
    juce::TextButton tunerButton { "TUNER" };
    juce::ComboBox qualityBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> qualityAttachment;
    AmpSelector ampSelector;
    AmpVisual ampVisual; // under the capture row and the amp knobs

    Knob gainKnob, bassKnob, midKnob, trebleKnob, presenceKnob, depthKnob, masterKnob;

    SectionPanel gatePanel, boostPanel, cabinetPanel, delayPanel, reverbPanel;

    Knob gateThreshKnob, gateReleaseKnob, boostDriveKnob, boostToneKnob, boostLevelKnob, micKnob, lowCutKnob,
        highCutKnob, delayTimeKnob, delayFeedbackKnob, delayToneKnob, delayMixKnob, reverbSizeKnob, reverbToneKnob,
        reverbMixKnob;

    juce::ComboBox cabBox, divisionBox;
    std::unique_ptr<juce::AudioProcessorValueTreeState::ComboBoxAttachment> cabAttachment, divisionAttachment;
    juce::TextButton loadIRButton { "LOAD IR" };
    CaptionLabel irLabel; // its tooltip is its whole text while it is cut
    CabDisplay cabDisplay;
    juce::TextButton syncButton { "SYNC" }, pingPongButton { "PING-PONG" };
    std::unique_ptr<juce::AudioProcessorValueTreeState::ButtonAttachment> syncAttachment, pingPongAttachment;

    Knob inputKnob, outputKnob;

    // What the window paints over its controls (the amp's caption, a preset's
    // description, the drag and bypass veils), under the tuner and the tooltips.
    PaintedLayer overlays { [this] (juce::Graphics& g) { paintOverlays (g); } };
    TunerOverlay tunerOverlay;
    std::unique_ptr<juce::FileChooser> chooser;

    juce::Rectangle<int> ampPanelArea, rightColumnArea, meterArea, leftArea;
    float inLevel = 0.0f, outLevel = 0.0f;
    int lastAmp = -1; // the amp the window shows; everything it paints follows this one, not the live parameter

    Clock clock;
    AlertHandler alert;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (KeltoEditor)
};
