// The text-only fallback of the preserved PDF writer: the anonymized text reflowed on A4 pages.

#include "core/document_writers/pdf_writer.h"
#include "core/document_writers/pdf_writer_support.h"
#include "pytext/text.h"

#include <QBuffer>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <stdexcept>
#include <vector>

namespace velarion::pdf_writer_internal {
namespace {

// Reflow layout, in points: A4 portrait with the margins and cell padding of a plain PDF library page.
constexpr double REFLOW_MARGIN = 28.35;
// Larger than the other margins; a line that would reach into this strip starts a new page.
constexpr double REFLOW_BOTTOM_MARGIN = 36.0;
// Inset from each side of the text cell: 28.35 / 10 = 2.835 points.
constexpr double REFLOW_CELL_PADDING = REFLOW_MARGIN / 10.0;
constexpr double REFLOW_FONT_SIZE = 11.0;
constexpr double REFLOW_LINE_HEIGHT = 16.0;

// One laid-out line, kept as separate words so that drawing can choose the gap between them.
// `last` marks the end of a paragraph, which is not stretched.
struct WrappedLine {
    QStringList words;
    bool last = false;
};

// Greedy wrapping at blanks; a word wider than the line is cut where it stops fitting.
std::vector<WrappedLine> wrap_paragraph(const QString& paragraph, const QFontMetricsF& metrics,
                                        double width) {
    std::vector<WrappedLine> lines;
    const double space = metrics.horizontalAdvance(QLatin1Char(' '));
    WrappedLine line;
    double line_width = 0.0;
    // Runs of blanks give empty words, each still costing one space of width. An empty paragraph
    // gives one line holding one empty word, so blank lines keep their height.
    for (QString word : paragraph.split(QLatin1Char(' '))) {
        while (true) {
            const double w = metrics.horizontalAdvance(word);
            const double needed = line.words.isEmpty() ? w : line_width + space + w;
            // The second test accepts an empty word on an empty line at any width; without it the
            // cutting below could go on forever with nothing left to cut.
            if (needed <= width || (line.words.isEmpty() && word.isEmpty())) {
                line_width = needed;
                line.words << word;
                break;
            }
            // Close the current line and try the same word again on an empty one; only a word that
            // fails there too is cut.
            if (!line.words.isEmpty()) {
                lines.push_back(line);
                line = WrappedLine{};
                line_width = 0.0;
                continue;
            }
            // A single word longer than the line: cut it.
            qsizetype fit = 1;
            // Starting from 1 means each pass consumes something, even when a single character is
            // wider than the line. With 10-point letters and a width of 100, a 25-letter word
            // gives pieces of 10, 10 and 5, and the last 5 share their line with the words that
            // follow.
            while (fit < word.size() && metrics.horizontalAdvance(word.left(fit + 1)) <= width)
                ++fit;
            lines.push_back(WrappedLine{{word.left(fit)}, false});
            word = word.mid(fit);
        }
    }
    line.last = true;
    lines.push_back(line);
    return lines;
}

} // namespace

void write_reflow_pdf(const AnonymizedDocument& anonymized, const QString& output_path) {
    QString text = pytext::strip(anonymized.markdown_text);
    if (text.isEmpty())
        text = pytext::strip(anonymized.plain_text);

    const QString family = add_unicode_font();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        // At 72 dots per inch one painter unit is one point, so the layout constants serve
        // directly as coordinates.
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Portrait);
        // No writer margins: the origin is the corner of the sheet, and the margins are added by
        // the coordinates below.
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        QPainter painter;
        if (!painter.begin(&writer))
            throw std::runtime_error("Cannot start the PDF output");
        const QFont font = drawing_font(family, REFLOW_FONT_SIZE);
        painter.setFont(font);
        painter.setPen(Qt::black);
        // Measured for the writer, not the screen, so that wrapping and drawing agree on widths.
        const QFontMetricsF metrics(font, &writer);
        const QSizeF page = QPageSize(QPageSize::A4).size(QPageSize::Point);
        const double cell_width = page.width() - 2 * REFLOW_MARGIN;
        const double text_width = cell_width - 2 * REFLOW_CELL_PADDING;
        const double page_break = page.height() - REFLOW_BOTTOM_MARGIN;
        const double space = metrics.horizontalAdvance(QLatin1Char(' '));
        double y = REFLOW_MARGIN;

        QStringList paragraphs = pytext::splitlines(text);
        if (paragraphs.isEmpty())
            paragraphs << QString();
        for (const QString& paragraph : paragraphs) {
            for (const WrappedLine& line : wrap_paragraph(paragraph, metrics, text_width)) {
                // Tested before drawing, so a page is added only when a line is waiting for it. On
                // A4, 842 points high, the limit is 806 and 48 lines fit.
                if (y + REFLOW_LINE_HEIGHT > page_break) {
                    writer.newPage();
                    y = REFLOW_MARGIN;
                }
                // Centres the font's height in the line: with ascent 10 and descent 3 the baseline
                // is 11.5 below y, leaving 1.5 free above and below.
                const double baseline = y + (REFLOW_LINE_HEIGHT + metrics.ascent() - metrics.descent()) / 2.0;
                double gap = space;
                // Justifies by sharing the free width among the gaps: three words 500 wide in
                // 532.63 get gaps of about 16.3. Single-word lines are excluded because they would
                // divide by zero.
                if (!line.last && line.words.size() > 1) {
                    double words_width = 0.0;
                    for (const QString& w : line.words)
                        words_width += metrics.horizontalAdvance(w);
                    gap = (text_width - words_width) / static_cast<double>(line.words.size() - 1);
                }
                double x = REFLOW_MARGIN + REFLOW_CELL_PADDING;
                for (const QString& w : line.words) {
                    if (!w.isEmpty())
                        painter.drawText(QPointF(x, baseline), w);
                    x += metrics.horizontalAdvance(w) + gap;
                }
                y += REFLOW_LINE_HEIGHT;
            }
        }
        painter.end();
    }
    // Reached once painter and writer are gone, so the buffer holds the finished document.
    write_file(output_path, buffer.data());
}

} // namespace velarion::pdf_writer_internal
