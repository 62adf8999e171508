#include "editor/CoverageRasterizer.h"

#include <algorithm>
#include <cmath>

void CoverageRasterizer::setSize (int w, int h)
{
    if (w == width && h == height)
        return;
    width = std::max (w, 0);
    height = std::max (h, 0);
    stride = width + 2;
    wordsPerRow = (stride + 63) / 64;
    cells.assign ((size_t) stride, 0.0f);
    touched.assign ((size_t) wordsPerRow, 0);
    topRow = height;
    bottomRow = 0;
}

void CoverageRasterizer::addPath (const juce::Path& path, const juce::AffineTransform& toPixels)
{
    if (width <= 0 || height <= 0)
        return;
    // The framework's own flattening, so curves become the same lines it fills
    // (mapped first, so a curve drawn larger gets more of them).
    juce::PathFlatteningIterator it (path, toPixels);
    while (it.next())
        addClippedLine (it.x1, it.y1, it.x2, it.y2);
}

// The part of an edge left of the area counts as an edge along its left side
// (it still covers what lies right of it); the part right of it is cut off at
// the right side, where it touches nothing inside.
void CoverageRasterizer::addClippedLine (float x0, float y0, float x1, float y1)
{
    if (! (std::isfinite (x0) && std::isfinite (y0) && std::isfinite (x1) && std::isfinite (y1)))
        return;
    // Cut where the edge crosses either side of the area, keeping its direction:
    // pieces at t in [0, 1] along it, split at the crossings.
    const auto w = (float) width;
    float cuts[4] = { 0.0f, 1.0f, 1.0f, 1.0f };
    int count = 1;
    for (const float side : { 0.0f, w })
        if ((x0 < side) != (x1 < side))
            cuts[count++] = (side - x0) / (x1 - x0);
    cuts[count] = 1.0f;
    if (count == 3 && cuts[2] < cuts[1]) // both sides crossed: in order along the edge
        std::swap (cuts[1], cuts[2]);
    float xa = x0, ya = y0;
    for (int i = 1; i <= count; ++i)
    {
        const float t = cuts[i];
        const float xb = i == count ? x1 : x0 + t * (x1 - x0);
        const float yb = i == count ? y1 : y0 + t * (y1 - y0);
        addLine (std::clamp (xa, 0.0f, w), ya, std::clamp (xb, 0.0f, w), yb);
        xa = xb;
        ya = yb;
    }
}

// Keeps an edge's part within the area's rows, top to bottom, with the
// direction it ran in.
void CoverageRasterizer::addLine (float x0, float y0, float x1, float y1)
{
    if (y0 == y1)
        return;
    float direction = 1.0f;
    if (y0 > y1)
    {
        std::swap (x0, x1);
        std::swap (y0, y1);
        direction = -1.0f;
    }
    if (y1 <= 0.0f || y0 >= (float) height)
        return;

    const float dxdy = (x1 - x0) / (y1 - y0);
    float x = x0;
    if (y0 < 0.0f)
    {
        x -= y0 * dxdy;
        y0 = 0.0f;
    }
    const int firstRow = (int) y0;
    const int endRow = std::min (height, (int) std::ceil (y1));
    if (firstRow >= endRow)
        return;
    topRow = std::min (topRow, firstRow);
    bottomRow = std::max (bottomRow, endRow);
    edges.push_back ({ x, dxdy, y0, y1, direction, firstRow, endRow });
}

// A counting sort of the edges by first row.
void CoverageRasterizer::bucketEdges()
{
    const auto rows = (size_t) (bottomRow - topRow);
    rowStarts.assign (rows + 1, 0);
    for (const auto& edge : edges)
        ++rowStarts[(size_t) (edge.firstRow - topRow) + 1];
    for (size_t row = 1; row <= rows; ++row)
        rowStarts[row] += rowStarts[row - 1];
    order.resize (edges.size());
    for (size_t i = 0; i < edges.size(); ++i)
        order[(size_t) rowStarts[(size_t) (edges[i].firstRow - topRow)]++] = (int) i;
}

// Adds the signed area each active edge sweeps to its right in row y, cell by
// cell: after summing the row from the left, each cell holds the coverage of
// its pixel.
void CoverageRasterizer::accumulateRow (int y)
{
    float* row = cells.data();
    size_t kept = 0;
    for (const int index : active)
    {
        auto& edge = edges[(size_t) index];
        const float x = edge.x;
        const float dy = std::min ((float) (y + 1), edge.y1) - std::max ((float) y, edge.y0);
        const float xNext = std::clamp (x + edge.dxdy * dy, 0.0f, (float) width);
        const float d = dy * edge.direction;
        const float left = std::min (x, xNext), right = std::max (x, xNext);
        const float leftFloor = std::floor (left);
        const int leftCell = (int) leftFloor;
        const int rightCell = (int) std::ceil (right);
        touch (leftCell, std::max (rightCell, leftCell + 1));

        if (rightCell <= leftCell + 1)
        {
            // Within one pixel: the part right of the edge's mean position.
            const float middle = 0.5f * (x + xNext) - leftFloor;
            row[leftCell] += d - d * middle;
            row[leftCell + 1] += d * middle;
        }
        else
        {
            // Across several pixels: a ramp of coverage from left to right.
            const float s = 1.0f / (right - left);
            const float leftFraction = left - leftFloor;
            const float a0 = 0.5f * s * (1.0f - leftFraction) * (1.0f - leftFraction);
            const float rightFraction = right - (float) rightCell + 1.0f;
            const float am = 0.5f * s * rightFraction * rightFraction;
            row[leftCell] += d * a0;
            if (rightCell == leftCell + 2)
            {
                row[leftCell + 1] += d * (1.0f - a0 - am);
            }
            else
            {
                const float a1 = s * (1.5f - leftFraction);
                row[leftCell + 1] += d * (a1 - a0);
                for (int cell = leftCell + 2; cell < rightCell - 1; ++cell)
                    row[cell] += d * s;
                const float a2 = a1 + (float) (rightCell - leftCell - 3) * s;
                row[rightCell - 1] += d * (1.0f - a2 - am);
            }
            row[rightCell] += d * am;
        }
        edge.x = xNext;
        if (edge.endRow > y + 1)
            active[kept++] = index;
    }
    active.resize (kept);
}

void CoverageRasterizer::touch (int firstCell, int lastCell)
{
    std::uint64_t* words = touched.data();
    for (int word = firstCell >> 6; word <= lastCell >> 6; ++word)
    {
        const int from = std::max (firstCell - word * 64, 0), to = std::min (lastCell - word * 64, 63);
        words[word] |= (~std::uint64_t { 0 } >> (63 - to + from)) << from;
    }
}
