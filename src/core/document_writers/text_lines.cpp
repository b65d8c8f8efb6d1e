/*
 * Cuts a text into lines in a single pass, dropping the boundary characters.
 */
#include "core/document_writers/text_lines.h"

namespace velarion {

QStringList splitlines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t u = text.at(i).unicode();
        const bool boundary = u == u'\n' || u == u'\r' || u == 0x0B || u == 0x0C || u == 0x1C || u == 0x1D ||
                              u == 0x1E || u == 0x85 || u == 0x2028 || u == 0x2029;
        if (!boundary)
            continue;
        lines << text.mid(start, i - start);
        // CR LF is one boundary: "a\r\nb" gives "a" and "b", with no empty line between them.
        if (u == u'\r' && i + 1 < n && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // Only text after the last boundary is left here, so "a\n" gives just "a".
    if (start < n)
        lines << text.mid(start);
    return lines;
}

} // namespace velarion
