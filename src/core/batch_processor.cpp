#include "core/batch_processor.h"

#include "core/anonymizer.h"
#include "core/batch_report.h"
#include "core/detectors/alias_provider.h"
#include "core/document_readers/document_models.h"
#include "core/document_readers/reader_factory.h"
#include "core/document_writers/docx_writer.h"
#include "core/document_writers/pdf_writer.h"
#include "core/utils/logging.h"

#include <QDir>
#include <QFileInfo>

#include <stdexcept>

namespace velarion {

namespace {

logging::Logger& logger() {
    return logging::get_logger(QStringLiteral("core.batch_processor"));
}

QString file_name_of(const QString& path) {
    const QString p = platform_path_form(path);
    const qsizetype slash = p.lastIndexOf(u'/');
    return slash >= 0 ? p.mid(slash + 1) : p;
}

// The last suffix of a file name, with its dot: "" for ".bashrc", "name." or a name without a dot.
QString suffix_of(const QString& name) {
    const qsizetype dot = name.lastIndexOf(u'.');
    return (dot > 0 && dot < name.size() - 1) ? name.mid(dot) : QString();
}

QString stem_of(const QString& name) {
    const QString suffix = suffix_of(name);
    return name.left(name.size() - suffix.size());
}

QString join(const QString& dir, const QString& name) {
    const QString base = platform_path_form(dir);
    return base.isEmpty() || base == QStringLiteral(".") ? name
           : base.endsWith(u'/')                         ? base + name
                                                         : base + u'/' + name;
}

QString absolute(const QString& path) {
    return QDir::cleanPath(QFileInfo(path).absoluteFilePath());
}

QString message_of(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

} // namespace

QString platform_path_form(const QString& path) {
    if (path.isEmpty())
        return QStringLiteral(".");
    const bool absolute_path = path.startsWith(u'/');
    // Two leading slashes keep their own meaning in POSIX; any other number collapses to one.
    const bool double_root = path.startsWith(QStringLiteral("//")) && !path.startsWith(QStringLiteral("///"));
    QStringList parts;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts))
        if (part != QStringLiteral("."))
            parts << part;
    const QString joined = parts.join(u'/');
    if (!absolute_path)
        return joined.isEmpty() ? QStringLiteral(".") : joined;
    return (double_root ? QStringLiteral("//") : QStringLiteral("/")) + joined;
}

BatchProcessor::BatchProcessor(QStringList files, const QString& out_dir, QString format,
                               std::optional<QString> style, bool session_per_file, bool verbose,
                               std::optional<QString> report_path)
    : files_(std::move(files)), out_dir_(out_dir), format_(std::move(format)), style_(std::move(style)),
      session_per_file_(session_per_file), verbose_(verbose) {
    if (report_path && !report_path->isEmpty())
        report_path_ = *report_path;
    // Verbose diagnostics only take effect when nothing has configured the log yet.
    if (verbose_ && !logging::root_configured())
        logging::configure_root(logging::Level::Debug);
}

int BatchProcessor::run() {
    try {
        const QFileInfo out(out_dir_);
        if (out.exists() && !out.isDir())
            throw std::runtime_error(
                QStringLiteral("[Errno 17] File exists: '%1'").arg(out_dir_).toStdString());
        if (!QDir().mkpath(out_dir_))
            throw std::runtime_error(
                QStringLiteral("cannot create the output folder '%1'").arg(out_dir_).toStdString());
        if (!session_per_file_)
            global_session_ = std::make_unique<Session>();
        input_paths_.clear();
        for (const QString& file : files_)
            input_paths_.insert(absolute(file));
        for (const QString& file : files_) {
            results_.push_back(process_file(file));
            log_result(results_.back());
        }
        if (report_path_)
            generate_report();
        return compute_exit_code();
    } catch (const std::exception& e) {
        logger().error(QStringLiteral("Configuration error: ") + message_of(e));
        return 2;
    }
}

BatchFileResult BatchProcessor::process_file(const QString& input_path) {
    const QString file = platform_path_form(input_path);
    BatchFileResult failed{file, QStringLiteral("FAILED"), {}, 0, {}, {}};
    try {
        if (!QFileInfo::exists(input_path)) {
            failed.error = QStringLiteral("File not found");
            return failed;
        }
        LoadedDocument loaded;
        try {
            loaded = load_document(input_path);
        } catch (const std::invalid_argument&) {
            return {file, QStringLiteral("SKIPPED"),
                    {},   0,
                    {},   QStringLiteral("Unsupported format: ") + suffix_of(file_name_of(input_path))};
        } catch (const std::exception& e) {
            logger().error(QStringLiteral("Failed to read %1: %2").arg(file, message_of(e)));
            failed.error = QStringLiteral("Read failed: ") + message_of(e);
            return failed;
        }

        std::unique_ptr<Session> own_session;
        Session* session = global_session_.get();
        if (session_per_file_ || !session) {
            own_session = std::make_unique<Session>();
            session = own_session.get();
        }
        const AliasStyle style =
            style_ == QStringLiteral("placeholder") ? AliasStyle::PLACEHOLDER : AliasStyle::PLAUSIBLE;
        AliasProvider provider(style);
        Anonymizer anonymizer(*session, provider);
        AnonymizeOptions options;
        options.language = QStringLiteral("it");
        const QString anonymized_text = anonymizer.anonymize(loaded.plain_text, options);
        const qint64 count = session->mapping_count();

        const QString format = get_output_format(input_path);
        const QString output_path = generate_output_path(input_path, format);
        try {
            const QString kind = format.toLower();
            if (kind == QStringLiteral("pdf") || kind == QStringLiteral("docx")) {
                AnonymizedDocument doc;
                doc.plain_text = anonymized_text;
                doc.markdown_text = QString();
                doc.rich_text_html = QString();
                doc.preserved_output_path = std::nullopt;
                doc.available_outputs = loaded.available_output_modes();
                if (kind == QStringLiteral("pdf"))
                    write_anonymized_pdf(input_path, doc, output_path, session->iter_mappings());
                else
                    write_anonymized_docx(doc, output_path);
            } else {
                write_text_crlf(output_path, anonymized_text);
            }
        } catch (const std::exception& e) {
            logger().error(QStringLiteral("Failed to write %1: %2").arg(output_path, message_of(e)));
            failed.error = QStringLiteral("Write failed: ") + message_of(e);
            return failed;
        }
        return {file, QStringLiteral("OK"), output_path, count, {}, {}};
    } catch (const std::exception& e) {
        logger().error(QStringLiteral("Unexpected error processing %1: %2").arg(file, message_of(e)));
        failed.error = message_of(e);
        return failed;
    }
}

QString BatchProcessor::get_output_format(const QString& input_path) const {
    if (format_ != QStringLiteral("auto"))
        return format_;
    QString suffix = suffix_of(file_name_of(input_path)).toLower();
    while (suffix.startsWith(u'.'))
        suffix.remove(0, 1);
    if (suffix == QStringLiteral("pdf") || suffix == QStringLiteral("docx"))
        return suffix;
    return QStringLiteral("txt");
}

QString BatchProcessor::generate_output_path(const QString& input_path, const QString& format_ext) {
    const QString stem = stem_of(file_name_of(input_path));
    QString candidate = join(out_dir_, stem + QStringLiteral("_anonymized.") + format_ext);
    // Two inputs of one stem, or an output that would land on an input, get numbered names instead of
    // overwriting each other.
    QString taken = absolute(candidate);
    for (int n = 2; claimed_outputs_.contains(taken) || input_paths_.contains(taken); ++n) {
        candidate = join(out_dir_, stem + QStringLiteral("_anonymized (%1).").arg(n) + format_ext);
        taken = absolute(candidate);
    }
    claimed_outputs_.insert(taken);
    return candidate;
}

void BatchProcessor::log_result(const BatchFileResult& r) const {
    if (r.status == QStringLiteral("OK"))
        logger().info(
            QStringLiteral("\u2713 %1 \u2192 %2 (%3 entities)").arg(r.file, r.output).arg(r.entities_count));
    else if (r.status == QStringLiteral("FAILED"))
        logger().error(QStringLiteral("\u2717 %1: %2")
                           .arg(r.file, r.error.isEmpty() ? QStringLiteral("Unknown error") : r.error));
    else if (r.status == QStringLiteral("SKIPPED"))
        logger().warning(QStringLiteral("\u2298 %1: %2").arg(r.file, r.reason));
}

void BatchProcessor::generate_report() const {
    BatchReport report;
    for (const BatchFileResult& r : results_) {
        if (r.status == QStringLiteral("OK"))
            report.add_ok(r.file, r.output, r.entities_count);
        else if (r.status == QStringLiteral("FAILED"))
            report.add_failed(r.file, r.error.isEmpty() ? QStringLiteral("Unknown error") : r.error);
        else if (r.status == QStringLiteral("SKIPPED"))
            report.add_skipped(r.file, r.reason);
    }
    write_text_crlf(*report_path_, report.to_json());
    logger().info(QStringLiteral("Report saved to ") + *report_path_);
}

int BatchProcessor::compute_exit_code() const {
    for (const BatchFileResult& r : results_)
        if (r.status == QStringLiteral("FAILED"))
            return 1;
    return 0;
}

} // namespace velarion
