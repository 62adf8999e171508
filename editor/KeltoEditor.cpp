/*
 * Builds and lays out the plugin window: a header with presets, quality, tuner and bypass; the amp
 * panel with its selector, animation, capture row and seven cached knobs; a master column with
 * input and output knobs and meters; and five effect panels that place their own controls through
 * layout lambdas set here. Controls bind to the processor's parameters through attachments, while
 * the capture row reads and writes the shared settings store. The constructor lays out through
 * setSize and then runs timerCallback once before starting the timer, so the first paint shows
 * current state. resized works in fixed pixel sizes and records the panel and meter areas that
 * paint then fills around and draws into. The clock and the alert handler can be swapped through
 * setClock and setAlertHandler.
 */
#include "editor/KeltoEditor.h"

#include "capture/SettingsStore.h"
#include "editor/EditorSupport.h"
#include "editor/EditorTexts.h"
#include "editor/LevelMeter.h"
#include "editor/Palette.h"
#include "editor/PhysicalPixelCache.h"
#include "editor/PresetBrowsing.h"
#include "processor/presets/FactoryPresets.h"
#include "processor/KeltoProcessor.h"
#include "processor/parameters/ParameterIds.h"

#include <algorithm>
#include <vector>

using Attachments = juce::AudioProcessorValueTreeState;

namespace
{
// Also the inset paint uses when excluding each panel from the background fill, so the corners
// outside the rounding still get the background.
constexpr float panelCornerRadius = 10.0f; // of the amp panel and the master column

// Tab and shift-Tab go through the components in the order listed (among
// their siblings; the framework orders the rest by position).
void setFocusOrder (const std::vector<juce::Component*>& components)
{
    // Numbers run 1, 2, 3 in list order; because orders compare only among siblings, each call may
    // start again at 1 for a different parent.
    int order = 0;
    for (auto* component : components)
        component->setExplicitFocusOrder (++order);
}
} // namespace

// Each knob and panel is bound here to its parameter ID in the processor's tree; the amp knobs all
// start with amp 0's accent. The clock gives seconds (milliseconds times 0.001) from the
// high-resolution counter.
KeltoEditor::KeltoEditor (KeltoProcessor& p)
    : juce::AudioProcessorEditor (p),
      processor (p),
      settings (SettingsStore::instance()),
      ampSelector (p),
      ampVisual (p.waveFeed),
      gainKnob (p.apvts, ParamID::gain, "Gain", ampAccentColour (0)),
      bassKnob (p.apvts, ParamID::bass, "Bass", ampAccentColour (0)),
      midKnob (p.apvts, ParamID::mid, "Mid", ampAccentColour (0)),
      trebleKnob (p.apvts, ParamID::treble, "Treble", ampAccentColour (0)),
      presenceKnob (p.apvts, ParamID::presence, "Presence", ampAccentColour (0)),
      depthKnob (p.apvts, ParamID::depth, "Depth", ampAccentColour (0)),
      masterKnob (p.apvts, ParamID::master, "Master", ampAccentColour (0)),
      gatePanel (p.apvts, "GATE", Palette::gateAccent, ParamID::gateOn),
      boostPanel (p.apvts, "BOOST", Palette::boostAccent, ParamID::boostOn),
      cabinetPanel (p.apvts, "CABINET", Palette::cabinetAccent, ParamID::cabOn),
      delayPanel (p.apvts, "DELAY", Palette::delayAccent, ParamID::delayOn),
      reverbPanel (p.apvts, "REVERB", Palette::reverbAccent, ParamID::reverbOn),
      gateThreshKnob (p.apvts, ParamID::gateThresh, "Threshold", Palette::gateAccent),
      gateReleaseKnob (p.apvts, ParamID::gateRelease, "Release", Palette::gateAccent),
      boostDriveKnob (p.apvts, ParamID::boostDrive, "Drive", Palette::boostAccent),
      boostToneKnob (p.apvts, ParamID::boostTone, "Tone", Palette::boostAccent),
      boostLevelKnob (p.apvts, ParamID::boostLevel, "Level", Palette::boostAccent),
      micKnob (p.apvts, ParamID::micPos, "Mic", Palette::cabinetAccent),
      lowCutKnob (p.apvts, ParamID::lowCut, "Low Cut", Palette::cabinetAccent),
      highCutKnob (p.apvts, ParamID::highCut, "High Cut", Palette::cabinetAccent),
      delayTimeKnob (p.apvts, ParamID::delayTime, "Time", Palette::delayAccent),
      delayFeedbackKnob (p.apvts, ParamID::delayFeedback, "Feedback", Palette::delayAccent),
      delayToneKnob (p.apvts, ParamID::delayTone, "Tone", Palette::delayAccent),
      delayMixKnob (p.apvts, ParamID::delayMix, "Mix", Palette::delayAccent),
      reverbSizeKnob (p.apvts, ParamID::reverbSize, "Size", Palette::reverbAccent),
      reverbToneKnob (p.apvts, ParamID::reverbTone, "Tone", Palette::reverbAccent),
      reverbMixKnob (p.apvts, ParamID::reverbMix, "Mix", Palette::reverbAccent),
      cabDisplay (p),
      inputKnob (p.apvts, ParamID::inGain, "Input", Palette::textBright),
      outputKnob (p.apvts, ParamID::outGain, "Output", Palette::textBright),
      tunerOverlay (p),
      clock ([] { return juce::Time::getMillisecondCounterHiRes() * 0.001; }),
      alert ([] (const juce::String& message) {
          // Shown asynchronously, so an alert never blocks the caller while it waits for a click.
          juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Sumira", message);
      })
{
    // The destructor sets this back to null, so no component keeps pointing at the look once the
    // window is gone.
    setLookAndFeel (&look);

    buildHeader();
    // Before the capture row and the amp knobs, so it lies under them; its
    // edges fade into the amp panel behind it.
    ampVisual.backColour = Palette::panel;
    addAndMakeVisible (ampVisual);
    buildCaptureRow();
    ampSelector.onChange = [this] { followAmp(); }; // the window follows a click at once
    addAndMakeVisible (ampSelector);
    buildAmpKnobs();
    buildSections();

    addAndMakeVisible (inputKnob);
    addAndMakeVisible (outputKnob);
    // Added after the panels and knobs, so it lies above them; resized gives it the whole window.
    addAndMakeVisible (overlays);
    // Tab reads the window panel by panel, left to right and top to bottom: the
    // header, the amp panel, the master column, then the effect panels (each
    // panel orders its own controls). By position alone it would read the
    // window's own children in rows and leave the amp panel for the master
    // column half-way through.
    setFocusOrder ({ &prevPresetButton, &presetBox, &nextPresetButton, &qualityBox, &tunerButton, &bypassButton,
                     &ampSelector, &capturePrevButton, &captureNextButton, &loadCaptureButton, &calibrateButton,
                     &interfaceDbuSlider, &gainKnob, &bassKnob, &midKnob, &trebleKnob, &presenceKnob, &depthKnob,
                     &masterKnob, &inputKnob, &outputKnob, &gatePanel, &boostPanel, &cabinetPanel, &delayPanel,
                     &reverbPanel });
    // Last, so it covers everything while the tuner is open.
    addChildComponent (tunerOverlay);
    // Children added after the look was set have not heard of it yet: the
    // parts they build once (a slider's value box) would keep the default look.
    sendLookAndFeelChange();

    // Setting the size runs resized, so the panel areas and meter area exist before the timer's
    // first run and the first paint.
    setSize (width, height);
    // Captions, visibility, accents and tooltips are right before the first paint.
    timerCallback();
    startTimer (timerIntervalMs);
}

KeltoEditor::~KeltoEditor()
{
    // Stopped first, so no timer callback runs on a window being taken apart.
    stopTimer();
    // A closed window never leaves the output muted by its tuner.
    processor.tunerOpen = false;
    setLookAndFeel (nullptr);
}

void KeltoEditor::setClock (Clock newClock)
{
    clock = std::move (newClock);
}

void KeltoEditor::setAlertHandler (AlertHandler handler)
{
    alert = std::move (handler);
}

//==============================================================================
void KeltoEditor::buildHeader()
{
    // Item id 0 means nothing selected, so the onChange below reads id - 1 as the preset index.
    PresetBrowsing::fillBox (presetBox, factoryPresets());
    presetBox.setTextWhenNothingSelected ("Choose a preset");
    presetBox.setTooltip ("Factory presets. They set everything except Input, Quality and Bypass.");
    presetBox.onChange = [this] {
        const int id = presetBox.getSelectedId();
        // The first test skips an empty selection; the second skips the preset already current,
        // e.g. current preset 2 shows as id 3 and choosing it again does nothing.
        if (id - 1 >= 0 && id != processor.currentPreset.load() + 1)
            applyPreset (id - 1);
    };
    addAndMakeVisible (presetBox);

    // Counted once and captured by both arrow buttons, which pass it with the current index to
    // PresetBrowsing.
    const int presetCount = (int) factoryPresets().size();
    prevPresetButton.setTooltip ("Previous preset");
    nextPresetButton.setTooltip ("Next preset");
    prevPresetButton.onClick = [this, presetCount] {
        applyPreset (PresetBrowsing::previous (processor.currentPreset.load(), presetCount));
    };
    nextPresetButton.onClick = [this, presetCount] {
        applyPreset (PresetBrowsing::next (processor.currentPreset.load(), presetCount));
    };
    addAndMakeVisible (prevPresetButton);
    addAndMakeVisible (nextPresetButton);

    bypassButton.setClickingTogglesState (true);
    bypassButton.setTooltip ("Bypass Sumira to hear your dry guitar (same as switching the device off in Ableton)");
    // The attachment keeps the toggle state and the bypass parameter in step both ways.
    bypassAttachment = std::make_unique<Attachments::ButtonAttachment> (processor.apvts, ParamID::bypass, bypassButton);
    addAndMakeVisible (bypassButton);

    tunerButton.setClickingTogglesState (true);
    tunerButton.setColour (juce::TextButton::buttonOnColourId, Palette::accent);
    tunerButton.setTooltip ("Open the tuner. The output is muted while it's open.");
    // The tuner toggle is not attached to a parameter: its state drives setTunerOpen directly, and
    // the destructor clears the processor's tunerOpen flag.
    tunerButton.onClick = [this] { setTunerOpen (tunerButton.getToggleState()); };
    addAndMakeVisible (tunerButton);

    // Items go in before the attachment is made, so the attachment finds the parameter's current
    // choice to select when it is created.
    fillChoices (qualityBox, processor.apvts, ParamID::quality);
    qualityBox.setTooltip ("Oversampling. Higher is smoother on high gain settings and uses more CPU.");
    qualityAttachment = std::make_unique<Attachments::ComboBoxAttachment> (processor.apvts, ParamID::quality, qualityBox);
    addAndMakeVisible (qualityBox);
}

void KeltoEditor::buildCaptureRow()
{
    // Amp index 4 is the capture amp; its accent colours the calibrate toggle and the slider's
    // track.
    const auto captureAccent = ampAccentColour (4);

    capturePrevButton.setTooltip ("Previous capture in the same folder");
    captureNextButton.setTooltip ("Next capture in the same folder");
    loadCaptureButton.setTooltip ("Load a neural amp capture (.nam). You can also drop one anywhere on Sumira.");
    capturePrevButton.onClick = [this] { processor.getCaptureSlot().stepCapture (-1); };
    captureNextButton.onClick = [this] { processor.getCaptureSlot().stepCapture (+1); };
    loadCaptureButton.onClick = [this] { chooseCapture(); };

    calibrateButton.setClickingTogglesState (true);
    calibrateButton.setColour (juce::TextButton::buttonOnColourId, captureAccent);
    calibrateButton.setColour (juce::TextButton::textColourOnId, Palette::background);
    calibrateButton.setTooltip (
        "Play into captures at the level the real amp heard: uses the capture's recorded input level and your "
        "interface level (right). A setting for this computer, shared by every Corvantine plugin.");
    // Taken from the settings store silently, so loading the stored state does not count as a user
    // change.
    calibrateButton.setToggleState (settings.calibrateInput(), juce::dontSendNotification);
    calibrateButton.onClick = [this] {
        settings.setCalibrateInput (calibrateButton.getToggleState());
        repaint (ampPanelArea);
    };

    // The range is -10 to +30 dBu, and the double-click value of 12.0 matches the "+12 dBu" in the
    // tooltip.
    interfaceDbuSlider.setRange (-10.0, 30.0);
    interfaceDbuSlider.setTextValueSuffix (" dBu");
    interfaceDbuSlider.setNumDecimalPlacesToDisplay (1);
    interfaceDbuSlider.setDoubleClickReturnValue (true, 12.0);
    interfaceDbuSlider.setColour (juce::Slider::trackColourId, withScaledAlpha (captureAccent, 0.3));
    interfaceDbuSlider.setTooltip ("Your interface's input level at 0 dBFS (its instrument input's maximum level, in "
                                   "its manual). Double-click for +12 dBu.");
    // Loaded silently and before onValueChange is assigned, so reading the stored value never
    // writes it back.
    interfaceDbuSlider.setValue (settings.interfaceDbu(), juce::dontSendNotification);
    // Every value reaches the audio thread at once; the settings file is written
    // once per gesture (a drag, a double-click, a wheel notch) or at once for a
    // typed value.
    interfaceDbuSlider.onDragStart = [this] { interfaceDbuGesture = true; };
    // From drag start to drag end the flag is set and each value is only published; any other
    // change, such as a typed value, goes through setInterfaceDbu.
    interfaceDbuSlider.onValueChange = [this] {
        if (interfaceDbuGesture)
            settings.publishInterfaceDbu (interfaceDbuSlider.getValue());
        else
            settings.setInterfaceDbu (interfaceDbuSlider.getValue());
    };
    interfaceDbuSlider.onDragEnd = [this] {
        // The drag's last value is saved once, here, and the cleared flag sends later non-drag
        // changes to the other branch.
        interfaceDbuGesture = false;
        settings.saveInterfaceDbu();
    };

    // Shown only while the CAPTURE amp is selected (the timer decides).
    for (auto* control : std::initializer_list<juce::Component*> { &capturePrevButton, &captureNextButton,
                                                                   &loadCaptureButton, &calibrateButton,
                                                                   &interfaceDbuSlider })
        addChildComponent (control);
}

void KeltoEditor::buildAmpKnobs()
{
    // The amp knobs lie over the amp panel's animation, which repaints them
    // every frame: cached as images of the display's pixels, with see-through
    // bodies.
    for (auto* knob : { &gainKnob, &bassKnob, &midKnob, &trebleKnob, &presenceKnob, &depthKnob, &masterKnob })
    {
        knob->slider.getProperties().set ("bodyAlpha", 0.72);
        // The component takes ownership of the cache and deletes it, so this plain new is not
        // leaked.
        knob->setCachedComponentImage (new PhysicalPixelCache (*knob));
        addAndMakeVisible (*knob);
    }
    // Amp 0's texts to start with; these two tooltips change with the selected amp, the capture
    // amp having its own.
    gainKnob.slider.setTooltip (EditorText::gainTooltip (0));
    presenceKnob.slider.setTooltip ("Upper treble from the power amp. Adds bite and air.");
    depthKnob.slider.setTooltip ("Low-end resonance from the power amp. Adds thump.");
    masterKnob.slider.setTooltip (EditorText::masterTooltip (0));
}

void KeltoEditor::buildSections()
{
    // Each panel's children are listed in reading order, the ON switch in the
    // panel's header before them; Tab follows that order.
    const auto addTo = [] (SectionPanel& panel, std::initializer_list<juce::Component*> children) {
        std::vector<juce::Component*> inReadingOrder { &panel.getOnButton() };
        for (auto* child : children)
        {
            panel.addAndMakeVisible (child);
            inReadingOrder.push_back (child);
        }
        setFocusOrder (inReadingOrder);
    };

    // Only the gate panel is given an activity source here: the processor's atomic gateOpen flag,
    // read whenever the panel asks.
    gatePanel.activity = [this] { return processor.gateOpen.load(); };
    addTo (gatePanel, { &gateThreshKnob, &gateReleaseKnob });

    addTo (boostPanel, { &boostDriveKnob, &boostToneKnob, &boostLevelKnob });

    // As with Quality, the items are filled before the attachment selects the current cabinet.
    fillChoices (cabBox, processor.apvts, ParamID::cab);
    cabAttachment = std::make_unique<Attachments::ComboBoxAttachment> (processor.apvts, ParamID::cab, cabBox);
    loadIRButton.setTooltip ("Load your own cabinet impulse response (.wav or .aif)");
    loadIRButton.onClick = [this] { chooseIR(); };
    irLabel.setFont (makeFont (11.0f, juce::Font::plain));
    irLabel.setColour (juce::Label::textColourId, Palette::textDim);
    irLabel.setJustificationType (juce::Justification::centredLeft);
    micKnob.slider.setTooltip ("Mic position: centre of the cone is brighter, edge is darker and smoother");
    addTo (cabinetPanel, { &cabBox, &loadIRButton, &irLabel, &cabDisplay, &micKnob, &lowCutKnob, &highCutKnob });

    fillChoices (divisionBox, processor.apvts, ParamID::delayDivision);
    divisionAttachment =
        std::make_unique<Attachments::ComboBoxAttachment> (processor.apvts, ParamID::delayDivision, divisionBox);
    // Both toggles flip on click and take the delay accent when on; their attachments below tie
    // them to the sync and ping-pong parameters.
    for (auto* toggle : { &syncButton, &pingPongButton })
    {
        toggle->setClickingTogglesState (true);
        toggle->setColour (juce::TextButton::buttonOnColourId, Palette::delayAccent);
    }
    syncButton.setTooltip ("Lock the delay time to the song tempo");
    pingPongButton.setTooltip ("Bounce the repeats between left and right");
    syncAttachment = std::make_unique<Attachments::ButtonAttachment> (processor.apvts, ParamID::delaySync, syncButton);
    pingPongAttachment =
        std::make_unique<Attachments::ButtonAttachment> (processor.apvts, ParamID::delayPing, pingPongButton);
    addTo (delayPanel, { &syncButton, &pingPongButton, &divisionBox, &delayTimeKnob, &delayFeedbackKnob,
                         &delayToneKnob, &delayMixKnob });

    addTo (reverbPanel, { &reverbSizeKnob, &reverbToneKnob, &reverbMixKnob });

    // Sets each panel's layout function before the panels are added to the window and sized in
    // resized.
    layOutSections();
    for (auto* panel : { &gatePanel, &boostPanel, &cabinetPanel, &delayPanel, &reverbPanel })
        addAndMakeVisible (*panel);
}

// How each panel places its controls in its body.
void KeltoEditor::layOutSections()
{
    gatePanel.layout = [this] (juce::Rectangle<int> body) {
        // Each knob takes half the body, capped at 110 px: a 300 px body gives two 110 px knobs
        // and leaves 80 px empty below.
        const int k = std::min (body.getHeight() / 2, 110);
        gateThreshKnob.setBounds (body.removeFromTop (k));
        gateReleaseKnob.setBounds (body.removeFromTop (k));
    };

    // Makes a layout lambda holding references to three member knobs, valid as long as the window.
    // Each knob gets a third and the bottom one also the remainder: a 301 px body gives 100, 100
    // and 101.
    const auto threeInAColumn = [] (Knob& top, Knob& middle, Knob& bottom) {
        return [&top, &middle, &bottom] (juce::Rectangle<int> body) {
            const int t = body.getHeight() / 3;
            top.setBounds (body.removeFromTop (t));
            middle.setBounds (body.removeFromTop (t));
            bottom.setBounds (body);
        };
    };
    boostPanel.layout = threeInAColumn (boostDriveKnob, boostToneKnob, boostLevelKnob);
    reverbPanel.layout = threeInAColumn (reverbSizeKnob, reverbToneKnob, reverbMixKnob);

    // Top row: the IR button 74 px at the right, a 6 px gap, the box in the rest; then the 18 px
    // caption, then 100 px of knobs in thirds at the bottom, and the display takes whatever height
    // is left between, so only it shrinks with the panel.
    cabinetPanel.layout = [this] (juce::Rectangle<int> body) {
        auto row = body.removeFromTop (26);
        loadIRButton.setBounds (row.removeFromRight (74));
        row.removeFromRight (6);
        cabBox.setBounds (row);
        body.removeFromTop (4);
        irLabel.setBounds (body.removeFromTop (18).withTrimmedLeft (2));
        body.removeFromTop (4);
        auto knobs = body.removeFromBottom (100);
        body.removeFromBottom (6);
        cabDisplay.setBounds (body);
        const int t = knobs.getWidth() / 3;
        micKnob.setBounds (knobs.removeFromLeft (t));
        lowCutKnob.setBounds (knobs.removeFromLeft (t));
        highCutKnob.setBounds (knobs);
    };

    delayPanel.layout = [this] (juce::Rectangle<int> body) {
        // Taken before the toggle row is removed; the rest of the body becomes a two by two grid
        // of knobs.
        const int bodyWidth = body.getWidth();
        auto row = body.removeFromTop (22);
        syncButton.setBounds (row.removeFromLeft (56));
        row.removeFromLeft (6);
        pingPongButton.setBounds (row.removeFromLeft (84));
        body.removeFromTop (8);

        const int c = body.getWidth() / 2, r = body.getHeight() / 2;
        auto top = body.removeFromTop (r);
        delayTimeKnob.setBounds (top.removeFromLeft (c));
        delayFeedbackKnob.setBounds (top);
        delayToneKnob.setBounds (body.removeFromLeft (c));
        delayMixKnob.setBounds (body);
        // The division box takes the Time knob's place while the delay is synced.
        const int boxWidth = std::max (0, std::min (bodyWidth / 2, 90) - 6);
        divisionBox.setBounds (delayTimeKnob.getBounds().withSizeKeepingCentre (boxWidth, 26));
    };
}

//==============================================================================
void KeltoEditor::resized()
{
    // 16 px margins left and right; the 58 px header row, cut to 30 px by 14 at top and bottom,
    // fills from the right with bypass, tuner and quality.
    auto area = getLocalBounds().reduced (16, 0);

    auto headerRow = area.removeFromTop (58).reduced (0, 14);
    bypassButton.setBounds (headerRow.removeFromRight (30).withSizeKeepingCentre (30, 30));
    headerRow.removeFromRight (12);
    tunerButton.setBounds (headerRow.removeFromRight (84));
    headerRow.removeFromRight (16);
    qualityBox.setBounds (headerRow.removeFromRight (70));

    // Fixed x positions in window coordinates with 5 px gaps (346 + 30 + 5 = 381, 381 + 310 + 5 =
    // 696); only their y and height follow the header row.
    prevPresetButton.setBounds (346, headerRow.getY(), 30, headerRow.getHeight());
    presetBox.setBounds (381, headerRow.getY(), 310, headerRow.getHeight());
    nextPresetButton.setBounds (696, headerRow.getY(), 30, headerRow.getHeight());

    area.removeFromBottom (16);
    // The master column is 150 px at the right with a 12 px gap; the tuner overlay covers the
    // whole left area.
    rightColumnArea = area.removeFromRight (150);
    area.removeFromRight (12);
    leftArea = area;
    tunerOverlay.setBounds (leftArea);
    overlays.setBounds (getLocalBounds());

    auto left = leftArea;
    ampPanelArea = left.removeFromTop (214);
    // Inset 12 px all round and 24 px more at the top, below the panel's AMP title.
    auto ampInner = ampPanelArea.reduced (12).withTrimmedTop (24);
    ampSelector.setBounds (ampInner.removeFromLeft (190));
    ampInner.removeFromLeft (16);

    // A 44 px row less 10 at the bottom, then a 26 px strip centred in it; controls are placed
    // right to left, so the previous button ends up leftmost.
    auto captureRow = ampInner.removeFromTop (44).withTrimmedBottom (10);
    captureRow = captureRow.withSizeKeepingCentre (captureRow.getWidth(), 26);
    interfaceDbuSlider.setBounds (captureRow.removeFromRight (104));
    captureRow.removeFromRight (6);
    calibrateButton.setBounds (captureRow.removeFromRight (92));
    captureRow.removeFromRight (8);
    loadCaptureButton.setBounds (captureRow.removeFromRight (64));
    captureRow.removeFromRight (8);
    captureNextButton.setBounds (captureRow.removeFromRight (28));
    captureRow.removeFromRight (4);
    capturePrevButton.setBounds (captureRow.removeFromRight (28));

    // Seven equal knobs; the remainder of width / 7 stays unused at the right.
    const int knobWidth = ampInner.getWidth() / 7;
    for (auto* knob : { &gainKnob, &bassKnob, &midKnob, &trebleKnob, &presenceKnob, &depthKnob, &masterKnob })
        knob->setBounds (ampInner.removeFromLeft (knobWidth));

    // The animation fills the amp panel right of the selector, its zero line
    // level with the amp knobs' dial centres (a knob's dial sits below its
    // 14 px label and above its 16 px value box).
    const int visualLeft = ampSelector.getRight() + 8;
    // Starts 8 px right of the selector, ends 8 px inside the panel's right edge and 6 px inside
    // top and bottom; width and height clamp at 0.
    ampVisual.setBounds (visualLeft, ampPanelArea.getY() + 6, std::max (0, ampPanelArea.getRight() - 8 - visualLeft),
                         std::max (0, ampPanelArea.getHeight() - 12));
    // In the visual's own coordinates: knob top plus the 14 px label plus half the height left
    // after the label and value box. E.g. knob at y 80, 150 px high, visual at y 64: 80 + 14 + 60
    // - 64 = 90.
    ampVisual.setBaseline ((float) gainKnob.getY() + 14.0f + (float) (gainKnob.getHeight() - 30) * 0.5f
                           - (float) ampVisual.getY());

    left.removeFromTop (12);
    // Gate and boost take 130 px from the left, reverb 130 and delay 196 from the right, with 10
    // px gaps; the cabinet gets what is left, so only it changes width.
    auto sections = left;
    gatePanel.setBounds (sections.removeFromLeft (130));
    sections.removeFromLeft (10);
    boostPanel.setBounds (sections.removeFromLeft (130));
    sections.removeFromLeft (10);
    reverbPanel.setBounds (sections.removeFromRight (130));
    sections.removeFromRight (10);
    delayPanel.setBounds (sections.removeFromRight (196));
    sections.removeFromRight (10);
    cabinetPanel.setBounds (sections);

    auto master = rightColumnArea.reduced (10, 0).withTrimmedTop (40).withTrimmedBottom (12);
    // Cut from a copy, so master keeps its full width until the same 30 px, and a 4 px gap, are
    // removed from it below for the knobs.
    meterArea = juce::Rectangle<int> (master).removeFromRight (30).withTrimmedTop (6);
    master.removeFromRight (30);
    master.removeFromRight (4);
    inputKnob.setBounds (master.removeFromTop (130));
    master.removeFromTop (12);
    outputKnob.setBounds (master.removeFromTop (130));
}

//==============================================================================
void KeltoEditor::paint (juce::Graphics& g)
{
    {
        // The two panels painted here are opaque and cover most of the window
        // (the amp's animation repaints over one of them every frame): the
        // background is filled only where it shows, around them and in their
        // rounded corners.
        const juce::Graphics::ScopedSaveState state (g);
        for (const auto& panel : { ampPanelArea, rightColumnArea })
        {
            // Excluding the panel narrowed by the radius and then shortened by it leaves a
            // cross-shaped hole; only the four corner squares stay in the clip, so the fill
            // reaches outside each rounded corner.
            g.excludeClipRegion (panel.reduced ((int) panelCornerRadius, 0));
            g.excludeClipRegion (panel.reduced (0, (int) panelCornerRadius));
        }
        g.fillAll (Palette::background);
    }

    g.setColour (Palette::text);
    g.setFont (makeFont (26.0f, juce::Font::bold).withExtraKerningFactor (0.18f));
    g.drawText ("SUMIRA", juce::Rectangle<int> (20, 12, 140, 32), juce::Justification::centredLeft, true);

    g.setColour (Palette::textDim);
    g.setFont (makeFont (11.0f, juce::Font::bold).withExtraKerningFactor (0.12f));
    g.drawText ("GUITAR AMP", juce::Rectangle<int> (164, 20, 200, 18), juce::Justification::centredLeft, true);

    g.setFont (makeFont (10.5f, juce::Font::bold));
    // A 56 px label ending 6 px left of the quality box, aligned right so it sits against the box.
    g.drawText ("QUALITY", juce::Rectangle<int> (qualityBox.getX() - 62, qualityBox.getY(), 56, qualityBox.getHeight()),
                juce::Justification::centredRight, true);

    // Fills the opaque rounded panel the background fill skipped, and draws its title in a 36 px
    // band 12 px in from either side.
    const auto titledPanel = [&g] (juce::Rectangle<int> area, const juce::String& title, float kerning) {
        g.setColour (Palette::panel);
        g.fillRoundedRectangle (area.toFloat(), panelCornerRadius);
        g.setColour (Palette::text);
        g.setFont (makeFont (13.0f, juce::Font::bold).withExtraKerningFactor (kerning));
        g.drawText (title, juce::Rectangle<int> (area.getX() + 12, area.getY(), area.getWidth() - 24, 36),
                    juce::Justification::centredLeft, true);
    };
    titledPanel (ampPanelArea, "AMP", 0.08f);
    titledPanel (rightColumnArea, "MASTER", 0.0f);

    // Two 9 px meters, IN at the left edge and OUT at the right of the 30 px area, 12 px apart.
    const auto meters = meterArea.toFloat();
    drawMeter (g, meters.withWidth (9.0f), inLevel, "IN");
    drawMeter (g, meters.withTrimmedLeft (meters.getWidth() - 9.0f), outLevel, "OUT");
}
