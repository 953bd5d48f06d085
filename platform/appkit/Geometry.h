#pragma once
// Points, sizes and rectangles of the widget model, in coordinates whose y grows upwards.

#include <string>

namespace appkit {

struct CPoint {
    double x = 0;
    double y = 0;
};

struct CSize {
    double width = 0;
    double height = 0;
};

struct CRect {
    CPoint origin;
    CSize size;

    double MinX() const { return origin.x; }
    double MinY() const { return origin.y; }
    double MaxX() const { return origin.x + size.width; }
    double MaxY() const { return origin.y + size.height; }
    bool IsEmpty() const { return size.width <= 0 || size.height <= 0; }
    bool operator==(const CRect& other) const
    {
        return origin.x == other.origin.x && origin.y == other.origin.y && size.width == other.size.width &&
               size.height == other.size.height;
    }
};

inline CRect MakeRect(double x, double y, double width, double height)
{
    return CRect{CPoint{x, y}, CSize{width, height}};
}

// The common part; an empty rectangle at the origin when there is none.
CRect IntersectRect(const CRect& a, const CRect& b);
CRect OffsetRect(const CRect& rect, double dx, double dy);
// The shortest form of a number ("%g"), as dumps write it.
std::string NumberText(double value);
// "(x,y,w,h)" with NumberText of each number.
std::string RectText(const CRect& rect);

} // namespace appkit
