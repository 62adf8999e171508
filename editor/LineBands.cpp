/*
 * Finds, for each pixel column, the vertical span covered by thick round-capped strokes. reset
 * sizes the two arrays to empty spans, and addLine breaks a polyline into segments. addSegment
 * intersects each column's centre line with a segment's capsule and widens that column's top and
 * bottom. Spans only grow, so lines added between resets give the union of their coverage per
 * column.
 */
#include "editor/LineBands.h"

#include <algorithm>
#include <cmath>
#include <limits>

void LineBands::reset (int width)
{
    // Starting top at the maximum and bottom at the lowest lets any real span replace both through
    // min and max. Untouched columns keep top > bottom.
    top.assign ((size_t) std::max (width, 0), std::numeric_limits<float>::max());
    bottom.assign ((size_t) std::max (width, 0), std::numeric_limits<float>::lowest());
}

void LineBands::addLine (const juce::Point<float>* points, size_t count, float radius)
{
    // A single point strokes as a circle, because both ends are the same point. A count of zero
    // adds nothing.
    if (count == 1)
        addSegment (points[0], points[0], radius);
    for (size_t i = 1; i < count; ++i)
        addSegment (points[i - 1], points[i], radius);
}

// The points within r of segment ab on each column's centre line x = c: within
// r of either end, or inside the body (the segment swept sideways by up to r),
// whose span on the line runs between where the line meets its two long sides.
void LineBands::addSegment (juce::Point<float> a, juce::Point<float> b, float r)
{
    const int width = (int) top.size();
    // These are the columns whose centres (column + 0.5) lie within r of the segment's x range,
    // clamped to the picture. For x from 10.2 to 12.0 with r = 2, that is floor(7.7) = 7 to
    // ceil(13.5) = 14.
    const auto firstColumn = std::max (0, (int) std::floor (std::min (a.x, b.x) - r - 0.5f));
    const auto lastColumn = std::min (width - 1, (int) std::ceil (std::max (a.x, b.x) + r - 0.5f));
    if (firstColumn > lastColumn || ! (std::isfinite (a.x) && std::isfinite (a.y) && std::isfinite (b.x) && std::isfinite (b.y)))
        return;

    const auto delta = b - a;
    const float length = delta.getDistanceFromOrigin();
    // A segment shorter than 1e-6 gets a placeholder direction and no body, so only its end
    // circles count.
    const bool hasBody = length > 1.0e-6f;
    const float dx = hasBody ? delta.x / length : 1.0f, dy = hasBody ? delta.y / length : 0.0f;
    const float nx = -dy, ny = dx; // the unit normal
    const float rr = r * r;

    for (int column = firstColumn; column <= lastColumn; ++column)
    {
        const float c = (float) column + 0.5f;
        float lo = std::numeric_limits<float>::max(), hi = std::numeric_limits<float>::lowest();
        for (const auto& end : { a, b })
        {
            const float along = c - end.x;
            // Each end cap is a circle of radius r. It crosses the column line only where |c -
            // end.x| ≤ r, spanning end.y ± sqrt(r² - along²).
            if (along * along <= rr)
            {
                const float h = std::sqrt (rr - along * along);
                lo = std::min (lo, end.y - h);
                hi = std::max (hi, end.y + h);
            }
        }
        if (hasBody)
        {
            // For a vertical segment the body is a band 2r wide. It covers the segment's whole y
            // range in any column within r of it.
            if (std::abs (dx) < 1.0e-6f)
            {
                if (std::abs (c - a.x) <= r)
                {
                    lo = std::min (lo, std::min (a.y, b.y));
                    hi = std::max (hi, std::max (a.y, b.y));
                }
            }
            else
            {
                for (const float side : { -r, r })
                {
                    // Solves a.x + s·dx + side·nx = c for s, the distance along this long side.
                    // Only s within 0..length lies on the side itself.
                    const float s = (c - a.x - side * nx) / dx;
                    if (s >= 0.0f && s <= length)
                    {
                        const float y = a.y + s * dy + side * ny;
                        lo = std::min (lo, y);
                        hi = std::max (hi, y);
                    }
                }
            }
        }
        // lo ≤ hi only when a cap or the body met this column.
        if (lo <= hi)
        {
            top[(size_t) column] = std::min (top[(size_t) column], lo);
            bottom[(size_t) column] = std::max (bottom[(size_t) column], hi);
        }
    }
}
