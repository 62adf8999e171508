/*
 * Gives tests named access to the editor's private members, which it can reach because the editor
 * declares it a friend. windowParts and panelParts pair each member's name with its component, so
 * a test can look up the expected bounds of each part by the same name. captureRow, ampKnobs and
 * panels return their members left to right, the order the child-order test expects among the
 * window's children. It holds only a reference to the editor, so it must not outlive it; the
 * fixture rebuilds it each time it reopens the window.
 */
#pragma once

#include "editor/KeltoEditor.h"

#include <utility>
#include <vector>

// The tests' view of the window's parts (the editor names it its friend).
class KeltoEditorInspector
{
public:
    // Keeps a reference, not a copy: every accessor reads the live editor.
    explicit KeltoEditorInspector (KeltoEditor& e) : editor (e) {}

    using NamedPart = std::pair<const char*, juce::Component*>;

    // Every part the window lays out itself, by member name.
    std::vector<NamedPart> windowParts() const
    {
        // Binds a shorter name for the editor; the pairs hold pointers to its members, valid only
        // while that editor lives.
        auto& e = editor;
        return { { "prevPresetButton", &e.prevPresetButton },
                 { "presetBox", &e.presetBox },
                 { "nextPresetButton", &e.nextPresetButton },
                 { "qualityBox", &e.qualityBox },
                 { "tunerButton", &e.tunerButton },
                 { "bypassButton", &e.bypassButton },
                 { "tunerOverlay", &e.tunerOverlay },
                 { "ampSelector", &e.ampSelector },
                 { "ampVisual", &e.ampVisual },
                 { "capturePrevButton", &e.capturePrevButton },
                 { "captureNextButton", &e.captureNextButton },
                 { "loadCaptureButton", &e.loadCaptureButton },
                 { "calibrateButton", &e.calibrateButton },
                 { "interfaceDbuSlider", &e.interfaceDbuSlider },
                 { "gainKnob", &e.gainKnob },
                 { "bassKnob", &e.bassKnob },
                 { "midKnob", &e.midKnob },
                 { "trebleKnob", &e.trebleKnob },
                 { "presenceKnob", &e.presenceKnob },
                 { "depthKnob", &e.depthKnob },
                 { "masterKnob", &e.masterKnob },
                 { "gatePanel", &e.gatePanel },
                 { "boostPanel", &e.boostPanel },
                 { "cabinetPanel", &e.cabinetPanel },
                 { "delayPanel", &e.delayPanel },
                 { "reverbPanel", &e.reverbPanel },
                 { "inputKnob", &e.inputKnob },
                 { "outputKnob", &e.outputKnob } };
    }

    // The parts each panel's layout places, by member name (bounds in the panel).
    std::vector<NamedPart> panelParts() const
    {
        auto& e = editor;
        return { { "gateThreshKnob", &e.gateThreshKnob },
                 { "gateReleaseKnob", &e.gateReleaseKnob },
                 { "boostDriveKnob", &e.boostDriveKnob },
                 { "boostToneKnob", &e.boostToneKnob },
                 { "boostLevelKnob", &e.boostLevelKnob },
                 { "cabBox", &e.cabBox },
                 { "loadIRButton", &e.loadIRButton },
                 { "irLabel", &e.irLabel },
                 { "cabDisplay", &e.cabDisplay },
                 { "micKnob", &e.micKnob },
                 { "lowCutKnob", &e.lowCutKnob },
                 { "highCutKnob", &e.highCutKnob },
                 { "syncButton", &e.syncButton },
                 { "pingPongButton", &e.pingPongButton },
                 { "divisionBox", &e.divisionBox },
                 { "delayTimeKnob", &e.delayTimeKnob },
                 { "delayFeedbackKnob", &e.delayFeedbackKnob },
                 { "delayToneKnob", &e.delayToneKnob },
                 { "delayMixKnob", &e.delayMixKnob },
                 { "reverbSizeKnob", &e.reverbSizeKnob },
                 { "reverbToneKnob", &e.reverbToneKnob },
                 { "reverbMixKnob", &e.reverbMixKnob } };
    }

    // The capture row left to right: previous, next, load, calibrate and the interface-level
    // slider; tests index it as 0 to 4 in that order, and it shows only while the capture amp is
    // selected.
    std::vector<juce::Component*> captureRow() const
    {
        auto& e = editor;
        return { &e.capturePrevButton, &e.captureNextButton, &e.loadCaptureButton, &e.calibrateButton,
                 &e.interfaceDbuSlider };
    }

    // The seven amp knobs left to right from gain to master; tests reach bass as index 1, presence
    // as 4 and depth as 5.
    std::vector<Knob*> ampKnobs() const
    {
        auto& e = editor;
        return { &e.gainKnob, &e.bassKnob, &e.midKnob, &e.trebleKnob, &e.presenceKnob, &e.depthKnob, &e.masterKnob };
    }

    // The section panels left to right: gate, boost, cabinet, delay and reverb; tests reach the
    // cabinet as index 2 and the delay as index 3.
    std::vector<SectionPanel*> panels() const
    {
        auto& e = editor;
        return { &e.gatePanel, &e.boostPanel, &e.cabinetPanel, &e.delayPanel, &e.reverbPanel };
    }

    // Each accessor returns a reference to the live member, so tests can act on the control as
    // well as read it.
    juce::TooltipWindow& tooltipWindow() { return editor.tooltipWindow; }
    juce::ComboBox& presetBox() { return editor.presetBox; }
    juce::ComboBox& qualityBox() { return editor.qualityBox; }
    juce::ComboBox& cabBox() { return editor.cabBox; }
    juce::ComboBox& divisionBox() { return editor.divisionBox; }
    juce::Button& prevPresetButton() { return editor.prevPresetButton; }
    juce::Button& nextPresetButton() { return editor.nextPresetButton; }
    juce::Button& bypassButton() { return editor.bypassButton; }
    juce::Button& tunerButton() { return editor.tunerButton; }
    juce::Button& syncButton() { return editor.syncButton; }
    juce::Button& pingPongButton() { return editor.pingPongButton; }
    juce::Button& loadIRButton() { return editor.loadIRButton; }
    juce::Button& capturePrevButton() { return editor.capturePrevButton; }
    juce::Button& captureNextButton() { return editor.captureNextButton; }
    juce::Button& loadCaptureButton() { return editor.loadCaptureButton; }
    juce::Button& calibrateButton() { return editor.calibrateButton; }
    juce::Slider& interfaceDbuSlider() { return editor.interfaceDbuSlider; }
    juce::Label& irLabel() { return editor.irLabel; }
    TunerOverlay& tunerOverlay() { return editor.tunerOverlay; }
    // The component the editor keeps above its controls for captions and veils, below the tuner
    // overlay.
    juce::Component& overlays() { return editor.overlays; }
    AmpSelector& ampSelector() { return editor.ampSelector; }
    AmpVisual& ampVisual() { return editor.ampVisual; }
    Knob& gainKnob() { return editor.gainKnob; }
    Knob& masterKnob() { return editor.masterKnob; }
    Knob& delayTimeKnob() { return editor.delayTimeKnob; }
    Knob& inputKnob() { return editor.inputKnob; }
    Knob& outputKnob() { return editor.outputKnob; }
    Knob& lowCutKnob() { return editor.lowCutKnob; }
    SectionPanel& gatePanel() { return editor.gatePanel; }
    SectionPanel& boostPanel() { return editor.boostPanel; }
    SectionPanel& delayPanel() { return editor.delayPanel; }

    // The layout rectangles the editor keeps, returned by value in window coordinates.
    juce::Rectangle<int> leftArea() const { return editor.leftArea; }
    juce::Rectangle<int> ampPanelArea() const { return editor.ampPanelArea; }
    juce::Rectangle<int> rightColumnArea() const { return editor.rightColumnArea; }
    juce::Rectangle<int> meterArea() const { return editor.meterArea; }

    // The meter levels as they stand after the editor's last tick.
    float inLevel() const { return editor.inLevel; }
    float outLevel() const { return editor.outLevel; }
    // The preset description the editor shows in place of the amp's tagline for a while after a
    // preset is applied.
    const juce::String& presetMessage() const { return editor.presetMessage; }
    // Returns the editor's captureCaptionKey member.
    const CaptureCaption& captureCaption() const { return editor.captureCaptionKey; }
    // Exposes the editor's drag-hover flag.
    bool dragHover() const { return editor.dragHover; }

private:
    // Must refer to a live editor for every call above.
    KeltoEditor& editor;
};
