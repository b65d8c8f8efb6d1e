#include "core/batch_processor.h"

#include "core/anonymizer.h"
#include "core/batch_report.h"
#include "core/detectors/alias_provider.h"
#include "core/document_outputs.h"
#include "core/document_readers/document_models.h"
#include "core/document_readers/reader_factory.h"
#include "core/document_readers/txt_reader.h"
#include "core/document_writers/docx_writer.h"
#include "core/document_writers/pdf_privacy.h"
#include "core/document_writers/pdf_writer.h"
#include "core/utils/atomic_file.h"
#include "core/utils/logging.h"
#include "core/utils/os_error.h"
#include "core/utils/workers.h"
#include "pytext/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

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

// Why an input that leads to no file cannot be read, in the report's words: a loop of symbolic links and a
// name whose bytes are not UTF-8 are no missing files.
QString missing_input_reason(const QString& path) {
    switch (path_problem(path)) {
    case PathProblem::LinkLoop:
        return QStringLiteral("Symbolic link loop");
    case PathProblem::NameNotUtf8:
        return QStringLiteral("File name is not valid UTF-8");
    case PathProblem::None:
        break;
    }
    return QStringLiteral("File not found");
}

QString message_of(const std::exception& e) {
    return QString::fromUtf8(e.what());
}

// An input's error lines, then what the PDF writer left out of it or left unexamined.
void log_notes(const QStringList& errors, const QStringList& warnings, const QString& file) {
    for (const QString& line : errors)
        logger().error(line);
    for (const QString& line : warnings)
        logger().warning(QStringLiteral("%1: %2").arg(file, line));
}

// The PDF writer works in a private folder beside the output, so that every file it makes on the way
// (attempts of its strategies included) is removed with that folder if a signal ends the run; the finished
// file is renamed over the output path, which replaces a link standing there instead of writing through it.
PreservedPdfWriteResult write_pdf_output(const QString& input_path, const AnonymizedDocument& doc,
                                         const QString& output_path, const MappingRows& mappings,
                                         const TextAnonymizer& outside) {
    const StagingFolder staging(output_path);
    const QString staged = staging.path() + u'/' + QFileInfo(output_path).fileName();
    PreservedPdfWriteResult result;
    try {
        result = write_anonymized_pdf(input_path, doc, staged, mappings, QStringLiteral("auto"), outside);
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
    return result;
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

BatchProcessor::BatchProcessor(QStringList files, const QString& out_dir, BatchOptions options)
    : files_(std::move(files)), out_dir_(out_dir), format_(std::move(options.format)), style_(options.style),
      session_per_file_(options.session_per_file), verbose_(options.verbose) {
    if (options.report_path && !options.report_path->isEmpty())
        report_path_ = std::move(options.report_path);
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
        process_all(workers());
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

struct BatchProcessor::Detected {
    std::optional<BatchFileResult> result; // settled before the session: missing, unsupported, unreadable
    QStringList errors;                    // error lines of the log, in the order they arose
    LoadedDocument loaded;
    std::vector<DetectedEntity> findings;
    // A PDF's texts outside its page text (comments, links, attachments, form values) with their findings.
    QStringList outside_texts;
    QHash<QString, std::vector<DetectedEntity>> outside_findings;
};

struct BatchProcessor::Pending {
    BatchFileResult result;
    QStringList errors;
    QStringList warnings; // what the PDF writer left out or unexamined
    bool write = false;
    QString kind; // "pdf", "docx", anything else for text
    QString input_path;
    QString output_path;
    AnonymizedDocument doc;
    MappingRows mappings;   // the session's rows when this input was applied (PDF output only)
    TextAnonymizer outside; // the PDF's texts outside its page text, answered when this input was applied
};

BatchProcessor::Detected BatchProcessor::detect_file(const QString& input_path) const {
    const QString file = platform_path_form(input_path);
    BatchFileResult failed{file, BatchFileStatus::FAILED, {}, 0, {}, {}};
    Detected d;
    try {
        if (!QFileInfo::exists(input_path)) {
            failed.error = missing_input_reason(input_path);
            d.result = failed;
            return d;
        }
        try {
            d.loaded = load_document(input_path);
        } catch (const UnsupportedFormatError&) {
            d.result = BatchFileResult{
                file, BatchFileStatus::SKIPPED,
                {},   0,
                {},   QStringLiteral("Unsupported format: ") + suffix_of(file_name_of(input_path))};
            return d;
        } catch (const std::exception& e) {
            d.errors << QStringLiteral("Failed to read %1: %2").arg(file, message_of(e));
            failed.error = QStringLiteral("Read failed: ") + message_of(e);
            d.result = failed;
            return d;
        }
        const PresidioDetector detector = PresidioDetector::instance();
        // An empty text is never searched: the anonymizer returns it as it is.
        if (!d.loaded.plain_text.isEmpty())
            d.findings = detector.detect(d.loaded.plain_text, QStringLiteral("it"));
        if (get_output_format(input_path).toLower() == QStringLiteral("pdf")) {
            d.outside_texts = pdf_privacy::outside_texts(input_path);
            for (const QString& text : d.outside_texts)
                d.outside_findings.insert(text, detector.detect(text, QStringLiteral("it")));
        }
    } catch (const std::exception& e) {
        d.errors << QStringLiteral("Unexpected error processing %1: %2").arg(file, message_of(e));
        failed.error = message_of(e);
        d.result = failed;
        d.loaded = LoadedDocument();
        d.findings.clear();
        d.outside_texts.clear();
        d.outside_findings.clear();
    }
    return d;
}

BatchProcessor::Pending BatchProcessor::apply_findings(const QString& input_path, Detected detected) {
    Pending p;
    p.errors = std::move(detected.errors);
    if (detected.result) {
        p.result = std::move(*detected.result);
        return p;
    }
    const QString file = platform_path_form(input_path);
    try {
        std::unique_ptr<Session> own_session;
        Session* session = global_session_.get();
        if (session_per_file_ || !session) {
            own_session = std::make_unique<Session>();
            session = own_session.get();
        }
        AliasProvider provider(style_);
        std::vector<DetectedEntity> findings = std::move(detected.findings);
        bool plain_done = false;
        Anonymizer anonymizer(
            *session, provider, Anonymizer::DetectFunction([&](const QString& text, const QString&) {
                return plain_done ? detected.outside_findings.value(text) : std::move(findings);
            }));
        AnonymizeOptions options;
        options.language = QStringLiteral("it");
        const QString anonymized_text = anonymizer.anonymize(detected.loaded.plain_text, options);
        plain_done = true;

        const QString format = get_output_format(input_path);
        p.output_path = generate_output_path(input_path, format);
        p.kind = format.toLower();
        p.input_path = input_path;
        p.doc.plain_text = anonymized_text;
        p.doc.markdown_text = QString();
        p.doc.rich_text_html = QString();
        p.doc.preserved_output_path = std::nullopt;
        p.doc.available_outputs = detected.loaded.available_output_modes();
        if (p.kind == QStringLiteral("pdf")) {
            // The PDF's other texts take their aliases here, in the inputs' order like the page text's.
            p.outside = pdf_privacy::snapshot_text_anonymizer(detected.outside_texts,
                                                              text_anonymizer_for(anonymizer, options));
            p.mappings = session->iter_mappings();
        }
        const qint64 count = session->mapping_count();
        p.write = true;
        p.result = {file, BatchFileStatus::OK, p.output_path, count, {}, {}};
    } catch (const std::exception& e) {
        p.errors << QStringLiteral("Unexpected error processing %1: %2").arg(file, message_of(e));
        p.result = {file, BatchFileStatus::FAILED, {}, 0, message_of(e), {}};
        p.write = false;
    }
    return p;
}

void BatchProcessor::write_output(Pending& p) {
    if (!p.write)
        return;
    p.write = false;
    try {
        if (p.kind == QStringLiteral("pdf")) {
            const PreservedPdfWriteResult written =
                write_pdf_output(p.input_path, p.doc, p.output_path, p.mappings, p.outside);
            p.result.pdf_strategy = written.strategy;
            p.result.warnings = written.warnings;
            p.warnings = written.warnings;
        } else if (p.kind == QStringLiteral("docx"))
            write_anonymized_docx(p.doc, p.output_path);
        else
            write_text_crlf(p.output_path, p.doc.plain_text);
    } catch (const std::exception& e) {
        p.errors << QStringLiteral("Failed to write %1: %2").arg(p.output_path, message_of(e));
        p.result = {p.result.file,
                    BatchFileStatus::FAILED,
                    {},
                    0,
                    QStringLiteral("Write failed: ") + message_of(e),
                    {}};
    }
    p.doc = AnonymizedDocument();
    p.mappings.clear();
    p.outside = TextAnonymizer();
}

void BatchProcessor::finish(Pending& p) {
    log_notes(p.errors, p.warnings, p.result.file);
    results_.push_back(std::move(p.result));
    log_result(results_.back());
}

BatchFileResult BatchProcessor::process_file(const QString& input_path) {
    Pending p = apply_findings(input_path, detect_file(input_path));
    write_output(p);
    log_notes(p.errors, p.warnings, p.result.file);
    return p.result;
}

void BatchProcessor::process_all(int workers) {
    const int n = static_cast<int>(files_.size());
    if (workers <= 1 || n <= 1) {
        // One input after another on this thread; a single input still spreads its own work.
        for (const QString& file : files_) {
            Pending p = apply_findings(file, detect_file(file));
            write_output(p);
            finish(p);
        }
        return;
    }
    // Workers read and search inputs ahead of this thread, which applies them to the session strictly in
    // the inputs' order and hands each output back to the workers for writing; results are logged in the
    // same order. At most `window` inputs are held between reading and writing.
    const int threads = std::min(workers, n);
    const int window = 2 * threads;
    const int per_input = std::max(1, workers / threads);
    std::vector<std::optional<Detected>> detected(static_cast<std::size_t>(n));
    std::vector<std::unique_ptr<Pending>> pending(static_cast<std::size_t>(n));
    std::vector<char> written(static_cast<std::size_t>(n), 0);
    std::deque<int> to_write;
    int next_detect = 0;
    int applied = 0;
    bool stop = false;
    std::mutex mutex;
    std::condition_variable work_ready;
    std::condition_variable result_ready;

    auto worker = [&] {
        // Each input's own work (the pipeline's threads, OCR engines, page rendering) gets its share: they
        // all take their count from workers().
        const WorkerLimit worker_limit(per_input);
        std::unique_lock lock(mutex);
        for (;;) {
            work_ready.wait(lock, [&] {
                return stop || !to_write.empty() || (next_detect < n && next_detect < applied + window);
            });
            if (!to_write.empty()) {
                const int i = to_write.front();
                to_write.pop_front();
                lock.unlock();
                write_output(*pending[static_cast<std::size_t>(i)]);
                lock.lock();
                written[static_cast<std::size_t>(i)] = 1;
                result_ready.notify_all();
            } else if (next_detect < n && next_detect < applied + window) {
                const int i = next_detect++;
                lock.unlock();
                Detected d;
                try {
                    d = detect_file(files_[i]);
                } catch (...) {
                    d = Detected();
                    d.result = BatchFileResult{platform_path_form(files_[i]),
                                               BatchFileStatus::FAILED,
                                               {},
                                               0,
                                               QStringLiteral("Unknown error"),
                                               {}};
                }
                lock.lock();
                detected[static_cast<std::size_t>(i)] = std::move(d);
                result_ready.notify_all();
            } else if (stop) {
                return;
            }
        }
    };
    std::vector<std::thread> pool;
    struct Join {
        std::vector<std::thread>& pool;
        std::mutex& mutex;
        bool& stop;
        std::condition_variable& work_ready;
        ~Join() {
            {
                const std::lock_guard lock(mutex);
                stop = true;
            }
            work_ready.notify_all();
            for (std::thread& t : pool)
                t.join();
        }
    } join{pool, mutex, stop, work_ready};
    pool.reserve(static_cast<std::size_t>(threads));
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(worker);

    int logged = 0;
    auto log_written = [&](bool wait_for_all) {
        for (; logged < n; ++logged) {
            std::unique_lock lock(mutex);
            const auto k = static_cast<std::size_t>(logged);
            if (!pending[k] || (!written[k] && !wait_for_all))
                return;
            result_ready.wait(lock, [&] { return written[k] != 0; });
            lock.unlock();
            finish(*pending[k]);
            pending[k].reset();
        }
    };
    for (int i = 0; i < n; ++i) {
        const auto k = static_cast<std::size_t>(i);
        Detected d;
        {
            std::unique_lock lock(mutex);
            result_ready.wait(lock, [&] { return detected[k].has_value(); });
            d = std::move(*detected[k]);
            detected[k].reset();
        }
        auto p = std::make_unique<Pending>(apply_findings(files_[i], std::move(d)));
        {
            const std::lock_guard lock(mutex);
            pending[k] = std::move(p);
            to_write.push_back(i);
            ++applied;
        }
        work_ready.notify_all();
        log_written(false);
    }
    log_written(true);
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
    switch (r.status) {
    case BatchFileStatus::OK:
        logger().info(
            QStringLiteral("\u2713 %1 \u2192 %2 (%3 entities)").arg(r.file, r.output).arg(r.entities_count));
        break;
    case BatchFileStatus::FAILED:
        logger().error(QStringLiteral("\u2717 %1: %2")
                           .arg(r.file, r.error.isEmpty() ? QStringLiteral("Unknown error") : r.error));
        break;
    case BatchFileStatus::SKIPPED:
        logger().warning(QStringLiteral("\u2298 %1: %2").arg(r.file, r.reason));
        break;
    }
}

void BatchProcessor::generate_report() const {
    BatchReport report;
    for (const BatchFileResult& r : results_) {
        switch (r.status) {
        case BatchFileStatus::OK:
            report.add_ok(r.file, r.output, r.entities_count, r.pdf_strategy, r.warnings);
            break;
        case BatchFileStatus::FAILED:
            report.add_failed(r.file, r.error.isEmpty() ? QStringLiteral("Unknown error") : r.error);
            break;
        case BatchFileStatus::SKIPPED:
            report.add_skipped(r.file, r.reason);
            break;
        }
    }
    write_text_crlf(*report_path_, report.to_json());
    logger().info(QStringLiteral("Report saved to ") + *report_path_);
}

int BatchProcessor::compute_exit_code() const {
    for (const BatchFileResult& r : results_)
        if (r.status == BatchFileStatus::FAILED)
            return 1;
    return 0;
}

} // namespace velarion
