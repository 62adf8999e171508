#pragma once

#include "editor/CoverageRasterizer.h"
#include "editor/LineBands.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

// An image the amp visual draws its whole picture into (its style layers and
// its particles), laid over the window in one go at the end. It holds the
// picture at the display's own resolution: on a scaled display each unit of
// the component is `scale` pixels of the image, so the picture is as sharp as
// the framework would draw it there, and the image is laid over the window
// pixel for pixel.
//
// The renderer builds, sorts and clips a fresh scan-line table for every shape
// it fills, which costs far more than the pixels of a particle or of the
// envelope's thin bands. Here paths are filled by the project's own scan
// converter (CoverageRasterizer) with the blend the renderer's own fills use;
// the widest strokes are filled as bands of columns (LineBands); and round
// particles, up to 260 a frame, are stamped from coverage masks that the
// renderer drew once, at a radius rounded to 1/8 px (outlines to 1/2 px) and
// a centre placed to 1/4 px (outlines to whole pixels), in image pixels. A
// mask's pixels blend the colour in exactly as the renderer's own fill blends
// it at those coverages, so a stamp differs from the shape drawn in place only
// by that rounding.
//
// Drawing into an image that starts transparent and then laying the image
// over the picture gives the picture that drawing each shape over it in turn
// would (the blend is associative), up to the rounding of the blends. Only the
// 16 px tiles that were drawn into are cleared and laid over.
class AmpVisualLayer
{
public:
    // Starts a layer for a component of width x height drawn at `scale` image
    // pixels per unit (the display's scale): clears what was drawn before.
    // Everything but the bands is given in the component's units.
    void begin (int width, int height, float scale);

    // Image pixels per component unit, and the image's width in pixels.
    float getScale() const noexcept { return scale; }
    int getPixelWidth() const noexcept { return image.getWidth(); }

    // A path filled (non-zero winding) with a colour, or with a vertical linear
    // gradient (its two points share an x), within the clip when one is set.
    void fillPath (const juce::Path&, juce::Colour);
    void fillPath (const juce::Path&, const juce::ColourGradient&);

    // The bands of thick strokes (LineBands, in image pixels) filled with a
    // colour, each pixel by the part of its height the band covers; with a
    // second band, their union (one stroke of a closed outline whose two sides
    // may meet).
    void fillBands (const LineBands&, const LineBands* second, juce::Colour);

    // Limits the fills that follow to a path's coverage (each pixel's coverage
    // scaled by the clip's, as the renderer scales its clips), until clearClip.
    void clipToPath (const juce::Path&);
    void clearClip();

    // A filled circle and a circle outline, stamped from masks.
    void fillCircle (float x, float y, float radius, juce::Colour);
    void strokeCircle (float x, float y, float radius, float thickness, juce::Colour);

    // Lays what was drawn since begin over `g`, at the component's origin: on a
    // scaled display pixel for pixel, at the device pixel nearest the origin.
    void drawOnto (juce::Graphics& g);

private:
    struct Span
    {
        int row, x0, x1; // mask pixels [x0, x1) of the row, not all empty
    };

    struct Mask
    {
        int size = 0;       // square, size x size
        int centre = 0;     // the shape's centre lies at (centre + phase x, centre + phase y) within it
        std::vector<std::uint8_t> coverage;
        std::vector<Span> spans;
    };

    const Mask& mask (float radius, float thickness, int radiusSteps, int phaseX, int phaseY);
    void stamp (const Mask&, int left, int top, juce::Colour);
    void markTiles (juce::Rectangle<int> area);
    template <typename ColourOfRow>
    void fillCoverage (const juce::Path&, ColourOfRow&&);
    void blendLevels (int y, int start, int end, juce::PixelARGB colour);

    static constexpr int tileSize = 16;
    // Masks made so far. The key packs the shape (0 for a fill, else the
    // outline thickness in 1/10 px), the radius in steps and the phases.
    std::unordered_map<std::uint64_t, Mask> masks;
    juce::Image image;
    float scale = 1.0f;
    juce::AffineTransform toPixels; // component units to image pixels
    juce::uint8* pixels = nullptr; // the image's pixels and the bytes from one row to the next
    int lineStride = 0;
    CoverageRasterizer rasterizer;
    std::vector<std::uint16_t> levels; // a row's coverage levels, gathered from the rasterizer's runs
    std::vector<std::uint8_t> clip; // coverage of the clip path, width x height, while clipping
    bool clipping = false;
    juce::HeapBlock<juce::PixelARGB> gradientTable;
    int tilesAcross = 0, tilesDown = 0;
    std::vector<std::uint8_t> usedTiles; // 1 for each tile stamped since begin, row by row
    juce::RectangleList<int> usedArea;
};
