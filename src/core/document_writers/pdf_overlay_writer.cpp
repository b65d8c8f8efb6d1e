// The overlay page writers of the preserved PDF writer: each page as its rendered picture with the originals
// covered by white boxes, with or without the aliases drawn on them.

#include "core/document_readers/pdf_structure_check.h"
#include "core/document_writers/pdf_content_inventory.h"
#include "core/document_writers/pdf_text_replacement.h"
#include "core/document_writers/pdf_writer.h"
#include "core/document_writers/pdf_writer_support.h"
#include "core/utils/paths.h"
#include "core/utils/workers.h"
#include "pytext/text.h"

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QImage>
#include <QMutex>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace velarion::pdf_writer_internal {
namespace {

constexpr double BOX_PADDING = 1.0;
constexpr double MIN_BOX_SIDE = 4.0;
constexpr double FONT_SIZE_FACTOR = 0.8;
constexpr double MIN_FONT_SIZE = 6.0;
constexpr double MAX_FONT_SIZE = 14.0;
constexpr double BASELINE_FACTOR = 0.35;
const QColor BOX_FILL(255, 255, 255);
const QColor TEXT_COLOUR(17, 24, 39);

// White boxes of the overlay painted into a page picture of `page_size` points, every pixel that a box
// touches included.
void paint_boxes_into(QImage& picture, const QSizeF& page_size, const std::vector<OverlayPiece>& pieces) {
    if (pieces.empty() || page_size.width() <= 0 || page_size.height() <= 0)
        return;
    const double sx = picture.width() / page_size.width();
    const double sy = picture.height() / page_size.height();
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing, false);
    for (const OverlayPiece& piece : pieces) {
        const OverlayBox& box = piece.box;
        const int left = static_cast<int>(std::floor(box.x * sx));
        const int top = static_cast<int>(std::floor(box.y * sy));
        const int right = static_cast<int>(std::ceil((box.x + box.width) * sx));
        const int bottom = static_cast<int>(std::ceil((box.y + box.height) * sy));
        painter.fillRect(QRect(left, top, right - left, bottom - top), BOX_FILL);
    }
}

// Whether two word boxes lie on one line: their heights overlap by half the smaller one.
bool same_line(double top_a, double bottom_a, double top_b, double bottom_b) {
    const double overlap = std::min(bottom_a, bottom_b) - std::max(top_a, top_b);
    return overlap >= 0.5 * std::min(bottom_a - top_a, bottom_b - top_b);
}

void set_render_hints(Poppler::Document& document) {
    document.setRenderHint(Poppler::Document::Antialiasing);
    document.setRenderHint(Poppler::Document::TextAntialiasing);
}

// One page made ready for the output: its size in points, its picture with the boxes already in its pixels,
// the matches (counted), and the boxes and aliases that go on top.
struct PreparedPage {
    QSizeF size;
    QImage picture;
    std::vector<PhraseMatch> matches;
    std::vector<OverlayPiece> pieces;
};

PreparedPage prepare_page(Poppler::Document& document, int index, const QString& source_pdf_path,
                          const MappingRows& mappings) {
    std::unique_ptr<Poppler::Page> page = document.page(index);
    if (!page)
        throw std::runtime_error(
            QStringLiteral("Cannot read page %1 of %2").arg(index + 1).arg(source_pdf_path).toStdString());
    PreparedPage prepared;
    prepared.size = page->pageSizeF();
    const double dpi = render_dpi_for_page(prepared.size.width(), prepared.size.height());
    prepared.picture = page->renderToImage(dpi, dpi);
    if (prepared.picture.isNull())
        throw std::runtime_error(
            QStringLiteral("Cannot render page %1 of %2").arg(index + 1).arg(source_pdf_path).toStdString());
    const std::vector<PageWord> words = page_words(*page);
    prepared.matches = find_phrase_matches(words, mappings);
    for (const PhraseMatch& match : prepared.matches)
        for (OverlayPiece& piece : overlay_pieces(match, words))
            prepared.pieces.push_back(std::move(piece));
    // The boxes go into the picture's own pixels before it is embedded: a box drawn only on top would leave
    // the original readable in the image that the file carries.
    paint_boxes_into(prepared.picture, prepared.size, prepared.pieces);
    return prepared;
}

// Makes the pages ready on `threads` threads while the caller takes them in order. A Poppler document is
// not safe to share between threads, so each thread opens the file for itself. At most two pages per
// thread wait ready at a time, so the pictures held stay bounded whatever the page count.
class PagePreparer {
public:
    PagePreparer(const QString& source_pdf_path, const MappingRows& mappings, int page_count, int threads)
        : source_(source_pdf_path), mappings_(mappings), slots_(static_cast<size_t>(page_count)),
          window_(threads * 2) {
        threads_.reserve(static_cast<size_t>(threads));
        try {
            for (int t = 0; t < threads; ++t)
                threads_.emplace_back([this] { run(); });
        } catch (...) {
            stop();
            throw;
        }
    }
    ~PagePreparer() { stop(); }
    PagePreparer(const PagePreparer&) = delete;
    PagePreparer& operator=(const PagePreparer&) = delete;

    // Page `index` once it is ready; rethrows what stopped its preparation. Pages are taken in order.
    PreparedPage take(int index) {
        std::unique_lock lock(mutex_);
        Slot& slot = slots_[static_cast<size_t>(index)];
        ready_.wait(lock, [&] { return slot.done; });
        taken_ = index + 1;
        room_.notify_all();
        if (slot.error)
            std::rethrow_exception(slot.error);
        return std::move(slot.page);
    }

private:
    struct Slot {
        PreparedPage page;
        std::exception_ptr error;
        bool done = false;
    };

    void run() {
        // Whatever runs inside one page does not spread its work again.
        const WorkerLimit limit(1);
        std::unique_ptr<Poppler::Document> document;
        std::exception_ptr open_error;
        try {
            document = open_poppler(source_);
            set_render_hints(*document);
        } catch (...) {
            open_error = std::current_exception();
        }
        const int count = static_cast<int>(slots_.size());
        for (;;) {
            int index = 0;
            {
                std::unique_lock lock(mutex_);
                room_.wait(lock, [&] { return stopping_ || next_ >= count || next_ < taken_ + window_; });
                if (stopping_ || next_ >= count)
                    return;
                index = next_++;
            }
            Slot result;
            try {
                if (open_error)
                    std::rethrow_exception(open_error);
                result.page = prepare_page(*document, index, source_, mappings_);
            } catch (...) {
                result.error = std::current_exception();
            }
            result.done = true;
            {
                const std::lock_guard lock(mutex_);
                slots_[static_cast<size_t>(index)] = std::move(result);
            }
            ready_.notify_all();
        }
    }

    void stop() {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
        }
        room_.notify_all();
        for (std::thread& thread : threads_)
            if (thread.joinable())
                thread.join();
    }

    const QString source_;
    const MappingRows& mappings_;
    std::mutex mutex_;
    std::condition_variable room_;  // a thread may take the next page
    std::condition_variable ready_; // a page is ready
    std::vector<Slot> slots_;
    const int window_;
    int next_ = 0;  // the next page a thread takes
    int taken_ = 0; // pages the caller has taken
    bool stopping_ = false;
    std::vector<std::thread> threads_;
};

} // namespace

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

std::vector<OverlayPiece> overlay_pieces(const PhraseMatch& match, const std::vector<PageWord>& words) {
    std::vector<PhraseMatch> lines;
    for (int k = match.start; k < match.end && k < static_cast<int>(words.size()); ++k) {
        const PageWord& w = words[static_cast<size_t>(k)];
        if (lines.empty() || !same_line(lines.back().y0, lines.back().y1, w.top, w.bottom)) {
            lines.push_back({match.alias, k, k + 1, w.x0, w.top, w.x1, w.bottom});
            continue;
        }
        PhraseMatch& line = lines.back();
        line.end = k + 1;
        line.x0 = std::min(line.x0, w.x0);
        line.x1 = std::max(line.x1, w.x1);
        line.y0 = std::min(line.y0, w.top);
        line.y1 = std::max(line.y1, w.bottom);
    }
    if (lines.empty())
        lines.push_back(match);
    const QStringList parts = pdf_text::share_words(match.alias, static_cast<int>(lines.size()));
    std::vector<OverlayPiece> pieces;
    for (size_t i = 0; i < lines.size(); ++i)
        pieces.push_back({overlay_box_for(lines[i]), parts[static_cast<qsizetype>(i)]});
    return pieces;
}

double fitted_font_size(const QString& text, const QString& family, const OverlayBox& box) {
    // Measured at 72 dots per inch, one dot a point, as the output draws.
    QImage device(1, 1, QImage::Format_ARGB32);
    device.setDotsPerMeterX(2835);
    device.setDotsPerMeterY(2835);
    double size = box.font_size;
    // Text width does not scale exactly with the size (hinting): measured again after each step down.
    for (int step = 0; step < 4; ++step) {
        const double width = QFontMetricsF(drawing_font(family, size), &device).horizontalAdvance(text);
        if (width <= box.width || width <= 0.0)
            break;
        size *= box.width / width * 0.99;
    }
    return size;
}

int overlay_page_threads(int page_count) {
    return std::max(1, std::min(workers(), page_count));
}

int write_overlay_pdf_core(const QString& source_pdf_path, const QString& output_path,
                           const MappingRows& mappings, bool draw_alias_text) {
    // Page pictures live only in memory: nothing of the source's pixels reaches a shared folder.
    auto document = open_poppler(source_pdf_path);
    set_render_hints(*document);

    const QString font_family = add_unicode_font();
    const int page_count = document->numPages();
    const int threads = overlay_page_threads(page_count);
    std::optional<PagePreparer> preparer;
    if (threads > 1)
        preparer.emplace(source_pdf_path, mappings, page_count, threads);

    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    int total_replaced = 0;
    {
        QPdfWriter writer(&buffer);
        writer.setResolution(72); // one device unit per point
        writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Point);
        QPainter painter;
        if (page_count == 0) {
            writer.setPageSize(QPageSize(QPageSize::A4));
            if (!painter.begin(&writer))
                throw std::runtime_error("Cannot start the PDF output");
        }
        // The pages go into the output one after another in their order, whichever thread made them ready.
        for (int index = 0; index < page_count; ++index) {
            PreparedPage page =
                preparer ? preparer->take(index) : prepare_page(*document, index, source_pdf_path, mappings);
            const QSizeF size = page.size;
            writer.setPageSize(QPageSize(size, QPageSize::Point, QString(), QPageSize::ExactMatch));
            if (index == 0) {
                if (!painter.begin(&writer))
                    throw std::runtime_error("Cannot start the PDF output");
            } else {
                writer.newPage();
            }
            total_replaced += static_cast<int>(page.matches.size());
            painter.drawImage(QRectF(0, 0, size.width(), size.height()), page.picture);
            page.picture = QImage();

            for (const OverlayPiece& piece : page.pieces) {
                const OverlayBox& box = piece.box;
                painter.fillRect(QRectF(box.x, box.y, box.width, box.height), BOX_FILL);
                if (!draw_alias_text)
                    continue;
                const QString text = truncate_alias_to_width(piece.text, box.width);
                if (text.isEmpty())
                    continue;
                // Smaller where needed, so that no alias runs over its neighbours.
                const double size = fitted_font_size(text, font_family, box);
                painter.setPen(TEXT_COLOUR);
                painter.setFont(drawing_font(font_family, size));
                painter.drawText(QPointF(box.x, box.y + (box.height + size * BASELINE_FACTOR) / 2.0), text);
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

} // namespace velarion::pdf_writer_internal
