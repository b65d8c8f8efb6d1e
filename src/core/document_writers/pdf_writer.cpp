#include "core/document_writers/pdf_writer.h"

#include "core/document_writers/pdf_content_inventory.h"
#include "core/document_writers/pdf_privacy.h"
#include "core/document_writers/pdf_strategy_detector.h"
#include "core/document_writers/pdf_stream_writer.h"
#include "core/utils/logging.h"
#include "core/utils/paths.h"
#include "core/utils/termination_cleanup.h"
#include "pytext/text.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QMutex>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QSet>
#include <QTemporaryFile>

#include <poppler-qt6.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>

namespace velarion {
namespace pdf_writer_internal {
namespace {

logging::Logger& writer_log() {
    return logging::get_logger(QStringLiteral("core.document_writers.pdf_writer"));
}

constexpr double RENDER_DPI = 144.0; // two pixels per point
constexpr double BOX_PADDING = 1.0;
constexpr double MIN_BOX_SIDE = 4.0;
constexpr double FONT_SIZE_FACTOR = 0.8;
constexpr double MIN_FONT_SIZE = 6.0;
constexpr double MAX_FONT_SIZE = 14.0;
constexpr double BASELINE_FACTOR = 0.35;
const QColor BOX_FILL(255, 255, 255);
const QColor TEXT_COLOUR(17, 24, 39);

// Reflow layout, in points: A4 portrait with the margins and cell padding of a plain PDF library page.
constexpr double REFLOW_MARGIN = 28.35;
constexpr double REFLOW_BOTTOM_MARGIN = 36.0;
constexpr double REFLOW_CELL_PADDING = REFLOW_MARGIN / 10.0;
constexpr double REFLOW_FONT_SIZE = 11.0;
constexpr double REFLOW_LINE_HEIGHT = 16.0;

std::unique_ptr<Poppler::Document> open_poppler(const QString& pdf_path) {
    std::unique_ptr<Poppler::Document> document = Poppler::Document::load(pdf_path);
    if (!document)
        throw std::runtime_error(QStringLiteral("Cannot open PDF at %1").arg(pdf_path).toStdString());
    if (document->isLocked())
        throw std::runtime_error(QStringLiteral("PDF at %1 is encrypted").arg(pdf_path).toStdString());
    return document;
}

std::vector<PageWord> page_words(const Poppler::Page& page) {
    std::vector<PageWord> words;
    for (const auto& box : page.textList()) {
        const QRectF r = box->boundingBox();
        words.push_back({box->text(), r.left(), r.right(), r.top(), r.bottom()});
    }
    return words;
}

void write_file(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() ||
        !file.flush())
        throw std::runtime_error(
            QStringLiteral("Cannot write %1: %2").arg(path, file.errorString()).toStdString());
    file.close();
}

// White boxes of the overlay painted into a page picture of `page_size` points, every pixel that a box
// touches included.
void paint_boxes_into(QImage& picture, const QSizeF& page_size, const std::vector<PhraseMatch>& matches) {
    if (matches.empty() || page_size.width() <= 0 || page_size.height() <= 0)
        return;
    const double sx = picture.width() / page_size.width();
    const double sy = picture.height() / page_size.height();
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const PhraseMatch& match : matches) {
        const OverlayBox box = overlay_box_for(match);
        const int left = static_cast<int>(std::floor(box.x * sx));
        const int top = static_cast<int>(std::floor(box.y * sy));
        const int right = static_cast<int>(std::ceil((box.x + box.width) * sx));
        const int bottom = static_cast<int>(std::ceil((box.y + box.height) * sy));
        painter.fillRect(QRect(left, top, right - left, bottom - top), BOX_FILL);
    }
}

QFont drawing_font(const QString& family, double size) {
    QFont font(family);
    font.setPointSizeF(size);
    // No ligatures: the text layer must hold the very characters drawn (an alias copied from the PDF has to
    // match the session's alias again).
    font.setStyleStrategy(QFont::StyleStrategy(QFont::PreferOutline | QFont::PreferNoShaping));
    return font;
}

} // namespace

// ---- Replacement rows
// --------------------------------------------------------------------------------------

MappingRows prepare_effective_mappings(const MappingRows& mappings, const AnonymizedDocument& anonymized,
                                       bool prefer_aliases_in_output) {
    if (mappings.empty())
        return {};
    MappingRows candidates;
    if (prefer_aliases_in_output) {
        const QString current_text = anonymized.plain_text + QLatin1Char('\n') + anonymized.markdown_text;
        for (const MappingRow& row : mappings)
            if (!row.alias.isEmpty() && current_text.contains(row.alias))
                candidates.push_back(row);
    } else {
        candidates = mappings;
    }
    if (candidates.empty())
        candidates = mappings;

    MappingRows result;
    QSet<QString> seen_originals;
    for (const MappingRow& row : candidates) {
        const QString key = normalized_key(row.original);
        if (key.isEmpty() || seen_originals.contains(key))
            continue;
        seen_originals.insert(key);
        result.push_back(row);
    }
    return result;
}

QString scramble_preserving_shape(const QString& text) {
    static const QString upper = QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    static const QString lower = QStringLiteral("abcdefghijklmnopqrstuvwxyz");
    QRandomGenerator* random = QRandomGenerator::system();
    QString out;
    out.reserve(text.size());
    for (char32_t c : text.toUcs4()) {
        const QString one = QString::fromUcs4(&c, 1);
        if (pytext::is_digit(one))
            out += QChar(u'0' + static_cast<char16_t>(random->bounded(10)));
        else if (pytext::is_alpha(one))
            out += (pytext::is_upper(one) ? upper : lower).at(random->bounded(26));
        else
            out += one;
    }
    return out;
}

MappingRows build_scrambler_mappings(const MappingRows& mappings, const AnonymizedDocument& anonymized) {
    MappingRows result;
    for (const MappingRow& row : prepare_effective_mappings(mappings, anonymized, false))
        result.push_back({row.entity_type, row.original, scramble_preserving_shape(row.original)});
    return result;
}

// ---- Phrase matching
// ---------------------------------------------------------------------------------------

QString normalize_token(const QString& token) {
    const QList<uint> cps = token.toUcs4();
    qsizetype first = 0;
    qsizetype last = cps.size();
    while (first < last && !pytext::is_word_char(cps[first]))
        ++first;
    while (last > first && !pytext::is_word_char(cps[last - 1]))
        --last;
    QString inner;
    for (qsizetype i = first; i < last; ++i) {
        const char32_t c = cps[i];
        inner += QString::fromUcs4(&c, 1);
    }
    return pytext::strip(inner).toLower();
}

QString normalized_key(const QString& original) {
    QStringList parts;
    for (const QString& part : pytext::split(original)) {
        const QString normalized = normalize_token(part);
        if (!normalized.isEmpty())
            parts << normalized;
    }
    return parts.join(QLatin1Char(' '));
}

QHash<QString, std::vector<PhraseCandidate>> build_phrase_candidates(const MappingRows& mappings) {
    QHash<QString, std::vector<PhraseCandidate>> by_first;
    QSet<QPair<QString, QString>> seen;
    for (const MappingRow& row : mappings) {
        const QPair<QString, QString> key(row.original, row.alias);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        QStringList tokens;
        for (const QString& part : pytext::split(row.original)) {
            const QString normalized = normalize_token(part);
            if (!normalized.isEmpty())
                tokens << normalized;
        }
        if (tokens.isEmpty())
            continue;
        by_first[tokens.first()].push_back({row.alias, tokens});
    }
    for (auto& list : by_first)
        std::stable_sort(list.begin(), list.end(), [](const PhraseCandidate& a, const PhraseCandidate& b) {
            return a.tokens.size() > b.tokens.size();
        });
    return by_first;
}

std::vector<PhraseMatch> find_phrase_matches(const std::vector<PageWord>& words,
                                             const MappingRows& mappings) {
    const auto candidates_by_first = build_phrase_candidates(mappings);
    if (candidates_by_first.isEmpty())
        return {};
    QStringList normalized_words;
    normalized_words.reserve(static_cast<qsizetype>(words.size()));
    for (const PageWord& word : words)
        normalized_words << normalize_token(word.text);

    std::vector<PhraseMatch> matches;
    const int count = static_cast<int>(words.size());
    int i = 0;
    while (i < count) {
        const QString& first = normalized_words[i];
        const auto found =
            first.isEmpty() ? candidates_by_first.cend() : candidates_by_first.constFind(first);
        if (found == candidates_by_first.cend() || found->empty()) {
            ++i;
            continue;
        }
        bool matched = false;
        for (const PhraseCandidate& candidate : *found) {
            const int end = i + static_cast<int>(candidate.tokens.size());
            if (end > count)
                continue;
            bool same = true;
            for (int k = 0; k < candidate.tokens.size() && same; ++k)
                same = normalized_words[i + k] == candidate.tokens[k];
            if (!same)
                continue;
            PhraseMatch match{candidate.alias, i, end, words[i].x0, words[i].top, words[i].x1,
                              words[i].bottom};
            for (int k = i + 1; k < end; ++k) {
                match.x0 = std::min(match.x0, words[k].x0);
                match.x1 = std::max(match.x1, words[k].x1);
                match.y0 = std::min(match.y0, words[k].top);
                match.y1 = std::max(match.y1, words[k].bottom);
            }
            matches.push_back(match);
            i = end;
            matched = true;
            break;
        }
        if (!matched)
            ++i;
    }
    return matches;
}

std::vector<std::vector<PageWord>> read_pdf_words(const QString& pdf_path) {
    auto document = open_poppler(pdf_path);
    std::vector<std::vector<PageWord>> pages;
    for (int i = 0; i < document->numPages(); ++i) {
        std::unique_ptr<Poppler::Page> page = document->page(i);
        pages.push_back(page ? page_words(*page) : std::vector<PageWord>{});
    }
    return pages;
}

int count_remaining_originals(const QString& pdf_path, const MappingRows& rows) {
    std::vector<std::vector<PageWord>> pages;
    try {
        pages = read_pdf_words(pdf_path);
    } catch (const std::exception&) {
        return -1;
    }
    MappingRows inserted;
    for (const MappingRow& row : rows)
        inserted.push_back({row.entity_type, row.alias, row.alias});
    int remaining = 0;
    for (const auto& words : pages) {
        const auto originals = find_phrase_matches(words, rows);
        if (originals.empty())
            continue;
        const auto aliases = find_phrase_matches(words, inserted);
        for (const PhraseMatch& m : originals) {
            const bool inside_alias = std::any_of(aliases.begin(), aliases.end(), [&](const PhraseMatch& a) {
                return a.start <= m.start && m.end <= a.end;
            });
            if (!inside_alias)
                ++remaining;
        }
    }
    return remaining;
}

// ---- Overlay page writer
// -----------------------------------------------------------------------------------

OverlayBox overlay_box_for(const PhraseMatch& match) {
    OverlayBox box;
    box.x = std::max(0.0, match.x0 - BOX_PADDING);
    box.y = std::max(0.0, match.y0 - BOX_PADDING);
    box.width = std::max(MIN_BOX_SIDE, (match.x1 - match.x0) + BOX_PADDING * 2);
    box.height = std::max(MIN_BOX_SIDE, (match.y1 - match.y0) + BOX_PADDING * 2);
    box.font_size = std::max(MIN_FONT_SIZE, std::min(MAX_FONT_SIZE, box.height * FONT_SIZE_FACTOR));
    box.baseline_y = box.y + (box.height + box.font_size * BASELINE_FACTOR) / 2.0;
    return box;
}

int write_overlay_pdf_core(const QString& source_pdf_path, const QString& output_path,
                           const MappingRows& mappings, bool draw_alias_text) {
    // Page pictures live only in memory: nothing of the source's pixels reaches a shared folder.
    auto document = open_poppler(source_pdf_path);
    document->setRenderHint(Poppler::Document::Antialiasing);
    document->setRenderHint(Poppler::Document::TextAntialiasing);

    const QString font_family = add_unicode_font();
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    int total_replaced = 0;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one device unit per point
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        QPainter painter;
        const int page_count = document->numPages();
        if (page_count == 0) {
            writer.setPageSize(QPageSize(QPageSize::A4));
            if (!painter.begin(&writer))
                throw std::runtime_error("Cannot start the PDF output");
        }
        for (int index = 0; index < page_count; ++index) {
            std::unique_ptr<Poppler::Page> page = document->page(index);
            if (!page)
                throw std::runtime_error(QStringLiteral("Cannot read page %1 of %2")
                                             .arg(index + 1)
                                             .arg(source_pdf_path)
                                             .toStdString());
            const QSizeF size = page->pageSizeF();
            writer.setPageSize(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch));
            if (index == 0) {
                if (!painter.begin(&writer))
                    throw std::runtime_error("Cannot start the PDF output");
            } else {
                writer.newPage();
            }
            QImage picture = page->renderToImage(RENDER_DPI, RENDER_DPI);
            if (picture.isNull())
                throw std::runtime_error(QStringLiteral("Cannot render page %1 of %2")
                                             .arg(index + 1)
                                             .arg(source_pdf_path)
                                             .toStdString());
            const auto matches = find_phrase_matches(page_words(*page), mappings);
            total_replaced += static_cast<int>(matches.size());
            // The boxes go into the picture's own pixels before it is embedded: a box drawn only on top
            // would leave the original readable in the image that the file carries.
            paint_boxes_into(picture, size, matches);
            painter.drawImage(QRectF(0, 0, size.width(), size.height()), picture);

            for (const PhraseMatch& match : matches) {
                const OverlayBox box = overlay_box_for(match);
                painter.fillRect(QRectF(box.x, box.y, box.width, box.height), BOX_FILL);
                if (!draw_alias_text)
                    continue;
                const QString text = truncate_alias_to_width(match.alias, box.width);
                if (text.isEmpty())
                    continue;
                painter.setPen(TEXT_COLOUR);
                painter.setFont(drawing_font(font_family, box.font_size));
                painter.drawText(QPointF(box.x, box.baseline_y), text);
            }
        }
        painter.end();
    }
    write_file(output_path, buffer.data());
    return total_replaced;
}

int write_overlay_pdf(const QString& source_pdf_path, const QString& output_path,
                      const MappingRows& mappings) {
    return write_overlay_pdf_core(source_pdf_path, output_path, mappings, true);
}

int write_removal_overlay_pdf(const QString& source_pdf_path, const QString& output_path,
                              const MappingRows& mappings) {
    return write_overlay_pdf_core(source_pdf_path, output_path, mappings, false);
}

bool pdf_has_visible_content(const QString& pdf_path) {
    try {
        auto document = open_poppler(pdf_path);
        const int page_count = document->numPages();
        if (page_count <= 0)
            return false;
        std::optional<std::vector<PdfPageInventory>> inventory;
        for (int i = 0; i < page_count; ++i) {
            std::unique_ptr<Poppler::Page> page = document->page(i);
            if (page && !pytext::strip(page->text(QRectF())).isEmpty())
                return true;
            if (!inventory)
                inventory = read_pdf_inventory(pdf_path);
            if (i < static_cast<int>(inventory->size())) {
                const PdfPageInventory& p = (*inventory)[static_cast<size_t>(i)];
                if (!p.image_boxes.empty() || p.painted_paths > 0)
                    return true;
            }
        }
        return false;
    } catch (...) {
        return false;
    }
}

QString dejavu_font_path() {
    const QString path = QDir(application_dir()).filePath(QStringLiteral("resources/fonts/DejaVuSans.ttf"));
    return QFileInfo::exists(path) ? path : QString();
}

QString add_unicode_font() {
    const QString path = dejavu_font_path();
    if (path.isEmpty())
        return QStringLiteral("Helvetica");
    // The font database is process-wide; register each file once.
    static QMutex mutex;
    static QHash<QString, QString> families;
    QMutexLocker lock(&mutex);
    if (auto it = families.constFind(path); it != families.cend())
        return *it;
    const int id = QFontDatabase::addApplicationFont(path);
    const QStringList registered = id >= 0 ? QFontDatabase::applicationFontFamilies(id) : QStringList();
    if (registered.isEmpty())
        throw std::runtime_error(QStringLiteral("Cannot load the font %1").arg(path).toStdString());
    families.insert(path, registered.first());
    return registered.first();
}

QString truncate_alias_to_width(const QString& alias, double max_width) {
    if (alias.isEmpty() || max_width <= 0)
        return QString();
    return alias;
}

// ---- Reflow fallback
// ---------------------------------------------------------------------------------------

namespace {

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
    for (QString word : paragraph.split(QLatin1Char(' '))) {
        while (true) {
            const double w = metrics.horizontalAdvance(word);
            const double needed = line.words.isEmpty() ? w : line_width + space + w;
            if (needed <= width || (line.words.isEmpty() && word.isEmpty())) {
                line_width = needed;
                line.words << word;
                break;
            }
            if (!line.words.isEmpty()) {
                lines.push_back(line);
                line = WrappedLine{};
                line_width = 0.0;
                continue;
            }
            // A single word longer than the line: cut it.
            qsizetype fit = 1;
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
        writer.setResolution(72);
        writer.setPageSize(QPageSize(QPageSize::A4));
        writer.setPageOrientation(QPageLayout::Portrait);
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        QPainter painter;
        if (!painter.begin(&writer))
            throw std::runtime_error("Cannot start the PDF output");
        const QFont font = drawing_font(family, REFLOW_FONT_SIZE);
        painter.setFont(font);
        painter.setPen(Qt::black);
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
                if (y + REFLOW_LINE_HEIGHT > page_break) {
                    writer.newPage();
                    y = REFLOW_MARGIN;
                }
                const double baseline = y + (REFLOW_LINE_HEIGHT + metrics.ascent() - metrics.descent()) / 2.0;
                double gap = space;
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
    write_file(output_path, buffer.data());
}

std::function<void(const QString&)>& attempt_observer() {
    static std::function<void(const QString&)> observer;
    return observer;
}

} // namespace pdf_writer_internal

// ---- The writer
// --------------------------------------------------------------------------------------------

namespace {

using namespace pdf_writer_internal;

struct StrategyFailure : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString& message) {
    throw std::runtime_error(message.toStdString());
}

// Permissions a file created here would get from the process's umask.
QFile::Permissions default_file_permissions() {
    mode_t mask = 022;
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (const QByteArray& line : status.readAll().split('\n'))
            if (line.startsWith("Umask:"))
                mask = static_cast<mode_t>(line.mid(6).trimmed().toUInt(nullptr, 8));
    }
    const mode_t mode = 0666 & ~mask;
    QFile::Permissions p;
    if (mode & 0400)
        p |= QFile::ReadOwner | QFile::ReadUser;
    if (mode & 0200)
        p |= QFile::WriteOwner | QFile::WriteUser;
    if (mode & 0040)
        p |= QFile::ReadGroup;
    if (mode & 0020)
        p |= QFile::WriteGroup;
    if (mode & 0004)
        p |= QFile::ReadOther;
    if (mode & 0002)
        p |= QFile::WriteOther;
    return p;
}

// A private file beside the destination that attempts write into; it replaces the destination only on
// commit and is removed on every other path.
class PendingOutput {
public:
    explicit PendingOutput(const QString& destination) : destination_(destination) {
        const QFileInfo info(destination);
        QTemporaryFile file(
            info.absoluteDir().filePath(QStringLiteral(".%1.XXXXXX.part").arg(info.fileName())));
        file.setAutoRemove(false);
        if (!file.open())
            fail(QStringLiteral("Impossibile scrivere il file %1: %2").arg(destination, file.errorString()));
        path_ = file.fileName();
        // A signal that ends the process mid-write must not leave the partial output in the user's folder.
        guard_ = std::make_unique<termination_cleanup::ScopedPath>(path_);
        file.close();
        if (attempt_observer())
            attempt_observer()(path_);
    }
    ~PendingOutput() {
        if (!committed_)
            QFile::remove(path_);
    }
    PendingOutput(const PendingOutput&) = delete;
    PendingOutput& operator=(const PendingOutput&) = delete;

    const QString& path() const { return path_; }

    void commit() {
        const QFile::Permissions permissions =
            QFileInfo::exists(destination_) ? QFile::permissions(destination_) : default_file_permissions();
        QFile::setPermissions(path_, permissions);
        if (std::rename(QFile::encodeName(path_).constData(), QFile::encodeName(destination_).constData()) !=
            0)
            fail(QStringLiteral("Impossibile scrivere il file %1: %2")
                     .arg(destination_, QString::fromLocal8Bit(std::strerror(errno))));
        committed_ = true;
    }

private:
    QString destination_;
    QString path_;
    std::unique_ptr<termination_cleanup::ScopedPath> guard_;
    bool committed_ = false;
};

bool same_file(const QString& a, const QString& b) {
    std::error_code ec;
    const bool same =
        std::filesystem::equivalent(std::filesystem::path(QFile::encodeName(a).toStdString()),
                                    std::filesystem::path(QFile::encodeName(b).toStdString()), ec);
    return !ec && same;
}

const QStringList ACCEPTED_STRATEGIES = {QStringLiteral("auto"), QStringLiteral("stream-replacement"),
                                         QStringLiteral("visual-overlay"), QStringLiteral("remove-overlay"),
                                         QStringLiteral("char-scrambler")};

// Whether the written file still holds an original of `rows` anywhere a reader can get it: its text layer,
// or its strings, metadata, embedded files and content, form and appearance streams.
bool originals_remain(const QString& path, const MappingRows& rows) {
    if (rows.empty())
        return false;
    const int remaining = count_remaining_originals(path, rows);
    if (remaining != 0)
        writer_log().warning(
            remaining < 0 ? QStringLiteral("Written PDF cannot be read back for checking")
                          : QStringLiteral("Written PDF still holds %1 original value(s)").arg(remaining));
    const QStringList places = pdf_privacy::remaining_originals(path, rows);
    if (!places.isEmpty())
        writer_log().warning(QStringLiteral("Written PDF still holds original values in: %1")
                                 .arg(places.join(QStringLiteral(", "))));
    return remaining != 0 || !places.isEmpty();
}

PreservedPdfWriteResult run_explicit(const QString& strategy, const QString& source,
                                     const AnonymizedDocument& anonymized, const QString& output_path,
                                     const QString& target, const MappingRows& mappings,
                                     const MappingRows& effective) {
    if (strategy == QLatin1String("stream-replacement")) {
        const StreamReplacementResult r = write_anonymized_pdf_stream(source, target, effective);
        if (!effective.empty() && r.replaced_count == 0)
            fail(QStringLiteral(
                "Stream replacement non ha applicato sostituzioni. Prova con 'Visual Overlay' o "
                "'Character Scrambler'."));
        if (!pdf_has_visible_content(target))
            fail(QStringLiteral(
                "Output stream replacement non valido (PDF senza contenuto visibile). Prova con "
                "'Visual Overlay' o 'Character Scrambler'."));
        if (originals_remain(target, effective))
            fail(QStringLiteral(
                "Stream replacement non ha sostituito tutti i dati originali. Prova con 'Visual "
                "Overlay' o 'Character Scrambler'."));
        return {output_path, r.strategy, r.replaced_count};
    }
    if (strategy == QLatin1String("visual-overlay")) {
        const int n = write_overlay_pdf(source, target, effective);
        if (!effective.empty() && n == 0)
            fail(QStringLiteral(
                "Visual Overlay non ha applicato sostituzioni. Prova con 'Stream Replacement' o "
                "'Character Scrambler'."));
        if (originals_remain(target, effective))
            fail(QStringLiteral("Visual Overlay non ha coperto tutti i dati originali. Prova con 'Stream "
                                "Replacement' o 'Character Scrambler'."));
        return {output_path, strategy, n};
    }
    if (strategy == QLatin1String("remove-overlay")) {
        const int n = write_removal_overlay_pdf(source, target, effective);
        if (!effective.empty() && n == 0)
            fail(QStringLiteral("Rimozione campi non ha applicato sostituzioni. Prova con 'Visual Overlay' o "
                                "'Stream Replacement'."));
        if (originals_remain(target, effective))
            fail(QStringLiteral("Rimozione campi non ha coperto tutti i dati originali. Prova con 'Visual "
                                "Overlay' o 'Stream Replacement'."));
        return {output_path, strategy, n};
    }
    // char-scrambler
    const MappingRows scrambled = build_scrambler_mappings(mappings, anonymized);
    const int n = write_overlay_pdf(source, target, scrambled);
    if (!scrambled.empty() && n == 0)
        fail(QStringLiteral("Character Scrambler non ha applicato sostituzioni. Prova con 'Visual Overlay' o "
                            "'Stream Replacement'."));
    if (originals_remain(target, scrambled))
        fail(QStringLiteral("Character Scrambler non ha coperto tutti i dati originali. Prova con 'Visual "
                            "Overlay' o 'Stream Replacement'."));
    return {output_path, strategy, n};
}

// Each attempt writes its own private file, removed as soon as the attempt fails, so a failed attempt
// never leaves anything beside the destination while the next one runs.
std::optional<PreservedPdfWriteResult> try_stream(const QString& source, const QString& output_path,
                                                  const MappingRows& effective) {
    PendingOutput pending(output_path);
    const QString& target = pending.path();
    std::optional<PreservedPdfWriteResult> result;
    try {
        const StreamReplacementResult r = write_anonymized_pdf_stream(source, target, effective);
        if (!effective.empty() && r.replaced_count == 0)
            throw StrategyFailure("Stream replacement non ha applicato sostituzioni.");
        if (!pdf_has_visible_content(target))
            throw StrategyFailure("Output stream replacement non valido: PDF senza contenuto visibile.");
        if (originals_remain(target, effective))
            throw StrategyFailure("Stream replacement non ha sostituito tutti i dati originali.");
        result = PreservedPdfWriteResult{output_path, r.strategy, r.replaced_count};
    } catch (const std::exception& e) {
        writer_log().info(
            QStringLiteral("Stream replacement attempt failed: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    pending.commit();
    return result;
}

// `accept_nothing_covered`: an overlay that found no original on any page is a faithful copy of a
// document that holds none of the rows' values; otherwise such an overlay is refused, since the originals
// it should have covered still show in the page pictures.
std::optional<PreservedPdfWriteResult> try_overlay(const QString& source, const QString& output_path,
                                                   const MappingRows& effective,
                                                   bool accept_nothing_covered) {
    PendingOutput pending(output_path);
    const QString& target = pending.path();
    std::optional<PreservedPdfWriteResult> result;
    try {
        const int n = write_overlay_pdf(source, target, effective);
        if (!effective.empty() && n == 0 && !accept_nothing_covered)
            throw StrategyFailure("Nessuna sostituzione applicata nel PDF preservato.");
        if (originals_remain(target, effective))
            throw StrategyFailure("Visual Overlay non ha coperto tutti i dati originali.");
        result = PreservedPdfWriteResult{output_path, QStringLiteral("visual-overlay"), n};
    } catch (const std::exception& e) {
        writer_log().info(
            QStringLiteral("Visual overlay attempt failed: %1").arg(QString::fromUtf8(e.what())));
        return std::nullopt;
    }
    pending.commit();
    return result;
}

PreservedPdfWriteResult run_reflow(const AnonymizedDocument& anonymized, const QString& output_path,
                                   const MappingRows& effective) {
    PendingOutput pending(output_path);
    write_reflow_pdf(anonymized, pending.path());
    if (originals_remain(pending.path(), effective))
        fail(QStringLiteral("Il testo anonimizzato contiene ancora dati originali: PDF non salvato."));
    pending.commit();
    return {output_path, QStringLiteral("reflow-fallback"), 0};
}

// Whether some row's alias shows in the anonymized text, that is whether this document held any value of
// the rows (in a session shared by several documents most rows may come from the others).
bool shows_some_alias(const MappingRows& mappings, const AnonymizedDocument& anonymized) {
    const QString current_text = anonymized.plain_text + QLatin1Char('\n') + anonymized.markdown_text;
    return std::any_of(mappings.begin(), mappings.end(), [&](const MappingRow& row) {
        return !row.alias.isEmpty() && current_text.contains(row.alias);
    });
}

} // namespace

PreservedPdfWriteResult write_anonymized_pdf(const QString& source_pdf_path,
                                             const AnonymizedDocument& anonymized, const QString& output_path,
                                             const MappingRows& mappings, const QString& strategy) {
    if (!ACCEPTED_STRATEGIES.contains(strategy))
        fail(QStringLiteral("Strategia PDF non supportata: ") + strategy);
    if (same_file(source_pdf_path, output_path))
        fail(QStringLiteral("Il PDF di destinazione coincide con il PDF di origine: scegli un altro file."));
    const QString requested_strategy = strategy;
    const MappingRows effective = prepare_effective_mappings(mappings, anonymized);

    if (requested_strategy != QLatin1String("auto")) {
        PendingOutput pending(output_path);
        PreservedPdfWriteResult result = run_explicit(requested_strategy, source_pdf_path, anonymized,
                                                      output_path, pending.path(), mappings, effective);
        pending.commit();
        return result;
    }

    const QString resolved = detect_pdf_strategy(source_pdf_path);
    std::optional<PreservedPdfWriteResult> result;
    if (resolved == QLatin1String("stream-replacement")) {
        result = try_stream(source_pdf_path, output_path, effective);
        if (!result)
            result =
                try_overlay(source_pdf_path, output_path, effective, !shows_some_alias(mappings, anonymized));
    } else if (resolved == QLatin1String("visual-overlay")) {
        result = try_overlay(source_pdf_path, output_path, effective, false);
    } else {
        fail(QStringLiteral("Strategia PDF auto-risolta non gestita: ") + resolved);
    }
    if (!result)
        result = run_reflow(anonymized, output_path, effective);
    return *result;
}

} // namespace velarion
