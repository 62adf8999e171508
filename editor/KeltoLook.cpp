/*
 * Gives the editor's widgets their look. The constructor recolours the stock widgets from Palette,
 * and the overrides draw pill-shaped text buttons, knobs made of a track ring, a value arc, a body
 * disc and a pointer, and combo boxes with a chevron. Drawing reads each widget's own colours, so
 * a colour set on one button or slider overrides the defaults set here. The slider value box is
 * built by the stock look first, and its colours and justification are then copied onto a
 * SliderValueBox. The helpers in the anonymous namespace share the stroke style and the angle
 * geometry between methods.
 */
#include "editor/KeltoLook.h"

#include "editor/Palette.h"
#include "editor/SliderValueBox.h"

#include <algorithm>
#include <cmath>
#include <memory>

namespace
{
// Curved joints and rounded caps, shared by the knob arcs, the pointer and the chevron, so their
// ends are round rather than square.
juce::PathStrokeType roundStroke (float thickness)
{
    return { thickness, juce::PathStrokeType::curved, juce::PathStrokeType::rounded };
}

// Angles run clockwise from twelve o'clock, as the slider's rotary angles do. Angle 0 gives (cx,
// cy - r) and angle π/2 gives (cx + r, cy), because screen y grows downward.
juce::Point<float> pointOnCircle (juce::Point<float> centre, float radius, float angle)
{
    return { centre.x + radius * std::sin (angle), centre.y - radius * std::cos (angle) };
}

// "bodyAlpha" as an alpha byte: 0 at or below 0, 255 at or above 1, and 255
// when the property is absent or not a number.
juce::uint8 bodyAlphaOf (const juce::Component& component)
{
    const double value = component.getProperties().getWithDefault ("bodyAlpha", 1.0);
    if (std::isnan (value) || value >= 1.0)
        return 255;
    if (value <= 0.0)
        return 0;
    // A fraction in between rounds to the nearest byte: 0.5 gives lround(127.5) = 128.
    return (juce::uint8) std::lround (value * 255.0);
}
} // namespace

KeltoLook::KeltoLook()
{
    // Fully transparent, so the slider text boxes and the combo outline draw nothing.
    const auto clear = juce::Colour (0x00000000);
    // One selection tint, bright text at alpha 0x4c of 255, shared by the slider text box and text
    // editor highlights.
    const auto selection = Palette::textBright.withAlpha ((juce::uint8) 0x4c);

    setColour (juce::ResizableWindow::backgroundColourId, Palette::background);
    setColour (juce::Slider::textBoxTextColourId, Palette::text);
    setColour (juce::Slider::textBoxOutlineColourId, clear);
    setColour (juce::Slider::textBoxBackgroundColourId, clear);
    setColour (juce::Slider::textBoxHighlightColourId, selection);
    setColour (juce::Slider::rotarySliderOutlineColourId, Palette::outline);
    setColour (juce::Label::textColourId, Palette::text);
    setColour (juce::ComboBox::backgroundColourId, Palette::surface);
    setColour (juce::ComboBox::textColourId, Palette::text);
    setColour (juce::ComboBox::outlineColourId, clear);
    setColour (juce::ComboBox::arrowColourId, Palette::textDim);
    setColour (juce::PopupMenu::backgroundColourId, Palette::panel);
    setColour (juce::PopupMenu::textColourId, Palette::text);
    setColour (juce::PopupMenu::highlightedBackgroundColourId, Palette::outline);
    setColour (juce::PopupMenu::highlightedTextColourId, Palette::textBright);
    setColour (juce::TextButton::buttonColourId, Palette::surface);
    // Toggled-on buttons default to a light pill with dark text. drawButtonBackground reads each
    // button's own colours, so a button can replace these.
    setColour (juce::TextButton::buttonOnColourId, Palette::textBright);
    setColour (juce::TextButton::textColourOffId, Palette::textDim);
    setColour (juce::TextButton::textColourOnId, Palette::background);
    setColour (juce::TextEditor::backgroundColourId, Palette::panel);
    setColour (juce::TextEditor::textColourId, Palette::text);
    setColour (juce::TextEditor::highlightColourId, selection);
    setColour (juce::CaretComponent::caretColourId, Palette::textBright);
    setColour (juce::TooltipWindow::backgroundColourId, Palette::surface);
    setColour (juce::TooltipWindow::textColourId, Palette::text);
    setColour (juce::TooltipWindow::outlineColourId, Palette::outline);
}

void KeltoLook::drawButtonBackground (juce::Graphics& g, juce::Button& button, const juce::Colour&,
                                      bool shouldDrawButtonAsHighlighted, bool shouldDrawButtonAsDown)
{
    // Each button's own colours, so a toggle can carry its section's accent.
    auto colour = button.findColour (button.getToggleState() ? juce::TextButton::buttonOnColourId
                                                              : juce::TextButton::buttonColourId);
    // Hover and press brighten by the same amount. The disabled step below then halves the alpha
    // of whatever colour results.
    if (shouldDrawButtonAsHighlighted || shouldDrawButtonAsDown)
        colour = colour.brighter (0.12f);
    if (! button.isEnabled())
        colour = withScaledAlpha (colour, 0.5);

    // The half-pixel inset puts the edges on pixel centres, and max with 0 keeps a zero-size
    // button from giving negative sizes. A corner radius of h/2 makes the ends full semicircles: a
    // 24 px tall button gives h = 23 and a radius of 11.5.
    const float w = (float) std::max (button.getWidth() - 1, 0);
    const float h = (float) std::max (button.getHeight() - 1, 0);
    g.setColour (colour);
    g.fillRoundedRectangle (0.5f, 0.5f, w, h, h / 2.0f);
}

// Every text button gets the same bold 11.5 font, whatever its height.
juce::Font KeltoLook::getTextButtonFont (juce::TextButton&, int)
{
    return juce::Font (11.5f, juce::Font::bold);
}

void KeltoLook::drawRotarySlider (juce::Graphics& g, int x, int y, int width, int height, float position,
                                  float startAngle, float endAngle, juce::Slider& slider)
{
    // A 4 px margin on each side, with the centre in the middle of what remains. For a 60 by 80
    // area, w = 52 and h = 72, so radius = 26, track = max(3.12, 2.5) = 3.12 and arcRadius =
    // 24.44.
    const float w = (float) std::max (width - 8, 0);
    const float h = (float) std::max (height - 8, 0);
    const juce::Point<float> centre ((float) x + 4.0f + w / 2.0f, (float) y + 4.0f + h / 2.0f);
    const float radius = std::min (w, h) / 2.0f;
    const float track = std::max (0.12f * radius, 2.5f);
    // A knob smaller than its stroke has no room for rings: radii stop at zero.
    const float arcRadius = std::max (radius - track / 2.0f, 0.0f);
    const bool enabled = slider.isEnabled();

    const auto strokeArc = [&] (float from, float to, juce::Colour colour) {
        juce::Path arc;
        arc.addCentredArc (centre.x, centre.y, arcRadius, arcRadius, 0.0f, from, to, true);
        g.setColour (colour);
        g.strokePath (arc, roundStroke (track));
    };

    // The outline track covers the whole sweep, under the value arc.
    if (arcRadius > 0.0f)
        strokeArc (startAngle, endAngle, Palette::outline);

    // Bipolar knobs grow their value arc from the zero point.
    const float valueAngle = startAngle + position * (endAngle - startAngle);
    float zeroAngle = startAngle;
    // Only a range that straddles zero puts the zero point inside the sweep; otherwise the arc
    // grows from startAngle. For a linear range of -12..12 the proportion is 0.5, so zero sits
    // mid-sweep.
    if (slider.getMinimum() < 0.0 && slider.getMaximum() > 0.0)
        zeroAngle = startAngle + (float) slider.valueToProportionOfLength (0.0) * (endAngle - startAngle);

    // A value within 0.001 rad of the zero point draws no value arc at all.
    if (arcRadius > 0.0f && std::abs (valueAngle - zeroAngle) > 0.001f)
    {
        auto fill = slider.findColour (juce::Slider::rotarySliderFillColourId);
        if (! enabled)
            fill = withScaledAlpha (fill, 0.35);
        // Ordering the two ends lets one call draw a value below zero, running from the value up
        // to the zero point.
        strokeArc (std::min (valueAngle, zeroAngle), std::max (valueAngle, zeroAngle), fill);
    }

    // The body's edge lies 1.3 track widths inside the ring's centre line, so 0.8 track widths
    // inside the ring's inner edge. With arcRadius 24.44 and track 3.12, body = 20.38.
    const float body = std::max (arcRadius - 1.3f * track, 0.0f);
    if (body > 0.0f)
    {
        // The body's opacity follows the slider's "bodyAlpha" property, while the pointer below
        // stays opaque.
        g.setColour (Palette::surface.withAlpha (bodyAlphaOf (slider)));
        g.fillEllipse (centre.x - body, centre.y - body, 2.0f * body, 2.0f * body);

        juce::Path pointer;
        // The pointer runs from 25% to 78% of the body radius along the value angle, and is at
        // least 2 px thick.
        pointer.startNewSubPath (pointOnCircle (centre, 0.25f * body, valueAngle));
        pointer.lineTo (pointOnCircle (centre, 0.78f * body, valueAngle));
        g.setColour (enabled ? Palette::text : Palette::textDim);
        g.strokePath (pointer, roundStroke (std::max (0.55f * track, 2.0f)));
    }
}

// The framework's box for this slider, its colours and layout carried over to
// a box of our own (see SliderValueBox).
juce::Label* KeltoLook::createSliderTextBox (juce::Slider& slider)
{
    // The stock box exists only to have its colours and justification copied; the unique_ptr
    // deletes it on return. The caller takes the returned SliderValueBox.
    const std::unique_ptr<juce::Label> stock (juce::LookAndFeel_V4::createSliderTextBox (slider));
    auto* box = new SliderValueBox (slider);
    for (const int id : { (int) juce::Label::textColourId, (int) juce::Label::backgroundColourId,
                          (int) juce::Label::outlineColourId, (int) juce::TextEditor::textColourId,
                          (int) juce::TextEditor::backgroundColourId, (int) juce::TextEditor::outlineColourId,
                          (int) juce::TextEditor::highlightColourId })
        box->setColour (id, stock->findColour (id));
    box->setJustificationType (stock->getJustificationType());
    // Asks for a decimal keypad on devices with an on-screen keyboard.
    box->setKeyboardType (juce::TextInputTarget::decimalKeyboard);
    box->setFont (juce::Font (12.0f, juce::Font::plain));
    return box;
}

// The button-down state and button rectangle are ignored. The whole box is one rounded fill with a
// chevron at the right.
void KeltoLook::drawComboBox (juce::Graphics& g, int width, int height, bool, int, int, int, int,
                              juce::ComboBox& box)
{
    auto fill = box.findColour (juce::ComboBox::backgroundColourId);
    if (! box.isEnabled())
        fill = withScaledAlpha (fill, 0.5);
    g.setColour (fill);
    g.fillRoundedRectangle (0.5f, 0.5f, (float) std::max (width - 1, 0), (float) std::max (height - 1, 0), 5.0f);

    // The chevron is 8 px wide and 4.5 px tall, centred on mid. At width 120 and height 24 it runs
    // (102, 10), (106, 14.5), (110, 10).
    const float w = (float) width, mid = (float) height / 2.0f;
    juce::Path chevron;
    chevron.startNewSubPath (w - 18.0f, mid - 2.0f);
    chevron.lineTo (w - 14.0f, mid + 2.5f);
    chevron.lineTo (w - 10.0f, mid - 2.0f);
    g.setColour (box.findColour (juce::ComboBox::arrowColourId));
    g.strokePath (chevron, roundStroke (1.6f));
}

juce::Font KeltoLook::getComboBoxFont (juce::ComboBox&)
{
    return juce::Font (13.0f, juce::Font::plain);
}

void KeltoLook::positionComboBoxText (juce::ComboBox& box, juce::Label& label)
{
    // The text starts 8 px in, and its right edge stops at width - 18, where the chevron begins.
    label.setBounds (8, 1, box.getWidth() - 26, box.getHeight() - 2);
    label.setFont (getComboBoxFont (box));
}

juce::Font KeltoLook::getPopupMenuFont()
{
    return juce::Font (14.0f, juce::Font::plain);
}
