#pragma once

#include <juce_graphics/juce_graphics.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

// The project's own scan converter for filled paths: the non-zero coverage of
// a path in each pixel of a width x height area, from 0 to 255.
//
// The framework's renderer builds, sorts and clips a table of edge crossings
// for every shape it fills, which costs several times the few thousand pixels
// a shape of the amp visual covers. Here the path's edges are bucketed by the
// row they start in; then, row by row, each edge crossing the row adds the
// area it sweeps there to one row of cells (the exact area, to the pixel's
// right), and one pass along the row sums them into coverage. No table and no
// sorting, and the cells of one row stay in the cache however large the
// picture (a picture of the display's pixels at 200 % is four times the
// component's). Where
// shapes of one path overlap, their coverages add up and are capped at full,
// as the framework's non-zero fill does; so a path fills the same pixels as
// the framework fills them, within a level or two of coverage on the edges
// (the framework samples an edge's crossing of a row where this takes the
// exact area).
//
// Paths are flattened as the framework flattens them. Outside the area
// nothing is drawn; an edge left of it still counts for the pixels right of it.
class CoverageRasterizer
{
public:
    void setSize (int width, int height);
    int getWidth() const noexcept { return width; }
    int getHeight() const noexcept { return height; }

    // Calls visit (y, x, count, level) for each run of pixels x .. x + count - 1
    // of row y that the path, mapped to pixels by `toPixels`, covers alike
    // (level 1 to 255): rows top to bottom, runs left to right. Uncovered
    // pixels are skipped.
    template <typename Visit>
    void fill (const juce::Path& path, const juce::AffineTransform& toPixels, Visit&& visit)
    {
        addPath (path, toPixels);
        if (! edges.empty())
        {
            bucketEdges();
            size_t next = 0; // the next edge, in order of first rows, not yet active
            for (int y = topRow; y < bottomRow; ++y)
            {
                while (next < order.size() && edges[(size_t) order[next]].firstRow == y)
                    active.push_back (order[next++]);
                accumulateRow (y);
                sweepRow (y, visit);
            }
        }
        edges.clear();
        active.clear();
        topRow = height;
        bottomRow = 0;
    }

private:
    // An edge within the area's rows, top to bottom: x where it enters the
    // next row it crosses.
    struct Edge
    {
        float x, dxdy, y0, y1, direction;
        int firstRow, endRow;
    };

    void addPath (const juce::Path&, const juce::AffineTransform&);
    void addLine (float x0, float y0, float x1, float y1);
    void addClippedLine (float x0, float y0, float x1, float y1);
    void bucketEdges();
    // Adds each active edge's area in row y to the row's cells; drops the
    // edges that end there.
    void accumulateRow (int y);
    void touch (int firstCell, int lastCell);
    static int levelOf (float sum) noexcept
    {
        const float cover = std::min (std::abs (sum), 1.0f);
        return (int) (cover * 255.0f + 0.5f);
    }

    // Sums row y's cells from the left: a touched cell ends the run of equal
    // coverage before it. Clears the row for the next path.
    template <typename Visit>
    void sweepRow (int y, Visit& visit)
    {
        float* row = cells.data();
        std::uint64_t* words = touched.data();
        float sum = 0.0f;
        int level = 0;    // the coverage of the pixels since the last touched cell
        int runStart = 0; // first pixel of the run of equal coverage under way
        for (int word = 0; word < wordsPerRow; ++word)
        {
            auto bits = words[word];
            words[word] = 0;
            while (bits != 0)
            {
                const int cell = word * 64 + __builtin_ctzll (bits);
                bits &= bits - 1;
                if (cell >= width)
                {
                    row[cell] = 0.0f;
                    continue;
                }
                if (level > 0 && cell > runStart)
                    visit (y, runStart, cell - runStart, level);
                sum += row[cell];
                row[cell] = 0.0f;
                level = levelOf (sum);
                if (level > 0)
                    visit (y, cell, 1, level);
                runStart = cell + 1;
            }
        }
        if (level > 0 && runStart < width)
            visit (y, runStart, width - runStart, level);
    }

    int width = 0, height = 0, stride = 0, wordsPerRow = 0;
    std::vector<float> cells;            // the row's width + 2 area contributions
    std::vector<std::uint64_t> touched;  // a bit for each cell of the row holding a contribution
    std::vector<Edge> edges;             // the path's edges, as added
    std::vector<int> order;              // edge indices by first row
    std::vector<int> rowStarts;          // per row from topRow, where its edges begin in order
    std::vector<int> active;             // the edges crossing the row being summed
    int topRow = 0, bottomRow = 0;       // rows the path's edges cross
};
