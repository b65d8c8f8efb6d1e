#include "core/batch_processor.h"

#include "core/anonymizer.h"
#include "core/batch_report.h"
#include "core/detectors/alias_provider.h"
#include "core/document_readers/document_models.h"
#include "core/document_readers/reader_factory.h"
#include "core/document_writers/docx_writer.h"
#include "core/document_writers/pdf_writer.h"
#include "core/utils/atomic_file.h"
#include "core/utils/logging.h"
#include "core/utils/os_error.h"
#include "pytext/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <stdexcept>

#include <sys/stat.h>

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
    return pytext::file_suffix(name);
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

// The file a path leads to, with every symbolic link resolved, so that two spellings of one file compare
// equal: the part of the path that exists is made canonical and the rest, not yet made, is appended.
QString resolved_path(const QString& path) {
    QString head = QFileInfo(path.isEmpty() ? QStringLiteral(".") : path).absoluteFilePath();
    QStringList tail;
    QString canonical = QFileInfo(head).canonicalFilePath();
    while (canonical.isEmpty() && head != QStringLiteral("/")) {
        const qsizetype slash = head.lastIndexOf(u'/');
        tail.prepend(head.mid(slash + 1));
        head = slash > 0 ? head.left(slash) : QStringLiteral("/");
        canonical = QFileInfo(head).canonicalFilePath();
    }
    QStringList parts = canonical.split(u'/', Qt::SkipEmptyParts);
    for (const QString& part : tail) {
        if (part == QStringLiteral("..")) {
            if (!parts.isEmpty())
                parts.removeLast();
        } else if (!part.isEmpty() && part != QStringLiteral(".")) {
            parts << part;
        }
    }
    return QStringLiteral("/") + parts.join(u'/');
}

// Device and inode of an existing file (after links), so that hard links to one file compare equal too.
std::optional<QString> inode_of(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return QStringLiteral("%1:%2").arg(st.st_dev).arg(st.st_ino);
}

QString message_of(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// The PDF writer works in a private folder beside the output, so that every file it makes on the way
// (attempts of its strategies included) is removed with that folder if a signal ends the run; the finished
// file is renamed over the output path, which replaces a link standing there instead of writing through it.
void write_pdf_output(const QString& input_path, const AnonymizedDocument& doc, const QString& output_path,
                      const MappingRows& mappings) {
    const StagingFolder staging(output_path);
    const QString staged = staging.path() + u'/' + QFileInfo(output_path).fileName();
    try {
        write_anonymized_pdf(input_path, doc, staged, mappings);
    } catch (const std::exception& e) {
        // The messages name the file the user asked for, not the private one.
        QString message = QString::fromUtf8(e.what());
        message.replace(staged, output_path);
        throw std::runtime_error(message.toStdString());
    }
    struct stat st {};
    if (::lstat(QFile::encodeName(output_path).constData(), &st) == 0 && S_ISREG(st.st_mode))
        ::chmod(QFile::encodeName(staged).constData(), st.st_mode & 07777);
    if (::rename(QFile::encodeName(staged).constData(), QFile::encodeName(output_path).constData()) != 0)
        throw OsError(errno, output_path);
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

bool BatchProcessor::names_an_input(const QString& path) const {
    if (input_paths_.contains(resolved_path(path)))
        return true;
    const std::optional<QString> inode = inode_of(path);
    return inode && input_inodes_.contains(*inode);
}

int BatchProcessor::run() {
    try {
        input_paths_.clear();
        input_inodes_.clear();
        for (const QString& file : files_) {
            input_paths_.insert(resolved_path(file));
            if (const std::optional<QString> inode = inode_of(file))
                input_inodes_.insert(*inode);
        }
        if (report_path_)
            check_report_path();
        const QFileInfo out(out_dir_);
        if (out.exists() && !out.isDir())
            throw std::runtime_error(
                QStringLiteral("[Errno 17] File exists: '%1'").arg(out_dir_).toStdString());
        if (!QDir().mkpath(out_dir_))
            throw std::runtime_error(
                QStringLiteral("cannot create the output folder '%1'").arg(out_dir_).toStdString());
        if (!session_per_file_)
            global_session_ = std::make_unique<Session>();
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

void BatchProcessor::check_report_path() {
    if (names_an_input(*report_path_))
        throw std::runtime_error(
            QStringLiteral("the report path '%1' names an input file").arg(*report_path_).toStdString());
    // Every name an output of this run could take, as if every file were written.
    const QSet<QString> claimed = claimed_outputs_;
    const QString report = resolved_path(*report_path_);
    bool collides = false;
    for (const QString& file : files_)
        collides = collides || resolved_path(generate_output_path(file, get_output_format(file))) == report;
    claimed_outputs_ = claimed;
    if (collides)
        throw std::runtime_error(
            QStringLiteral("the report path '%1' names an output file").arg(*report_path_).toStdString());
    report_identity_ = report;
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
                    write_pdf_output(input_path, doc, output_path, session->iter_mappings());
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
    // Two inputs of one stem, or an output that would land on an input or on the report, get numbered
    // names instead of overwriting each other. Paths are compared by the file they lead to, so a link to
    // the input folder or to an input file is no way around the rule.
    auto taken = [&](const QString& path) {
        const QString resolved = resolved_path(path);
        return claimed_outputs_.contains(resolved) || resolved == report_identity_ || names_an_input(path);
    };
    for (int n = 2; taken(candidate); ++n)
        candidate = join(out_dir_, stem + QStringLiteral("_anonymized (%1).").arg(n) + format_ext);
    claimed_outputs_.insert(resolved_path(candidate));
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
