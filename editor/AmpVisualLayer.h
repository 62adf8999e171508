#pragma once

#include "editor/CoverageRasterizer.h"
#include "editor/LineBands.h"

#include <juce_graphics/juce_graphics.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

// An image the amp visual draws its whole picture into (its style layers and
// its particles), laid over the window in one go at the end.
//
// The renderer builds, sorts and clips a fresh scan-line table for every shape
// it fills, which costs far more than the pixels of a particle or of the
// envelope's thin bands. Here paths are filled by the project's own scan
// converter (CoverageRasterizer) with the blend the renderer's own fills use;
// the widest strokes are filled as bands of columns (LineBands); and round
// particles, up to 260 a frame, are stamped from coverage masks that the
// renderer drew once, at a radius rounded to 1/8 px (outlines to 1/2 px) and
// a centre placed to 1/4 px (outlines to whole pixels). A mask's pixels blend
// the colour in exactly as the renderer's own fill blends it at those
// coverages, so a stamp differs from the shape drawn in place only by that
// rounding.
//
// Drawing into an image that starts transparent and then laying the image
// over the picture gives the picture that drawing each shape over it in turn
// would (the blend is associative), up to the rounding of the blends. Only the
// 16 px tiles that were drawn into are cleared and laid over.
class AmpVisualLayer
{
public:
    // Starts a layer of width x height: clears what was drawn before.
    void begin (int width, int height);

    // A path filled (non-zero winding) with a colour, or with a vertical linear
    // gradient (its two points share an x), within the clip when one is set.
    void fillPath (const juce::Path&, juce::Colour);
    void fillPath (const juce::Path&, const juce::ColourGradient&);

    // The bands of thick strokes (LineBands) filled with a colour, each pixel
    // by the part of its height the band covers; with a second band, their
    // union (one stroke of a closed outline whose two sides may meet).
    void fillBands (const LineBands&, const LineBands* second, juce::Colour);

    // Limits the fills that follow to a path's coverage (each pixel's coverage
    // scaled by the clip's, as the renderer scales its clips), until clearClip.
    void clipToPath (const juce::Path&);
    void clearClip();

    // A filled circle and a circle outline, stamped from masks.
    void fillCircle (float x, float y, float radius, juce::Colour);
    void strokeCircle (float x, float y, float radius, float thickness, juce::Colour);

    // Lays what was drawn since begin over `g`, at the component's origin.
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
    // Blends a colour into pixels x .. x + count - 1 of row y at one coverage
    // level (scaled by the clip's where one is set).
    void blendRun (int y, int x, int count, int level, juce::PixelARGB colour);

    static constexpr int tileSize = 16;
    // Masks made so far. The key packs the shape (0 for a fill, else the
    // outline thickness in 1/10 px), the radius in steps and the phases.
    std::unordered_map<std::uint64_t, Mask> masks;
    juce::Image image;
    juce::uint8* pixels = nullptr; // the image's pixels and the bytes from one row to the next
    int lineStride = 0;
    CoverageRasterizer rasterizer;
    std::vector<std::uint8_t> clip; // coverage of the clip path, width x height, while clipping
    bool clipping = false;
    juce::HeapBlock<juce::PixelARGB> gradientTable;
    int tilesAcross = 0, tilesDown = 0;
    std::vector<std::uint8_t> usedTiles; // 1 for each tile stamped since begin, row by row
    juce::RectangleList<int> usedArea;
};
