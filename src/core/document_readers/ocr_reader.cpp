#include "core/document_readers/ocr_reader.h"

#include "core/document_readers/txt_reader.h"
#include "core/language_manager.h"
#include "core/utils/atomic_file.h"
#include "core/utils/os_error.h"
#include "core/utils/paths.h"
#include "core/utils/termination_cleanup.h"
#include "pytext/text.h"

#include <QDir>
#include <QFileInfo>
#include <QImageReader>
#include <QMutex>
#include <QMutexLocker>
#include <QPainter>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

namespace velarion {

const QString NO_OCR_LANGUAGE_MESSAGE = QStringLiteral(
    "Nessuna lingua OCR disponibile. Completa il setup dei file traineddata prima di usare l'OCR.");

TesseractNotFoundError::TesseractNotFoundError(const QString& command)
    : std::runtime_error(
          (command + QStringLiteral(" is not installed or it's not in your PATH. See README file for more "
                                    "information."))
              .toStdString()) {}

TesseractError::TesseractError(int status_, const QString& message_)
    : std::runtime_error(QStringLiteral("Tesseract error %1: %2").arg(status_).arg(message_).toStdString()),
      status(status_), message(message_) {}

TesseractTimeoutError::TesseractTimeoutError(int seconds)
    : std::runtime_error(
          QStringLiteral(
              "Il riconoscimento ottico (OCR) non è terminato entro %1 secondi ed è stato interrotto.")
              .arg(seconds)
              .toStdString()) {}

OcrBudgetError::OcrBudgetError(std::int64_t seconds)
    : std::runtime_error(
          QStringLiteral("Il riconoscimento ottico (OCR) del documento non è terminato entro il "
                         "tempo massimo di %1 secondi ed è stato interrotto.")
              .arg(seconds)
              .toStdString()) {}

ImageTypeError::ImageTypeError() : std::runtime_error("Unsupported image format/type") {}

ImageOpenError::ImageOpenError(const QString& path)
    : std::runtime_error(
          (QStringLiteral("cannot identify image file '") + path + QLatin1Char('\'')).toStdString()) {}

ImageTooLargeError::ImageTooLargeError(const QString& path, const QSize& size, int limit_mb)
    : std::runtime_error(
          QStringLiteral("Immagine troppo grande da leggere (%1×%2 pixel, oltre il limite di %3 MB "
                         "per un'immagine): '%4'")
              .arg(size.width())
              .arg(size.height())
              .arg(limit_mb)
              .arg(path)
              .toStdString()) {}

namespace {

// Plenty for any page at 144 dpi; an engine that takes longer is stuck.
constexpr int kDefaultRecognitionLimitMs = 180 * 1000;

std::atomic<int> g_recognition_limit_ms{kDefaultRecognitionLimitMs};

QMutex& command_mutex() {
    static QMutex mutex;
    return mutex;
}

QString& command_storage() {
    static QString command = QStringLiteral("tesseract");
    return command;
}

void set_engine_command(const QString& command) {
    QMutexLocker lock(&command_mutex());
    command_storage() = command;
}

QString languages() {
    return tesseract_lang_string();
}

// The image as the engine gets it: transparency flattened onto white.
QImage prepared_image(const QImage& image) {
    if (!image.hasAlphaChannel())
        return image;
    QImage flat(image.size(), QImage::Format_RGB32);
    flat.fill(Qt::white);
    QPainter painter(&flat);
    painter.drawImage(0, 0, image);
    painter.end();
    return flat;
}

bool is_engine_format(const QString& format) {
    static const QStringList formats = {
        QStringLiteral("JPEG"), QStringLiteral("JPEG2000"), QStringLiteral("PNG"),  QStringLiteral("PBM"),
        QStringLiteral("PGM"),  QStringLiteral("PPM"),      QStringLiteral("TIFF"), QStringLiteral("BMP"),
        QStringLiteral("GIF"),  QStringLiteral("WEBP")};
    return formats.contains(format);
}

// The image library's format name of a file, in the upper-case spelling the engine formats use.
QString format_name_of(const QByteArray& reader_format) {
    const QString f = QString::fromLatin1(reader_format).toLower();
    if (f == QLatin1String("jpg") || f == QLatin1String("jpeg"))
        return QStringLiteral("JPEG");
    if (f == QLatin1String("tif") || f == QLatin1String("tiff"))
        return QStringLiteral("TIFF");
    if (f == QLatin1String("jp2") || f == QLatin1String("j2k"))
        return QStringLiteral("JPEG2000");
    return f.toUpper();
}

bool program_exists(const QString& command) {
    if (command.contains(QLatin1Char('/')))
        return QFileInfo::exists(command);
    return !QStandardPaths::findExecutable(command).isEmpty();
}

// The error output on one line: its lines joined with single blanks, trimmed.
QString one_line(const QByteArray& output) {
    QString text = QString::fromUtf8(output);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\r'), QLatin1Char('\n'));
    return pytext::strip(text.split(QLatin1Char('\n')).join(QLatin1Char(' ')));
}

QString recognize(const QImage& image, const QString& format) {
    return ocr_reader_internal::run_tesseract(image, format, ocr_reader_internal::prepare_recognition());
}

// An engine process started and registered for termination cleanup in one step (a signal never finds it
// running but unknown), registered until it has ended.
class ScopedProcess {
public:
    explicit ScopedProcess(QProcess& process)
        : token_(termination_cleanup::register_started_process([&process] {
              process.start();
              return static_cast<pid_t>(process.processId());
          })) {}
    ~ScopedProcess() {
        if (token_ != 0)
            termination_cleanup::unregister_process(token_);
    }
    ScopedProcess(const ScopedProcess&) = delete;
    ScopedProcess& operator=(const ScopedProcess&) = delete;

private:
    int token_;
};

// A pixel is ink when one of its channels lies further than this from the page's background colour: scanner
// noise and compression artefacts of an empty page stay well inside it, light grey text does not.
constexpr int kInkDistance = 24;
// More ink pixels than this make a page worth recognising; a few specks of dust do not.
constexpr qsizetype kInkPixels = 16;

// The page's background: the per-channel median of a grid of samples, so that neither a speck nor a line of
// text decides it.
QRgb background_of(const QImage& image) {
    constexpr int kGrid = 32;
    std::vector<int> reds, greens, blues;
    reds.reserve(kGrid * kGrid);
    greens.reserve(kGrid * kGrid);
    blues.reserve(kGrid * kGrid);
    for (int gy = 0; gy < kGrid; ++gy) {
        const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(gy * image.height() / kGrid));
        for (int gx = 0; gx < kGrid; ++gx) {
            const QRgb p = row[gx * image.width() / kGrid];
            reds.push_back(qRed(p));
            greens.push_back(qGreen(p));
            blues.push_back(qBlue(p));
        }
    }
    auto median = [](std::vector<int>& v) {
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
        return v[v.size() / 2];
    };
    return qRgb(median(reds), median(greens), median(blues));
}

} // namespace

bool image_has_ink(const QImage& image) {
    if (image.isNull())
        return false;
    // Opaque pixels throughout (a transparent one shows the white paper under it), so that each pixel's
    // fourth byte is 0xFF like the background's and only the colours differ.
    const QImage pixels = image.format() == QImage::Format_RGB32
                              ? image
                              : prepared_image(image).convertToFormat(QImage::Format_RGB32);
    const QRgb background = background_of(pixels);
    // Four pixels at a time: per byte the distance to the background, then per pixel whether any of its
    // bytes lies beyond the ink distance. Plain vector arithmetic, which every target compiles to its SIMD.
    using Bytes = std::uint8_t __attribute__((vector_size(16)));
    using Words = std::uint32_t __attribute__((vector_size(16)));
    const Words background_words = {background, background, background, background};
    const Bytes back = std::bit_cast<Bytes>(background_words);
    const Bytes limit = {kInkDistance, kInkDistance, kInkDistance, kInkDistance, kInkDistance, kInkDistance,
                         kInkDistance, kInkDistance, kInkDistance, kInkDistance, kInkDistance, kInkDistance,
                         kInkDistance, kInkDistance, kInkDistance, kInkDistance};
    const int width = pixels.width();
    qsizetype ink = 0;
    for (int y = 0; y < pixels.height(); ++y) {
        const uchar* row = pixels.constScanLine(y);
        qsizetype in_row = 0;
        int x = 0;
        for (; x + 4 <= width; x += 4) {
            Bytes four;
            std::memcpy(&four, row + 4 * x, sizeof four);
            const Bytes distance = four > back ? four - back : back - four;
            const auto inked = std::bit_cast<Words>(distance > limit) != Words{0, 0, 0, 0};
            in_row -= inked[0] + inked[1] + inked[2] + inked[3];
        }
        const auto* tail = reinterpret_cast<const QRgb*>(row);
        for (; x < width; ++x) {
            const QRgb p = tail[x];
            in_row +=
                std::max({std::abs(qRed(p) - qRed(background)), std::abs(qGreen(p) - qGreen(background)),
                          std::abs(qBlue(p) - qBlue(background))}) > kInkDistance;
        }
        // A page with writing stops at its first lines.
        ink += in_row;
        if (ink > kInkPixels)
            return true;
    }
    return false;
}

namespace ocr_reader_internal {

QString engine_command() {
    QMutexLocker lock(&command_mutex());
    return command_storage();
}

void configure_tesseract() {
    const QString cmd = resolve_tesseract_cmd();
    if (!cmd.isEmpty())
        set_engine_command(cmd);
    const QString tessdata = resolve_tessdata_dir();
    if (!tessdata.isEmpty())
        qputenv("TESSDATA_PREFIX", QFile::encodeName(tessdata));
}

int recognition_time_limit_ms() {
    return g_recognition_limit_ms.load();
}

void set_recognition_time_limit_ms(int ms) {
    g_recognition_limit_ms.store(ms);
}

QString prepare_recognition() {
    configure_tesseract();
    const QString langs = languages();
    if (langs.isEmpty())
        throw std::runtime_error(NO_OCR_LANGUAGE_MESSAGE.toStdString());
    return langs;
}

QString run_tesseract(const QImage& image, const QString& format, const QString& languages,
                      const TimeBudget& budget) {
    if (!is_engine_format(format))
        throw ImageTypeError();
    if (budget.expired())
        throw OcrBudgetError(budget.seconds());
    const QImage prepared = prepared_image(image);

    // Private to this user (mode 0700) and removed when it goes out of scope, whatever happens below; a
    // termination signal removes it as well.
    std::optional<StagingFolder> work;
    try {
        work.emplace(QDir::tempPath() + u'/', QStringLiteral("velarion-ocr-"));
    } catch (const OsError& e) {
        throw std::runtime_error(QStringLiteral("Impossibile creare la cartella temporanea per l'OCR: %1")
                                     .arg(QString::fromUtf8(e.what()))
                                     .toStdString());
    }
    const QString image_path = work->path() + QStringLiteral("/page.png");
    const QString output_base = work->path() + QStringLiteral("/page");
    // PNG is lossless, so the engine sees exactly the pixels it was given whatever the source format.
    if (!prepared.save(image_path, "PNG"))
        throw std::runtime_error(
            QStringLiteral("Impossibile scrivere l'immagine per l'OCR in %1").arg(image_path).toStdString());

    const QString command = engine_command();
    QProcess engine;
    engine.setProgram(command);
    engine.setArguments({image_path, output_base, QStringLiteral("-l"), languages, QStringLiteral("txt")});
    engine.setStandardInputFile(QProcess::nullDevice());
    engine.setStandardOutputFile(QProcess::nullDevice());
    engine.setProcessChannelMode(QProcess::SeparateChannels);
    engine.setProcessEnvironment(ocr_engine_environment());
    const int limit = recognition_time_limit_ms();
    const std::int64_t left = budget.remaining_ms();
    const bool budget_decides = left >= 0 && left < limit;
    bool finished = false;
    {
        // Registered only while it runs: once reaped, its process id may be given to another process.
        const ScopedProcess registered_engine(engine);
        if (!engine.waitForStarted(-1)) {
            if (!program_exists(command))
                throw TesseractNotFoundError(command);
            throw std::runtime_error(
                QStringLiteral("%1: %2").arg(command, engine.errorString()).toStdString());
        }
        finished = engine.waitForFinished(budget_decides ? static_cast<int>(std::max<std::int64_t>(left, 1))
                                                         : limit);
        if (!finished) {
            engine.kill();
            engine.waitForFinished(-1);
        }
    }
    if (!finished) {
        if (budget_decides)
            throw OcrBudgetError(budget.seconds());
        throw TesseractTimeoutError((limit + 999) / 1000);
    }
    if (engine.exitStatus() != QProcess::NormalExit)
        throw TesseractError(-1, one_line(engine.readAllStandardError()));
    if (engine.exitCode() != 0)
        throw TesseractError(engine.exitCode(), one_line(engine.readAllStandardError()));
    return QString::fromUtf8(read_file_bytes(output_base + QStringLiteral(".txt")));
}

} // namespace ocr_reader_internal

bool is_tesseract_available() {
    return !resolve_tesseract_cmd().isEmpty() ||
           engine_answers_version_query(ocr_reader_internal::engine_command());
}

QString ocr_image(const QString& path) {
    ocr_reader_internal::configure_tesseract();
    require_readable_file(path);
    QImageReader reader(path);
    const QByteArray reader_format = reader.format();
    const QSize size = reader.size();
    const QImage image = reader.read();
    if (image.isNull()) {
        // The reader refuses an image whose pixels would take more memory than its limit (counted here at
        // four bytes a pixel, the depth most images are read in); that is no damaged file.
        const int limit_mb = QImageReader::allocationLimit();
        if (size.isValid() && limit_mb > 0 &&
            qint64(size.width()) * size.height() * 4 > qint64(limit_mb) * 1024 * 1024)
            throw ImageTooLargeError(path, size, limit_mb);
        throw ImageOpenError(path);
    }
    return recognize(image, format_name_of(reader_format));
}

QString ocr_pil_image(const QImage& img) {
    return recognize(img, QStringLiteral("PNG"));
}

} // namespace velarion
