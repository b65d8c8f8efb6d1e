#pragma once
// One batch run: read every input, anonymize its plain text through a mapping session, write one output per
// input into the output folder, log one line per file, write the JSON report when asked, and give the exit
// code (0 all OK or skipped, 1 a file failed, 2 a configuration error).

#include "core/batch_report.h"
#include "core/detectors/alias_provider.h"
#include "core/session.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace velarion {

struct BatchFileResult {
    QString file;
    BatchFileStatus status = BatchFileStatus::FAILED;
    QString output;            // OK
    qint64 entities_count = 0; // OK
    QString error;             // FAILED
    QString reason;            // SKIPPED
    QString pdf_strategy = {}; // OK with a PDF output: the strategy that wrote it
    QStringList warnings = {}; // OK with a PDF output: what the user should know about it

    bool operator==(const BatchFileResult&) const = default;
};

// How a batch run works; the defaults are those of a command line without options.
struct BatchOptions {
    QString format = QStringLiteral("auto"); // "auto", or the suffix every output gets ("pdf", "txt")
    AliasStyle style = AliasStyle::PLAUSIBLE;
    bool session_per_file = false;
    bool verbose = false;
    std::optional<QString> report_path; // none, or empty: no report

    bool operator==(const BatchOptions&) const = default;
};

class BatchProcessor {
public:
    BatchProcessor(QStringList files, const QString& out_dir, BatchOptions options = {});

    int run();
    BatchFileResult process_file(const QString& input_path);

    const std::vector<BatchFileResult>& results() const { return results_; }

    // "pdf", "docx" or "txt" for "auto" by the input's suffix; the given format otherwise.
    QString get_output_format(const QString& input_path) const;
    // <out_dir>/<stem>_anonymized.<format_ext>; a name already given to an earlier output of this run, or
    // leading to an input of this run or to the report (links resolved), gets " (2)", " (3)" … before its
    // suffix.
    QString generate_output_path(const QString& input_path, const QString& format_ext);

private:
    struct Detected;
    struct Pending;
    // Reads one input and finds what it holds; touches nothing of the run, so that several inputs may be
    // read and searched at once.
    Detected detect_file(const QString& input_path) const;
    // Replaces the findings through the mapping session and settles the output path: one input after
    // another, in the inputs' order, so that aliases and output names never depend on the workers.
    Pending apply_findings(const QString& input_path, Detected detected);
    // Writes the output of an applied input; several outputs may be written at once.
    static void write_output(Pending& pending);
    void finish(Pending& pending);
    // Every input through detect_file, apply_findings and write_output, spread over `workers` threads.
    void process_all(int workers);

    // Whether the path leads to one of this run's inputs (after links; hard links included).
    bool names_an_input(const QString& path) const;
    // Refuses a report path that leads to an input or to a name an output of this run can take.
    void check_report_path();
    void log_result(const BatchFileResult& result) const;
    void generate_report() const;
    int compute_exit_code() const;

    QStringList files_;
    QString out_dir_;
    QString format_;
    AliasStyle style_;
    bool session_per_file_;
    bool verbose_;
    std::optional<QString> report_path_;
    std::vector<BatchFileResult> results_;
    std::unique_ptr<Session> global_session_;
    QSet<QString> claimed_outputs_; // resolved paths of this run's outputs
    QSet<QString> input_paths_;     // resolved paths of this run's inputs
    QSet<QString> input_inodes_;    // device and inode of this run's existing inputs
    QString report_identity_;       // resolved report path, when a report is asked for
};

// A path in its normalised form: repeated separators, "." components and a trailing separator dropped, ".."
// kept, relative stays relative.
QString platform_path_form(const QString& path);

} // namespace velarion
