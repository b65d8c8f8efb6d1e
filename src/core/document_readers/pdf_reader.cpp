#include "core/document_readers/pdf_reader.h"

#include "core/document_readers/ocr_reader.h"
#include "core/document_readers/txt_reader.h"
#include "core/utils/logging.h"
#include "core/utils/pystr.h"

#include <QFileInfo>
#include <QImage>

#include <poppler-qt6.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <mutex>
#include <new>

namespace velarion {

const QString PDF_PRESERVE_WARNING =
    QStringLiteral("Formato preservato PDF disponibile in modalita best-effort (A: overlay visuale, B: "
                   "fallback riformattato).");
const QString PDF_OCR_READ_WARNING = QStringLiteral(
    "Il PDF è stato letto tramite riconoscimento ottico (OCR) perché non contiene testo nativo.");

namespace {

constexpr qsizetype kMinDirectTextChars = 30;
// Scale 2 of one pixel per point.
constexpr double kOcrRenderDpi = 144.0;

const QString kPageJoiner = QStringLiteral("\n\n");

bool holds_text(const QString& text) {
    return !pystr::strip(text).isEmpty();
}

// Poppler reports every syntax problem it recovers from; those are diagnostics, not messages for the user.
void route_poppler_messages() {
    static std::once_flag once;
    std::call_once(once, [] {
        Poppler::setDebugErrorFunction(
            [](const QString& message, const QVariant&) {
                logging::get_logger(QStringLiteral("velarion.pdf_reader"))
                    .debug(QStringLiteral("poppler: ") + message);
            },
            QVariant());
    });
}

// Opens the PDF without a password. A missing or unreadable file is the platform's file error; anything
// Poppler cannot open is a PdfReadError.
std::unique_ptr<Poppler::Document> open_pdf(const QString& path) {
    require_readable_file(path);
    route_poppler_messages();
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(path);
    if (!document)
        throw PdfReadError(
            QStringLiteral("Cannot read PDF '%1': the file is damaged or not a PDF").arg(path).toStdString());
    if (document->isLocked())
        throw PdfReadError(
            QStringLiteral("Cannot read PDF '%1': it is protected by a password").arg(path).toStdString());
    return document;
}

// The line boundaries of str.splitlines().
bool is_line_boundary(QChar c) {
    switch (c.unicode()) {
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x1C:
    case 0x1D:
    case 0x1E:
    case 0x85:
    case 0x2028:
    case 0x2029:
        return true;
    default:
        return false;
    }
}

QStringList split_lines(const QString& piece) {
    QStringList lines;
    qsizetype start = 0;
    const qsizetype n = piece.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (!is_line_boundary(piece[i]))
            continue;
        lines.append(piece.mid(start, i - start));
        if (piece[i] == QLatin1Char('\r') && i + 1 < n && piece[i + 1] == QLatin1Char('\n'))
            ++i;
        start = i + 1;
    }
    if (start < n)
        lines.append(piece.mid(start));
    return lines;
}

// The code point at `index` of `s` and its width in UTF-16 units.
char32_t code_point_at(const QString& s, qsizetype index, qsizetype* width) {
    const QChar c = s[index];
    if (c.isHighSurrogate() && index + 1 < s.size() && s[index + 1].isLowSurrogate()) {
        *width = 2;
        return QChar::surrogateToUcs4(c, s[index + 1]);
    }
    *width = 1;
    return c.unicode();
}

bool is_upper_char(char32_t c) {
    return pystr::isupper(QString::fromUcs4(&c, 1));
}

enum class BlockKind { Heading, Bullets, Paragraph };

BlockKind kind_of(const QStringList& block) {
    using pdf_reader_internal::looks_like_bullet;
    using pdf_reader_internal::looks_like_heading;
    if (block.size() == 1 && looks_like_heading(block.front()))
        return BlockKind::Heading;
    for (const QString& line : block)
        if (!looks_like_bullet(line))
            return BlockKind::Paragraph;
    return BlockKind::Bullets;
}

} // namespace

namespace pdf_reader_internal {

QString extract_direct(const QString& path) {
    const std::unique_ptr<Poppler::Document> document = open_pdf(path);
    QStringList kept;
    for (int i = 0; i < document->numPages(); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            continue;
        const QString text = page->text(QRectF());
        if (holds_text(text))
            kept.append(text);
    }
    return kept.join(kPageJoiner);
}

QString extract_via_ocr(const QString& path) {
    const std::unique_ptr<Poppler::Document> document = open_pdf(path);
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);
    QStringList kept;
    for (int i = 0; i < document->numPages(); ++i) {
        const std::unique_ptr<Poppler::Page> page = document->page(i);
        if (!page)
            throw PdfReadError(
                QStringLiteral("Cannot read page %1 of PDF '%2'").arg(i + 1).arg(path).toStdString());
        // One page image at a time: it lives only while its page is recognised.
        const QImage image = page->renderToImage(kOcrRenderDpi, kOcrRenderDpi);
        if (image.isNull())
            throw PdfReadError(
                QStringLiteral("Cannot render page %1 of PDF '%2'").arg(i + 1).arg(path).toStdString());
        const QString text = ocr_pil_image(image);
        if (holds_text(text))
            kept.append(text);
    }
    return kept.join(kPageJoiner);
}

LoadedDocument build_loaded_pdf_document(const QString& text, const QString& path,
                                         const QStringList& warnings) {
    LoadedDocument loaded;
    loaded.plain_text = pystr::strip(text);
    loaded.markdown_text = structured_markdown_from_text(text);
    loaded.rich_text_html = structured_html_from_text(text);
    loaded.source_format = QStringLiteral("pdf");
    loaded.source_path = path;
    loaded.preserve_format_supported = true;
    loaded.warnings = warnings;
    return loaded;
}

QString ocr_failed_warning(const QString& error_kind) {
    return QStringLiteral(
               "Riconoscimento ottico (OCR) non riuscito (%1); verrà usato il testo parziale estratto.")
        .arg(error_kind);
}

QString error_kind_name(const std::exception& error) {
    if (dynamic_cast<const TesseractNotFoundError*>(&error))
        return QStringLiteral("TesseractNotFoundError");
    if (dynamic_cast<const TesseractError*>(&error))
        return QStringLiteral("TesseractError");
    if (dynamic_cast<const ImageTypeError*>(&error))
        return QStringLiteral("TypeError");
    if (dynamic_cast<const FileReadError*>(&error) ||
        dynamic_cast<const std::filesystem::filesystem_error*>(&error))
        return QStringLiteral("OSError");
    if (dynamic_cast<const std::invalid_argument*>(&error))
        return QStringLiteral("ValueError");
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("MemoryError");
    if (dynamic_cast<const std::runtime_error*>(&error))
        return QStringLiteral("RuntimeError");
    return QStringLiteral("Exception");
}

std::vector<QStringList> structured_blocks_from_text(const QString& text) {
    std::vector<QStringList> blocks;
    for (const QString& piece : text.split(kPageJoiner)) {
        QStringList lines;
        for (const QString& raw : split_lines(piece)) {
            const QString line = pystr::strip(raw);
            if (!line.isEmpty())
                lines.append(line);
        }
        if (!lines.isEmpty())
            blocks.push_back(lines);
    }
    return blocks;
}

bool looks_like_heading(const QString& line) {
    const QString candidate = pystr::strip(line);
    const qsizetype length = pystr::cp_len(candidate);
    if (length < 4 || length > 70)
        return false;
    const QChar last = candidate.back();
    if (last == QLatin1Char('.') || last == QLatin1Char(',') || last == QLatin1Char(';') ||
        last == QLatin1Char(':'))
        return false;
    const QStringList words = pystr::split(candidate);
    if (words.size() > 10)
        return false;
    qsizetype letters = 0;
    qsizetype upper = 0;
    for (qsizetype i = 0, w = 0; i < candidate.size(); i += w) {
        const char32_t c = code_point_at(candidate, i, &w);
        if (!QChar::isLetter(c))
            continue;
        ++letters;
        if (is_upper_char(c))
            ++upper;
    }
    if (letters == 0)
        return false;
    if (static_cast<double>(upper) / static_cast<double>(letters) >= 0.6)
        return true;
    qsizetype title_case_words = 0;
    for (const QString& word : words) {
        qsizetype w = 0;
        if (is_upper_char(code_point_at(word, 0, &w)))
            ++title_case_words;
    }
    return title_case_words >= std::max<qsizetype>(1, words.size() - 1);
}

bool looks_like_bullet(const QString& line) {
    qsizetype i = 0;
    if (line.isEmpty())
        return false;
    const QChar first = line[0];
    if (first == QLatin1Char('*') || first == QLatin1Char('-') || first == QChar(0x2022)) {
        i = 1;
    } else {
        while (i < line.size() && line[i].isDigit())
            ++i;
        if (i == 0 || i >= line.size() || (line[i] != QLatin1Char('.') && line[i] != QLatin1Char(')')))
            return false;
        ++i;
    }
    if (i >= line.size())
        return false;
    qsizetype w = 0;
    return pystr::is_space(code_point_at(line, i, &w));
}

QString structured_markdown_from_text(const QString& text) {
    QStringList parts;
    for (const QStringList& block : structured_blocks_from_text(text)) {
        switch (kind_of(block)) {
        case BlockKind::Heading:
            parts.append(QStringLiteral("# ") + block.front());
            break;
        case BlockKind::Bullets:
            parts.append(block.join(QLatin1Char('\n')));
            break;
        case BlockKind::Paragraph:
            parts.append(block.join(QStringLiteral("  \n")));
            break;
        }
    }
    return pystr::strip(parts.join(QStringLiteral("\n\n")));
}

QString structured_html_from_text(const QString& text) {
    QString html;
    for (const QStringList& block : structured_blocks_from_text(text)) {
        switch (kind_of(block)) {
        case BlockKind::Heading:
            html += QStringLiteral("<h1>") + escape_html(block.front()) + QStringLiteral("</h1>");
            break;
        case BlockKind::Bullets:
            html += QStringLiteral("<ul>");
            for (const QString& line : block)
                html += QStringLiteral("<li>") + escape_html(line) + QStringLiteral("</li>");
            html += QStringLiteral("</ul>");
            break;
        case BlockKind::Paragraph: {
            QStringList escaped;
            for (const QString& line : block)
                escaped.append(escape_html(line));
            html += QStringLiteral("<p>") + escaped.join(QStringLiteral("<br/>")) + QStringLiteral("</p>");
            break;
        }
        }
    }
    return html;
}

} // namespace pdf_reader_internal

LoadedDocument load_pdf_document(const QString& path) {
    using namespace pdf_reader_internal;
    const QString direct = extract_direct(path);
    const QString direct_stripped = pystr::strip(direct);
    if (pystr::cp_len(direct_stripped) >= kMinDirectTextChars)
        return build_loaded_pdf_document(direct, path, {PDF_PRESERVE_WARNING});
    QString ocr_text;
    try {
        ocr_text = extract_via_ocr(path);
    } catch (const std::exception& error) {
        if (direct_stripped.isEmpty())
            throw;
        return build_loaded_pdf_document(direct, path,
                                         {ocr_failed_warning(error_kind_name(error)), PDF_PRESERVE_WARNING});
    }
    return build_loaded_pdf_document(ocr_text, path, {PDF_OCR_READ_WARNING, PDF_PRESERVE_WARNING});
}

QString read_pdf(const QString& path) {
    return load_pdf_document(path).plain_text;
}

} // namespace velarion
