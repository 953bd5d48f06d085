/*
 * Measures UTF-8 text for layout. HeightForWidth and WidthForHeight return 0 for empty text; for
 * any other text they ask the installed metrics, or a built-in DefaultMetrics, to measure the
 * whole text. The base TextHeight decodes the text to code points and splits it at "\n" into
 * paragraphs. It wraps each paragraph greedily at blanks and multiplies the total line count by
 * LineHeight. TextWidth takes the widest paragraph. The installed pointer is an atomic shared by
 * every thread: SetMetrics publishes it with release order and CurrentMetrics reads it with
 * acquire order.
 */
#include "platform/textmeasure/TextMeasure.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

namespace platform::textmeasure {

namespace {

// Null selects the function-local defaults; a non-null pointer is not owned here.
std::atomic<const Metrics*> g_metrics{nullptr};

const Metrics& CurrentMetrics()
{
    static const DefaultMetrics defaults;
    const Metrics* installed = g_metrics.load(std::memory_order_acquire);
    return installed != nullptr ? *installed : defaults;
}

// Code points of UTF-8 text; a byte that starts no valid sequence counts as one character.
std::u32string Decode(std::string_view text)
{
    std::u32string out;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length. For "é" (C3 A9): 0xC3 ≥ 0xC0 gives length 2, so
        // cp = 0xC3 & 0x1F = 3, then (3 << 6) | 0x29 = 0xE9. A lone continuation byte falls to
        // length 1 and is kept as its own value.
        const std::size_t length = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
        bool valid = i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            cp = cp << 6 | (next & 0x3F);
        }
        // On a truncated sequence or a byte that is not a continuation, only the lead byte is kept
        // and consumed, so the next byte is examined again as a lead.
        out.push_back(valid ? cp : lead);
        i += valid ? length : 1;
    }
    return out;
}

std::vector<std::u32string> Paragraphs(std::string_view text)
{
    // Starts with one empty paragraph, so text without "\n" yields one paragraph and
    // "one\n\nthree" yields three; an empty paragraph still counts one line in LinesOf.
    std::vector<std::u32string> paragraphs(1);
    for (char32_t c : Decode(text)) {
        if (c == U'\n')
            paragraphs.emplace_back();
        else
            paragraphs.back().push_back(c);
    }
    return paragraphs;
}

double WidthOf(std::u32string_view text, const Metrics& metrics, const Font& font)
{
    double width = 0;
    for (char32_t c : text)
        width += metrics.Advance(c, font);
    return width;
}

// Lines of one paragraph wrapped to width (at least one).
int LinesOf(const std::u32string& paragraph, const Metrics& metrics, const Font& font, double width)
{
    int lines = 1;
    double used = 0; // width of the current line
    std::size_t pos = 0;
    while (pos < paragraph.size()) {
        // find gives npos when no blank follows, and min clamps that to the end. Two blanks in a
        // row yield an empty word, which adds only a blank's width.
        const std::size_t end = std::min(paragraph.find(U' ', pos), paragraph.size());
        const std::u32string_view word(paragraph.data() + pos, end - pos);
        // A blank is counted only between words on the same line; the first word of a line takes
        // none.
        const double blank = used > 0 ? metrics.Advance(U' ', font) : 0;
        const double wordWidth = WidthOf(word, metrics, font);
        // With advance 6, "aaaa bbbb" gives 24 + 6 + 24 = 54: it fits at width 54 and wraps at 53.
        if (used > 0 && used + blank + wordWidth > width) {
            ++lines; // the word goes to the next line
            used = 0;
        } else {
            used += blank;
        }
        // Only a word that is too wide for an empty line is split. "abcdefghij" at width 30 puts 5
        // characters of 6 on each line, so it takes 2 lines.
        if (used == 0 && wordWidth > width) {
            // A word longer than a line breaks between its characters.
            for (char32_t c : word) {
                const double advance = metrics.Advance(c, font);
                if (used > 0 && used + advance > width) {
                    ++lines;
                    used = 0;
                }
                used += advance;
            }
        } else {
            used += wordWidth;
        }
        // Skips the blank; after the last word pos becomes size + 1, which ends the loop, so a
        // trailing blank adds nothing.
        pos = end + 1;
    }
    return lines;
}

} // namespace

double DefaultMetrics::LineHeight(const Font& font) const
{
    // For size 11, ceil(13.75) = 14; boldness is ignored.
    return std::ceil(1.25 * font.size);
}

double DefaultMetrics::Advance(char32_t /*character*/, const Font& font) const
{
    // For size 11, ceil(6.6) = 7, the same for every character.
    return std::ceil(0.6 * font.size);
}

void SetMetrics(const Metrics* metrics)
{
    g_metrics.store(metrics, std::memory_order_release);
}

double Metrics::TextHeight(std::string_view text, const Font& font, double width) const
{
    int lines = 0;
    for (const std::u32string& paragraph : Paragraphs(text))
        lines += LinesOf(paragraph, *this, font, width);
    // Virtual, so a toolkit's metrics can replace this whole count rather than only LineHeight and
    // Advance.
    return lines * LineHeight(font);
}

double Metrics::TextWidth(std::string_view text, const Font& font) const
{
    double widest = 0;
    for (const std::u32string& paragraph : Paragraphs(text))
        widest = std::max(widest, WidthOf(paragraph, *this, font));
    return widest;
}

double HeightForWidth(std::string_view text, const Font& font, double width)
{
    // The empty check comes before the metrics, so no metrics, overriding or not, is asked about
    // empty text.
    return text.empty() ? 0 : CurrentMetrics().TextHeight(text, font, width);
}

double WidthForHeight(std::string_view text, const Font& font, double /*height*/)
{
    // The height is ignored; only the widest "\n"-separated line counts.
    return text.empty() ? 0 : CurrentMetrics().TextWidth(text, font);
}

} // namespace platform::textmeasure
