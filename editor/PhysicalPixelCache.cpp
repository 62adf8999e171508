/*
 * paint first recreates the image whenever its device-pixel size or the display scale changes. It
 * then repaints into it, through a scale transform, only the parts missing from validArea. Finally
 * it trims the image to its non-transparent pixels and draws that part back. invalidate and
 * invalidateAll only shrink validArea, so the work happens at the next paint. After
 * releaseResources, paint finds a null image and rebuilds it.
 */
#include "editor/PhysicalPixelCache.h"
#include "editor/DevicePixels.h"

#include <algorithm>
#include <cmath>

void PhysicalPixelCache::paint (juce::Graphics& g)
{
    const auto newScale = DevicePixels::scaleOf (g);
    const auto bounds = owner.getLocalBounds();
    // For example, 101 units at a scale of 1.25 is 126.25, which becomes 127. The floor of 1 keeps
    // an empty component with a real image.
    const int width = std::max (1, (int) std::ceil ((float) bounds.getWidth() * newScale));
    const int height = std::max (1, (int) std::ceil ((float) bounds.getHeight() * newScale));
    if (image.isNull() || image.getWidth() != width || image.getHeight() != height || newScale != scale)
    {
        // An opaque owner gets an RGB image left uncleared; any other owner gets a cleared ARGB
        // image.
        image = juce::Image (owner.isOpaque() ? juce::Image::RGB : juce::Image::ARGB, width, height, ! owner.isOpaque());
        scale = newScale;
        // A new image holds nothing, so all of it must be painted.
        validArea.clear();
    }

    if (! validArea.containsRectangle (bounds))
    {
        // Only what was invalidated is painted again.
        juce::Graphics imageGraphics (image);
        auto& context = imageGraphics.getInternalContext();
        context.addTransform (juce::AffineTransform::scale (scale));
        // The valid parts are excluded after the scale transform, so they are given in component
        // units, matching validArea.
        for (const auto& valid : validArea)
            context.excludeClipRectangle (valid);
        if (! owner.isOpaque())
        {
            // Clearing the invalid region first stops new translucent pixels from blending with
            // the stale ones beneath.
            context.setFill (juce::Colours::transparentBlack);
            context.fillRect (bounds, true);
            context.setFill (juce::Colours::black);
        }
        // The owner's own alpha is ignored here and applied once, when the image is drawn at the
        // end.
        owner.paintEntireComponent (imageGraphics, true);
        // The whole image is rescanned after every repaint, since any part of it may have changed.
        drawnArea = owner.isOpaque() ? image.getBounds() : areaWithAlpha (image);
        drawnPart = drawnArea.isEmpty() ? juce::Image() : image.getClippedImage (drawnArea);
    }
    // After painting, the whole of the bounds is up to date.
    validArea = bounds;
    if (drawnArea.isEmpty())
        return;

    const juce::Graphics::ScopedSaveState state (g);
    DevicePixels::drawInDevicePixels (g, scale);
    // The drawing colour's alpha carries the owner's opacity onto the cached image.
    g.setColour (juce::Colours::black.withAlpha (owner.getAlpha()));
    g.drawImageAt (drawnPart, drawnArea.getX(), drawnArea.getY());
}

// The smallest rectangle holding every pixel that is not wholly transparent:
// a knob's picture leaves much of its bounds empty, and what is laid over
// the window costs by the pixel.
juce::Rectangle<int> PhysicalPixelCache::areaWithAlpha (const juce::Image& image)
{
    const juce::Image::BitmapData data (image, juce::Image::BitmapData::readOnly);
    // Left and top start past the far edges, and right and bottom start at 0. An image with no
    // visible pixel leaves left ≥ right and returns an empty rectangle.
    int left = image.getWidth(), right = 0, top = image.getHeight(), bottom = 0;
    for (int y = 0; y < image.getHeight(); ++y)
    {
        // Only non-opaque owners reach this call, and their images are ARGB.
        const auto* row = reinterpret_cast<const juce::PixelARGB*> (data.getLinePointer (y));
        int first = 0, last = image.getWidth() - 1;
        while (first <= last && row[first].getAlpha() == 0)
            ++first;
        if (first > last)
            continue;
        // This scan needs no bound check, because the left scan already found a visible pixel at
        // first.
        while (row[last].getAlpha() == 0)
            --last;
        left = std::min (left, first);
        right = std::max (right, last + 1);
        top = std::min (top, y);
        // Rows are visited top to bottom, so the last visible row sets bottom.
        bottom = y + 1;
    }
    return left < right ? juce::Rectangle<int>::leftTopRightBottom (left, top, right, bottom) : juce::Rectangle<int>();
}

bool PhysicalPixelCache::invalidateAll()
{
    validArea.clear();
    return true;
}

bool PhysicalPixelCache::invalidate (const juce::Rectangle<int>& area)
{
    // A pixel at a fractional scale reaches into the units around it.
    validArea.subtract (area.expanded (1));
    return true;
}

void PhysicalPixelCache::releaseResources()
{
    // Dropping both images makes the next paint find a null image and rebuild it.
    drawnPart = {};
    image = {};
}
