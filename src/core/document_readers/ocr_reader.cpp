#include "core/document_readers/ocr_reader.h"

#include "core/document_readers/txt_reader.h"
#include "core/language_manager.h"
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
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <optional>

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

// A started engine process registered for termination cleanup until it has ended.
class ScopedProcess {
public:
    explicit ScopedProcess(const QProcess& process)
        : token_(process.processId() > 0
                     ? termination_cleanup::register_process(static_cast<pid_t>(process.processId()))
                     : 0) {}
    ~ScopedProcess() {
        if (token_ != 0)
            termination_cleanup::unregister_process(token_);
    }
    ScopedProcess(const ScopedProcess&) = delete;
    ScopedProcess& operator=(const ScopedProcess&) = delete;

private:
    int token_;
};

} // namespace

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
                      const TimeBudget& budget, int engine_threads) {
    if (!is_engine_format(format))
        throw ImageTypeError();
    if (budget.expired())
        throw OcrBudgetError(budget.seconds());
    const QImage prepared = prepared_image(image);

    // Private to this user (mode 0700) and removed when it goes out of scope, whatever happens below; a
    // termination signal removes it as well.
    QTemporaryDir work(QDir(QDir::tempPath()).filePath(QStringLiteral("velarion-ocr-XXXXXX")));
    if (!work.isValid())
        throw std::runtime_error(QStringLiteral("Impossibile creare la cartella temporanea per l'OCR: %1")
                                     .arg(work.errorString())
                                     .toStdString());
    const termination_cleanup::ScopedPath registered_folder(work.path());
    const QString image_path = work.filePath(QStringLiteral("page.png"));
    const QString output_base = work.filePath(QStringLiteral("page"));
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
    if (engine_threads > 0 && !qEnvironmentVariableIsSet("OMP_THREAD_LIMIT")) {
        // Several engines share the cores: each engine's own worker threads would only compete.
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("OMP_THREAD_LIMIT"), QString::number(engine_threads));
        engine.setProcessEnvironment(environment);
    }
    engine.start();
    if (!engine.waitForStarted(-1)) {
        if (!program_exists(command))
            throw TesseractNotFoundError(command);
        throw std::runtime_error(QStringLiteral("%1: %2").arg(command, engine.errorString()).toStdString());
    }
    const int limit = recognition_time_limit_ms();
    const std::int64_t left = budget.remaining_ms();
    const bool budget_decides = left >= 0 && left < limit;
    bool finished = false;
    {
        // Registered only while it runs: once reaped, its process id may be given to another process.
        const ScopedProcess registered_engine(engine);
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
    const QImage image = reader.read();
    if (image.isNull())
        throw ImageOpenError(path);
    return recognize(image, format_name_of(reader_format));
}

QString ocr_pil_image(const QImage& img) {
    return recognize(img, QStringLiteral("PNG"));
}

} // namespace velarion
