#pragma once

// Stands in for the text-measuring helper of the options app: the height of a text wrapped to
// a width, and the width of a text on one line, under metrics that tests (and a toolkit that
// draws the texts, with its own text layout) can replace.

#include <string_view>

namespace platform::textmeasure {

struct Font {
    double size = 11;
    bool bold = false;
};

class Metrics {
public:
    virtual ~Metrics() = default;
    virtual double LineHeight(const Font& font) const = 0;
    virtual double Advance(char32_t character, const Font& font) const = 0;

    // The measures of a whole UTF-8 text (not empty): its height wrapped to width, and the width
    // of its widest line. By default the text wraps as HeightForWidth says, with LineHeight and
    // Advance; the metrics of a toolkit answer its own layout's, so that a text is measured as it
    // is drawn.
    virtual double TextHeight(std::string_view text, const Font& font, double width) const;
    virtual double TextWidth(std::string_view text, const Font& font) const;
};

// Deterministic metrics: a line is ceil(1.25 x size) high, every character ceil(0.6 x size) wide.
class DefaultMetrics : public Metrics {
public:
    double LineHeight(const Font& font) const override;
    double Advance(char32_t character, const Font& font) const override;
};

// Installs metrics for this process (tests); null returns to the default ones. The caller keeps
// the metrics alive while installed.
void SetMetrics(const Metrics* metrics);

// The height of the UTF-8 text wrapped to width: it breaks at blanks, a word longer than a line
// breaks between characters, and "\n" starts a new line. Lines x line height; 0 for no text.
double HeightForWidth(std::string_view text, const Font& font, double width);

// The width of the text on one line (the widest of its "\n"-separated lines); the height does
// not change it.
double WidthForHeight(std::string_view text, const Font& font, double height);

} // namespace platform::textmeasure
