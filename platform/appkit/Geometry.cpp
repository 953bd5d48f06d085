/*
 * Rectangle arithmetic and the number and rectangle text that dumps use, all on plain doubles.
 */
#include "platform/appkit/Geometry.h"

#include <algorithm>
#include <cstdio>

namespace appkit {

CRect IntersectRect(const CRect& a, const CRect& b)
{
    const double x0 = std::max(a.MinX(), b.MinX());
    const double y0 = std::max(a.MinY(), b.MinY());
    const double x1 = std::min(a.MaxX(), b.MaxX());
    const double y1 = std::min(a.MaxY(), b.MaxY());
    // Touching or disjoint rectangles share no area: (0,0,10,10) and (10,0,5,5) give x0 = x1 = 10,
    // so the empty rectangle.
    if (x1 <= x0 || y1 <= y0) {
        return CRect();
    }
    return MakeRect(x0, y0, x1 - x0, y1 - y0);
}

CRect OffsetRect(const CRect& rect, double dx, double dy)
{
    return MakeRect(rect.origin.x + dx, rect.origin.y + dy, rect.size.width, rect.size.height);
}

std::string NumberText(double value)
{
    char text[64];
    // Negative zero is turned into 0.0 so "%g" writes "0" rather than "-0".
    std::snprintf(text, sizeof text, "%g", value == 0 ? 0.0 : value);
    return text;
}

std::string RectText(const CRect& rect)
{
    return "(" + NumberText(rect.origin.x) + "," + NumberText(rect.origin.y) + "," + NumberText(rect.size.width) + "," +
           NumberText(rect.size.height) + ")";
}

} // namespace appkit
