#pragma once

#include <juce_graphics/juce_graphics.h>

#include <vector>

// What a thick stroke with round joints and ends covers along a line that runs
// across the picture (one point per envelope column), found column by column:
// for each pixel column of the picture, the span of y within `radius` of the
// line at the column's centre. Its spans are exact; only across a column the
// coverage is taken at the centre, so where the stroke's edge runs steeply a
// pixel's coverage may be off by part of its width. The amp visual draws its
// widest, faintest strokes this way (the least opaque of them shows such a
// pixel's error as a level or two), the framework's outline being the costliest
// part of a frame.
class LineBands
{
public:
    // Starts empty bands for a picture `width` pixels wide.
    void reset (int width);

    // Widens the band by the stroke of radius r along points[0 .. count - 1].
    void addLine (const juce::Point<float>* points, size_t count, float radius);
    // Widens it by the stroke of one segment.
    void addSegment (juce::Point<float> a, juce::Point<float> b, float radius);

    // Per pixel column: the band's top and bottom; top > bottom where it is empty.
    const std::vector<float>& tops() const noexcept { return top; }
    const std::vector<float>& bottoms() const noexcept { return bottom; }

private:
    std::vector<float> top, bottom;
};
