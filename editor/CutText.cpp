#include "editor/CutText.h"

#include <algorithm>

namespace
{
// The characters a layout draws, without its spaces: a cut text lost some of
// its own and gained the ellipsis' dots.
juce::String drawnCharacters (juce::GlyphArrangement& glyphs)
{
    juce::String drawn;
    for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
        if (! glyphs.getGlyph (i).isWhitespace())
            drawn << juce::String::charToString (glyphs.getGlyph (i).getCharacter());
    return drawn;
}

bool drawsLessThan (juce::GlyphArrangement& glyphs, const juce::Font& font, const juce::String& text)
{
    juce::GlyphArrangement whole;
    whole.addLineOfText (font, text, 0.0f, 0.0f);
    return drawnCharacters (glyphs) != drawnCharacters (whole);
}
} // namespace

bool TextLine::isCut() const
{
    // As Graphics::drawText lays out a line with an ellipsis.
    juce::GlyphArrangement glyphs;
    glyphs.addCurtailedLineOfText (font, text, 0.0f, 0.0f, (float) area.getWidth(), true);
    return drawsLessThan (glyphs, font, text);
}

juce::String TextLine::tooltip() const
{
    return isCut() ? text : juce::String();
}

void TextLine::draw (juce::Graphics& g) const
{
    g.setFont (font);
    g.drawText (text, area, juce::Justification::centredLeft, true);
}

bool isCut (juce::Label& label)
{
    // As the look draws a label: its font and border, as many lines as its
    // height holds, squeezed down to its minimum horizontal scale before it
    // is cut.
    auto& look = label.getLookAndFeel();
    const auto font = look.getLabelFont (label);
    const auto area = look.getLabelBorderSize (label).subtractedFrom (label.getLocalBounds()).toFloat();
    juce::GlyphArrangement glyphs;
    glyphs.addFittedText (font, label.getText(), area.getX(), area.getY(), area.getWidth(), area.getHeight(),
                          label.getJustificationType(), std::max (1, (int) (area.getHeight() / font.getHeight())),
                          label.getMinimumHorizontalScale());
    return drawsLessThan (glyphs, font, label.getText());
}

juce::String CaptionLabel::getTooltip()
{
    return isCut (*this) ? getText() : juce::Label::getTooltip();
}
