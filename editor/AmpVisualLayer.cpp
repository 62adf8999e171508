#include "editor/AmpVisualLayer.h"
#include "editor/DevicePixels.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Masks are few (a shape's radius and phase repeat from frame to frame), but a
// long run could meet many: past this many they are all made again as needed.
constexpr size_t maxMasks = 6000;

// The whole pixel at or left of v, and the rest rounded to 1/steps.
std::pair<int, int> placed (float v, int steps)
{
    auto whole = (int) std::floor (v);
    auto phase = (int) std::lround ((v - (float) whole) * (float) steps);
    if (phase == steps)
    {
        ++whole;
        phase = 0;
    }
    return { whole, phase };
}
} // namespace

void AmpVisualLayer::begin (int componentWidth, int componentHeight, float newScale)
{
    clearClip();
    scale = newScale > 0.0f && std::isfinite (newScale) ? newScale : 1.0f;
    toPixels = juce::AffineTransform::scale (scale);
    const int width = scale == 1.0f ? componentWidth : (int) std::ceil ((float) componentWidth * scale);
    const int height = scale == 1.0f ? componentHeight : (int) std::ceil ((float) componentHeight * scale);
    if (image.getWidth() != width || image.getHeight() != height)
    {
        image = juce::Image (juce::Image::ARGB, width, height, true);
        rasterizer.setSize (width, height);
        levels.assign ((size_t) width, 0);
        // A software image's pixels stay where they are for as long as it lives.
        const juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
        pixels = data.data;
        lineStride = data.lineStride;
        tilesAcross = (width + tileSize - 1) / tileSize;
        tilesDown = (height + tileSize - 1) / tileSize;
        usedTiles.assign ((size_t) (tilesAcross * tilesDown), 0);
        return;
    }

    // Clear the tiles stamped before; the new marks start empty.
    juce::Image::BitmapData data (image, juce::Image::BitmapData::writeOnly);
    for (int ty = 0; ty < tilesDown; ++ty)
        for (int tx = 0; tx < tilesAcross; ++tx)
        {
            auto& tile = usedTiles[(size_t) (ty * tilesAcross + tx)];
            if (tile != 0)
            {
                const auto area = juce::Rectangle<int> (tx * tileSize, ty * tileSize, tileSize, tileSize)
                                      .getIntersection (image.getBounds());
                for (int y = area.getY(); y < area.getBottom(); ++y)
                    std::memset (data.getPixelPointer (area.getX(), y), 0, (size_t) (area.getWidth() * data.pixelStride));
            }
            tile = 0;
        }
}

void AmpVisualLayer::markTiles (juce::Rectangle<int> area)
{
    area = area.getIntersection (image.getBounds());
    if (area.isEmpty())
        return;
    for (int ty = area.getY() / tileSize; ty <= (area.getBottom() - 1) / tileSize; ++ty)
        for (int tx = area.getX() / tileSize; tx <= (area.getRight() - 1) / tileSize; ++tx)
            usedTiles[(size_t) (ty * tilesAcross + tx)] = 1;
}

// Whether a circle reaching `reach` from (x, y) touches the image; false for
// positions too far out (or not finite) to be placed at all.
static bool touches (const juce::Image& image, float x, float y, float reach)
{
    return x + reach > -1.0f && x - reach < (float) image.getWidth() + 1.0f
        && y + reach > -1.0f && y - reach < (float) image.getHeight() + 1.0f;
}

void AmpVisualLayer::fillCircle (float x, float y, float radius, juce::Colour colour)
{
    x *= scale;
    y *= scale;
    radius *= scale;
    if (colour.isTransparent() || ! touches (image, x, y, std::abs (radius)))
        return;
    constexpr int radiusSteps = 8, phaseSteps = 4;
    const auto [left, phaseX] = placed (x, phaseSteps);
    const auto [top, phaseY] = placed (y, phaseSteps);
    const auto& m = mask (radius, 0.0f, radiusSteps, phaseX, phaseY);
    stamp (m, left - m.centre, top - m.centre, colour);
}

void AmpVisualLayer::strokeCircle (float x, float y, float radius, float thickness, juce::Colour colour)
{
    x *= scale;
    y *= scale;
    radius *= scale;
    thickness *= scale;
    if (colour.isTransparent() || ! touches (image, x, y, std::abs (radius) + thickness))
        return;
    constexpr int radiusSteps = 2;
    const auto& m = mask (radius, thickness, radiusSteps, 0, 0);
    stamp (m, (int) std::lround (x) - m.centre, (int) std::lround (y) - m.centre, colour);
}

const AmpVisualLayer::Mask& AmpVisualLayer::mask (float radius, float thickness, int radiusSteps,
                                                                  int phaseX, int phaseY)
{
    const auto steps = (std::uint64_t) std::lround (std::abs (radius) * (float) radiusSteps);
    const auto shape = (std::uint64_t) std::lround (thickness * 10.0f);
    const auto key = (shape << 40) | (steps << 8) | (std::uint64_t) (phaseX << 4) | (std::uint64_t) phaseY;
    if (const auto found = masks.find (key); found != masks.end())
        return found->second;

    if (masks.size() >= maxMasks)
        masks.clear();

    // Drawn by the renderer itself, so the coverages are its own.
    const float r = (float) steps / (float) radiusSteps;
    const float reach = r + 0.5f * thickness;
    Mask m;
    m.centre = (int) std::ceil (reach) + 2;
    m.size = 2 * m.centre + 2;
    juce::Image drawn (juce::Image::SingleChannel, m.size, m.size, true);
    {
        juce::Graphics g (drawn);
        g.setColour (juce::Colours::white);
        const float cx = (float) m.centre + (float) phaseX / 4.0f, cy = (float) m.centre + (float) phaseY / 4.0f;
        if (thickness > 0.0f)
            g.drawEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r, thickness);
        else
            g.fillEllipse (cx - r, cy - r, 2.0f * r, 2.0f * r);
    }

    // Each row's runs of covered pixels: an outline's rows are mostly empty
    // between its two sides, so gaps of a few pixels split the runs.
    const juce::Image::BitmapData data (drawn, juce::Image::BitmapData::readOnly);
    m.coverage.resize ((size_t) (m.size * m.size));
    for (int row = 0; row < m.size; ++row)
    {
        auto* line = m.coverage.data() + row * m.size;
        for (int x = 0; x < m.size; ++x)
            line[x] = *data.getPixelPointer (x, row);

        int x = 0;
        while (x < m.size)
        {
            while (x < m.size && line[x] == 0)
                ++x;
            if (x == m.size)
                break;
            const int start = x;
            int end = x, gap = 0;
            for (; x < m.size && gap < 4; ++x)
            {
                if (line[x] != 0)
                {
                    end = x + 1;
                    gap = 0;
                }
                else
                {
                    ++gap;
                }
            }
            m.spans.push_back ({ row, start, end });
            x = end;
        }
    }
    return masks.emplace (key, std::move (m)).first->second;
}

// Each covered pixel blends the colour in at its coverage, as the renderer's
// solid fills do (whole coverage without scaling the colour at all).
void AmpVisualLayer::stamp (const Mask& m, int left, int top, juce::Colour colour)
{
    const auto bounds = image.getBounds();
    if (colour.isTransparent() || ! bounds.intersects (juce::Rectangle<int> (left, top, m.size, m.size)))
        return;
    markTiles ({ left, top, m.size, m.size });

    const auto source = colour.getPixelARGB();
    juce::Image::BitmapData data (image, juce::Image::BitmapData::readWrite);
    for (const auto& span : m.spans)
    {
        const int y = top + span.row;
        if (y < 0 || y >= bounds.getHeight())
            continue;
        const int x0 = std::max (left + span.x0, 0), x1 = std::min (left + span.x1, bounds.getWidth());
        auto* dest = reinterpret_cast<juce::PixelARGB*> (data.getPixelPointer (x0, y));
        const auto* cover = m.coverage.data() + span.row * m.size + (x0 - left);
        for (int x = x0; x < x1; ++x, ++dest, ++cover)
        {
            if (*cover == 255)
                dest->blend (source);
            else if (*cover != 0)
                dest->blend (source, (juce::uint32) *cover);
        }
    }
}

namespace
{
// One pixel of PixelARGB::blend (source, level), bit for bit as the
// framework's, written so that the compiler can do several pixels at once: the
// source's two channel pairs given apart. Level 255, whole coverage, blends the
// colour unscaled; 0 leaves the pixel as it is.
inline void blendPixel (juce::uint32& dest, juce::uint32 rb, juce::uint32 ag, juce::uint32 level)
{
    const auto mask = [] (juce::uint32 x) { return (x >> 8) & 0x00ff00ffu; };
    const auto clamp = [&mask] (juce::uint32 x) { return (x | (0x01000100u - mask (x))) & 0x00ff00ffu; };
    level += level == 255u ? 1u : 0u; // scaling by 256 leaves the colour as it is
    rb = mask (level * rb);
    ag = mask (level * ag);
    const juce::uint32 alpha = 0x100u - (ag >> 16);
    const auto d = dest;
    const auto r = rb + mask ((d & 0x00ff00ffu) * alpha);
    const auto a = ag + mask (((d >> 8) & 0x00ff00ffu) * alpha);
    dest = clamp (r) | (clamp (a) << 8);
}
} // namespace

// Blends a colour into pixels [start, end) of row y, each at its level in
// `levels` (scaled by the clip's where one is set).
void AmpVisualLayer::blendLevels (int y, int start, int end, juce::PixelARGB colour)
{
    // The tiles the pixels touch.
    auto* tiles = usedTiles.data() + (size_t) ((y / tileSize) * tilesAcross);
    for (int tile = start / tileSize, lastTile = (end - 1) / tileSize; tile <= lastTile; ++tile)
        tiles[tile] = 1;

    auto* dest = reinterpret_cast<juce::uint32*> (pixels + (size_t) y * (size_t) lineStride);
    const auto source = colour.getNativeARGB();
    const juce::uint32 rb = source & 0x00ff00ffu, ag = (source >> 8) & 0x00ff00ffu;
    const auto* level = levels.data();
    if (! clipping)
    {
        for (int x = start; x < end; ++x)
            blendPixel (dest[x], rb, ag, level[x]);
        return;
    }
    const std::uint8_t* clipRow = clip.data() + (size_t) (y * image.getWidth());
    for (int x = start; x < end; ++x)
        blendPixel (dest[x], rb, ag, ((juce::uint32) level[x] * ((juce::uint32) clipRow[x] + 1)) >> 8);
}

// The rasterizer's runs of a row are gathered into levels and blended
// together, a stretch of the row at a time, so the blend of many pixels runs
// as one: a thin stroke's row is mostly runs of one pixel. Pixels between two
// runs close together blend at level 0, which leaves them as they are; a wider
// gap starts a new stretch.
template <typename ColourOfRow>
void AmpVisualLayer::fillCoverage (const juce::Path& path, ColourOfRow&& colourOfRow)
{
    constexpr int widestGap = 24;
    int row = -1, start = 0, end = 0;
    const auto flush = [&] {
        if (end > start)
            blendLevels (row, start, end, colourOfRow (row));
    };
    auto* level = levels.data();
    rasterizer.fill (path, toPixels, [&] (int y, int x, int count, int runLevel) {
        if (y != row || x > end + widestGap)
        {
            flush();
            row = y;
            start = end = x;
        }
        std::fill (level + end, level + x, (std::uint16_t) 0);
        std::fill (level + x, level + x + count, (std::uint16_t) runLevel);
        end = x + count;
    });
    flush();
}

void AmpVisualLayer::fillPath (const juce::Path& path, juce::Colour colour)
{
    if (colour.isTransparent())
        return;
    const auto source = colour.getPixelARGB();
    fillCoverage (path, [source] (int) { return source; });
}

// The renderer's vertical gradients: a table of the gradient's colours, one
// entry per row position, picked by each row's top.
void AmpVisualLayer::fillPath (const juce::Path& path, const juce::ColourGradient& gradient)
{
    const auto numEntries = gradient.createLookupTable (toPixels, gradientTable);
    const auto y1 = gradient.point1.y * scale, y2 = gradient.point2.y * scale;
    const int last = std::max (numEntries - 1, 0);
    fillCoverage (path, [&] (int y) {
        const auto position = y2 != y1 ? ((float) y - y1) / (y2 - y1) : 0.0f;
        const auto entry = std::clamp ((int) std::floor (position * (float) last), 0, last);
        return gradientTable[entry];
    });
}

// Column by column the bands give each pixel's coverage; the pixels are
// blended a row of a block of columns at a time, so the blend of many pixels
// runs as one (rows of the block that a column's band misses blend nothing).
void AmpVisualLayer::fillBands (const LineBands& first, const LineBands* second, juce::Colour colour)
{
    if (colour.isTransparent())
        return;
    const auto source = colour.getPixelARGB().getNativeARGB();
    const juce::uint32 rb = source & 0x00ff00ffu, ag = (source >> 8) & 0x00ff00ffu;
    const int w = std::min ((int) first.tops().size(), image.getWidth()), h = image.getHeight();
    constexpr int block = 16;
    // Per column of the block, its one or two spans; an empty one covers nothing.
    float tops[2][block], bottoms[2][block];
    for (int x0 = 0; x0 < w; x0 += block)
    {
        const int n = std::min (block, w - x0);
        // The rows each span slot reaches over the block: an outline's two
        // sides lie far apart, and the rows between them are left alone.
        int slotTop[2] = { h, h }, slotEnd[2] = { 0, 0 };
        for (int i = 0; i < n; ++i)
        {
            const auto x = (size_t) (x0 + i);
            float t0 = first.tops()[x], b0 = first.bottoms()[x];
            float t1 = -1.0f, b1 = -1.0f;
            if (second != nullptr)
            {
                t1 = second->tops()[x];
                b1 = second->bottoms()[x];
            }
            if (! (t0 < b0))
            {
                t0 = b0 = -1.0f;
            }
            if (! (t1 < b1))
            {
                t1 = b1 = -1.0f;
            }
            else if (t0 < b0 && t0 <= b1 && t1 <= b0) // overlapping spans become one
            {
                t0 = std::min (t0, t1);
                b0 = std::max (b0, b1);
                t1 = b1 = -1.0f;
            }
            tops[0][i] = t0;
            bottoms[0][i] = b0;
            tops[1][i] = t1;
            bottoms[1][i] = b1;

            for (int slot = 0; slot < 2; ++slot)
            {
                const float top = tops[slot][i], bottom = bottoms[slot][i];
                if (! (top < bottom))
                    continue;
                const int firstRow = std::max (0, (int) std::floor (top)), endRow = std::min (h, (int) std::ceil (bottom));
                if (firstRow >= endRow)
                    continue;
                slotTop[slot] = std::min (slotTop[slot], firstRow);
                slotEnd[slot] = std::max (slotEnd[slot], endRow);
                for (int tileRow = firstRow / tileSize; tileRow <= (endRow - 1) / tileSize; ++tileRow)
                    usedTiles[(size_t) (tileRow * tilesAcross + (int) x / tileSize)] = 1;
            }
        }
        if (slotTop[0] < slotEnd[1] && slotTop[1] < slotEnd[0]) // the slots' rows meet: one run of rows
        {
            slotTop[0] = std::min (slotTop[0], slotTop[1]);
            slotEnd[0] = std::max (slotEnd[0], slotEnd[1]);
            slotEnd[1] = 0;
        }

        for (int slot = 0; slot < 2; ++slot)
        {
            for (int y = slotTop[slot]; y < slotEnd[slot]; ++y)
            {
                auto* dest = reinterpret_cast<juce::uint32*> (pixels + (size_t) y * (size_t) lineStride) + x0;
                const float above = (float) y, below = (float) (y + 1);
                for (int i = 0; i < n; ++i)
                {
                    const float cover = std::max (0.0f, std::min (bottoms[0][i], below) - std::max (tops[0][i], above))
                                      + std::max (0.0f, std::min (bottoms[1][i], below) - std::max (tops[1][i], above));
                    blendPixel (dest[i], rb, ag, (juce::uint32) (int) (std::min (cover, 1.0f) * 255.0f + 0.5f));
                }
            }
        }
    }
}

void AmpVisualLayer::clipToPath (const juce::Path& path)
{
    const auto w = image.getWidth();
    clip.assign ((size_t) (w * image.getHeight()), 0);
    rasterizer.fill (path, toPixels, [&] (int y, int x, int count, int level) {
        std::fill_n (clip.data() + (size_t) (y * w + x), count, (std::uint8_t) level);
    });
    clipping = true;
}

void AmpVisualLayer::clearClip()
{
    clipping = false;
}

void AmpVisualLayer::drawOnto (juce::Graphics& g)
{
    usedArea.clear();
    for (int ty = 0; ty < tilesDown; ++ty)
    {
        int runStart = -1;
        for (int tx = 0; tx <= tilesAcross; ++tx)
        {
            const bool used = tx < tilesAcross && usedTiles[(size_t) (ty * tilesAcross + tx)] != 0;
            if (used && runStart < 0)
                runStart = tx;
            if (! used && runStart >= 0)
            {
                usedArea.addWithoutMerging (juce::Rectangle<int> (runStart * tileSize, ty * tileSize, (tx - runStart) * tileSize, tileSize)
                                                .getIntersection (image.getBounds()));
                runStart = -1;
            }
        }
    }
    if (usedArea.isEmpty())
        return;

    juce::Graphics::ScopedSaveState state (g);
    DevicePixels::drawInDevicePixels (g, scale);
    g.reduceClipRegion (usedArea);
    g.setOpacity (1.0f);
    g.drawImageAt (image, 0, 0);
}
