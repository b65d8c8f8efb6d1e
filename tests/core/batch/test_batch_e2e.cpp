// The whole batch road through the real executable: a fixture pipeline installed as the Italian model, a
// folder of TXT, Markdown, DOCX and PDF inputs, and the outputs, report and diagnostic lines checked.

#include "batch_e2e_support.h"
#include "core/detectors/presidio_detector.h"
#include "core/document_readers/document_models.h"
#include "core/document_readers/reader_factory.h"
#include "core/document_writers/docx_writer.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>
#include <QPdfWriter>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::batch_test;

namespace {

// Holds names, an IBAN, a fiscal code, places, an e-mail address and a phone number, so that one
// text exercises several kinds of entity in each format.
const QString kLetter =
    QStringLiteral("Gentile Mario Rossi,\n"
                   "la informiamo che il bonifico sul conto IT60X0542811101000000123456 è stato ricevuto.\n"
                   "Il codice fiscale RSSMRA85T10A562S risulta registrato a Roma.\n"
                   "Per informazioni scriva a mario.rossi@example.com oppure chiami il 347 123 4567.\n"
                   "Cordiali saluti, Giulia Bianchi, Milano\n");

void write_pdf(const QString& path, const QString& text) {
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one point, so the positions and the font size below
    // are in points.
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(11);
    painter.setFont(font);
    // y grows before each line is drawn: the baselines lie at 78, 96, 114 and so on, all on the
    // first page for this short letter. The painter is declared after the writer and so destroyed
    // first, which ends the painting before the writer closes the file.
    int y = 60;
    for (const QString& line : text.split(u'\n'))
        painter.drawText(40, y += 18, line);
}

// Runs the detector inside the test process, so the words that must vanish are those detection
// finds and not a fixed list that could drift from the model.
QStringList originals_found_in(const QString& text) {
    QStringList originals;
    for (const DetectedEntity& e : PresidioDetector::instance().detect(text, QStringLiteral("it")))
        originals << e.text;
    return originals;
}

} // namespace

class BatchEndToEnd : public velarion::batch_test::BatchFolders {};

TEST_F(BatchEndToEnd, AnonymizesEveryFormatAndReports) {
    write_text(in_ + "/lettera.txt", kLetter);
    write_text(in_ + "/nota.md", "# Nota\n\n" + kLetter);
    // The application's own writer makes the DOCX input; filling in the plain text is enough for
    // it here.
    AnonymizedDocument docx_source;
    docx_source.plain_text = kLetter;
    write_anonymized_docx(docx_source, in_ + "/contratto.docx");
    write_pdf(in_ + "/fattura.pdf", kLetter);
    const QStringList inputs{in_ + "/lettera.txt", in_ + "/nota.md", in_ + "/contratto.docx",
                             in_ + "/fattura.pdf"};
    const QString report = dir_.path() + "/report.json";

    const ProcessRun run =
        run_velarion(QStringList{"--batch"} + inputs + QStringList{"--out", out_, "--report", report});
    ASSERT_EQ(run.exit_code, 0) << run.err.toStdString();

    // Same order as the inputs, because the loops below pair them by index. With the default
    // format, Markdown comes out as .txt while DOCX and PDF keep their type.
    const QStringList outputs{out_ + "/lettera_anonymized.txt", out_ + "/nota_anonymized.txt",
                              out_ + "/contratto_anonymized.docx", out_ + "/fattura_anonymized.pdf"};
    const QStringList originals = originals_found_in(kLetter);
    // With an empty list the search for leftover originals would pass without checking anything,
    // so an inactive detector has to stop the test here.
    ASSERT_FALSE(originals.isEmpty());
    EXPECT_TRUE(originals.contains("RSSMRA85T10A562S")) << originals.join(" | ").toStdString();
    EXPECT_TRUE(originals.contains("IT60X0542811101000000123456"));
    EXPECT_TRUE(originals.contains("mario.rossi@example.com"));
    // Originals are detected again in each input as the reader returns it, since text extracted
    // from a PDF or DOCX can differ from the letter in spacing and line breaks, and so in what is
    // detected.
    for (int i = 0; i < inputs.size(); ++i) {
        ASSERT_TRUE(QFileInfo::exists(outputs[i])) << outputs[i].toStdString();
        const QString text = load_document(outputs[i]).plain_text;
        // An empty output would contain no original either and so pass the search below.
        EXPECT_FALSE(text.trimmed().isEmpty()) << outputs[i].toStdString();
        // As a word: a plausible alias may contain an original's letters ("Romano" holds "Roma").
        for (const QString& original : originals_found_in(load_document(inputs[i]).plain_text))
            EXPECT_FALSE(text.contains(QRegularExpression(
                QStringLiteral("(?<!\\w)") + QRegularExpression::escape(original) + QStringLiteral("(?!\\w)"),
                QRegularExpression::UseUnicodePropertiesOption)))
                << original.toStdString() << " in " << outputs[i].toStdString();
    }

    // The text output is UTF-8 without BOM with CR LF line ends.
    QFile txt(outputs[0]);
    ASSERT_TRUE(txt.open(QIODevice::ReadOnly));
    const QByteArray bytes = txt.readAll();
    EXPECT_FALSE(bytes.startsWith("\xEF\xBB\xBF"));
    // Equal counts mean that no line feed stands without a carriage return before it.
    EXPECT_EQ(bytes.count("\r\n"), bytes.count('\n'));

    QFile report_file(report);
    ASSERT_TRUE(report_file.open(QIODevice::ReadOnly));
    const QByteArray report_bytes = report_file.readAll();
    // The layout is checked on the raw bytes, since parsing would lose the line ends, the
    // indentation and the order of the keys.
    EXPECT_TRUE(report_bytes.startsWith("{\r\n  \"timestamp\": \""));
    EXPECT_FALSE(report_bytes.endsWith("\n"));
    EXPECT_TRUE(
        report_bytes.contains("\r\n  \"total_files\": 4,\r\n  \"statistics\": {\r\n    \"successful\": 4,"
                              "\r\n    \"failed\": 0,\r\n    \"skipped\": 0\r\n  },\r\n  \"files\": [\r\n"));
    const QJsonObject root = QJsonDocument::fromJson(report_bytes).object();
    const QJsonArray files = root["files"].toArray();
    ASSERT_EQ(files.size(), 4);
    qint64 previous = 0;
    for (int i = 0; i < 4; ++i) {
        const QJsonObject entry = files[i].toObject();
        // QJsonObject::keys() returns sorted names, so this list must be in alphabetical order.
        // "strategy" and "warnings" sort after "status", which is why they can simply be appended
        // for a PDF.
        QStringList keys{"entities_count", "file", "output", "status"};
        if (outputs[i].endsWith(".pdf")) {
            // A PDF output says which strategy wrote it (a text PDF stays text) and what its user should
            // know.
            keys << "strategy";
            // Warnings depend on the document, so the key is accepted when present but not
            // demanded.
            if (entry.contains("warnings"))
                keys << "warnings";
            EXPECT_EQ(entry["strategy"].toString(), "stream-replacement");
        }
        EXPECT_EQ(entry.keys(), keys);
        EXPECT_EQ(entry["file"].toString(), inputs[i]);
        EXPECT_EQ(entry["status"].toString(), "OK");
        EXPECT_EQ(entry["output"].toString(), outputs[i]);
        // One session for the run: the count grows from file to file.
        const qint64 count = entry["entities_count"].toInteger();
        // Equal counts are allowed, because a file that repeats the same letter need not add a new
        // entity to the shared session.
        EXPECT_GE(count, previous);
        previous = count;
    }
    // Rules out a run in which each count is zero, which the comparison in the loop would accept.
    EXPECT_GT(previous, 0);

    const QStringList lines = run.err.split('\n', Qt::SkipEmptyParts);
    // The entity count is taken from the report, so the log line and the report must agree on it.
    EXPECT_TRUE(lines.contains(
        QString::fromUtf8("INFO  core.batch_processor  \u2713 ") + inputs[0] + QString::fromUtf8(" \u2192 ") +
        outputs[0] + QStringLiteral(" (%1 entities)").arg(files[0].toObject()["entities_count"].toInteger())))
        << run.err.toStdString();
    EXPECT_TRUE(lines.contains("INFO  core.batch_processor  Report saved to " + report));
    const QStringList marks{"Inizio esecuzione main", "Import SetupWizard completato",
                            "Import download_runner completato", "Import theme completato",
                            "Import i18n completato"};
    // Each search starts where the previous mark was found, so the marks must appear in this
    // order. A missing mark gives -1, and the maximum then keeps the old position for the next
    // search.
    qsizetype at = 0;
    for (const QString& mark : marks) {
        const qsizetype found = run.err.indexOf(mark, at);
        EXPECT_GE(found, 0) << mark.toStdString();
        at = std::max(at, found);
    }
    // A batch run must end without building the main window.
    EXPECT_FALSE(run.err.contains("MainWindow istanziata"));
}

// Five inputs cover the three outcomes: two are written, two are skipped for their suffix and one
// is missing. The failure sets exit code 1 but stops neither the other files nor the report.
TEST_F(BatchEndToEnd, FailuresSkipsAndNumberedOutputs) {
    write_text(in_ + "/a.txt", "Mario Rossi abita a Roma.");
    write_text(in_ + "/a.md", "Giulia Bianchi vive a Milano.");
    write_text(in_ + "/strano.xyz", "dati");
    write_text(in_ + "/senza_suffisso", "dati");
    const QStringList inputs{in_ + "/a.txt", in_ + "/a.md", in_ + "/strano.xyz", in_ + "/senza_suffisso",
                             in_ + "/manca.txt"};
    const QString report = dir_.path() + "/r.json";
    const ProcessRun run = run_velarion(
        QStringList{"--batch"} + inputs +
        QStringList{"--out", out_, "--report", report, "--session-per-file", "--style", "placeholder"});
    EXPECT_EQ(run.exit_code, 1) << run.err.toStdString();

    QFile f(report);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const QJsonArray files = QJsonDocument::fromJson(f.readAll()).object()["files"].toArray();
    // Skipped and failed inputs have entries too, in command line order, so the indexes below
    // match the input list.
    ASSERT_EQ(files.size(), 5);
    EXPECT_EQ(files[0].toObject()["output"].toString(), out_ + "/a_anonymized.txt");
    // The second input of the same stem gets its own numbered output instead of overwriting the first.
    EXPECT_EQ(files[1].toObject()["output"].toString(), out_ + "/a_anonymized (2).txt");
    EXPECT_TRUE(QFileInfo::exists(out_ + "/a_anonymized.txt"));
    EXPECT_TRUE(QFileInfo::exists(out_ + "/a_anonymized (2).txt"));
    EXPECT_EQ(files[2].toObject()["status"].toString(), "SKIPPED");
    EXPECT_EQ(files[2].toObject()["reason"].toString(), "Unsupported format: .xyz");
    // A name without a dot has an empty suffix, so the message ends right after the colon and
    // space.
    EXPECT_EQ(files[3].toObject()["reason"].toString(), "Unsupported format: ");
    EXPECT_EQ(files[4].toObject()["status"].toString(), "FAILED");
    EXPECT_EQ(files[4].toObject()["error"].toString(), "File not found");
    // A failure is logged as an error and a skipped file as a warning, each with its own mark
    // before the path.
    EXPECT_TRUE(run.err.contains(QString::fromUtf8("ERROR  core.batch_processor  \u2717 ") + in_ +
                                 "/manca.txt: File not found"));
    EXPECT_TRUE(run.err.contains(QString::fromUtf8("WARNING  core.batch_processor  \u2298 ") + in_ +
                                 "/strano.xyz: Unsupported format: .xyz"));
}

TEST_F(BatchEndToEnd, OutputNeverOverwritesAnInput) {
    // The output folder is the input folder and an input already carries the output's name.
    write_text(in_ + "/b.txt", "Mario Rossi abita a Roma.");
    write_text(in_ + "/b_anonymized.txt", "Giulia Bianchi vive a Milano.");
    // b.txt would become b_anonymized.txt, but that name belongs to the second input, so it gets "
    // (2)". The second input becomes b_anonymized_anonymized.txt, which is free. The order of the
    // inputs matters: the second one is still unread when the first output is named.
    const ProcessRun run = run_velarion({"--batch", in_ + "/b.txt", in_ + "/b_anonymized.txt", "--out", in_});
    EXPECT_EQ(run.exit_code, 0) << run.err.toStdString();
    QFile kept(in_ + "/b_anonymized.txt");
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("Giulia Bianchi vive a Milano."));
    EXPECT_TRUE(QFileInfo::exists(in_ + "/b_anonymized (2).txt"));
    EXPECT_TRUE(QFileInfo::exists(in_ + "/b_anonymized_anonymized.txt"));
}

TEST_F(BatchEndToEnd, ConfigurationErrorsEndWithTwo) {
    write_text(in_ + "/c.txt", "Mario Rossi abita a Roma.");
    // A report folder that does not exist: the file is processed, then the report fails.
    ProcessRun run =
        run_velarion({"--batch", in_ + "/c.txt", "--out", out_, "--report", dir_.path() + "/no/such/r.json"});
    // The report problem decides the exit code, although the document itself was written without
    // error.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(QFileInfo::exists(out_ + "/c_anonymized.txt"));
    EXPECT_TRUE(run.err.contains("ERROR  core.batch_processor  Configuration error: "))
        << run.err.toStdString();
    // --out naming a file.
    run = run_velarion({"--batch", in_ + "/c.txt", "--out", in_ + "/c.txt"});
    // An output path that is an existing file cannot serve as a folder, which counts as a
    // configuration error like the unwritable report.
    EXPECT_EQ(run.exit_code, 2);
    EXPECT_TRUE(run.err.contains("Configuration error: "));
}

// Uses no fixture, since these command lines are refused before a model or an input would be
// needed.
TEST(BatchCommandLine, ErrorsOfTheEntry) {
    struct Case {
        QStringList args;
        QString last_line;
    };
    // The last case puts --batch at the end of the line: the batch entry must notice it at any
    // position, or the error would not carry the batch prefix.
    const Case cases[] = {
        {{"--batch", "x.txt"}, "Batch mode error: Argument parsing failed: 2"},
        {{"--batch", "--out", "o"}, "Batch mode error: --batch flag specified but no files given"},
        {{"--batch", "--help"}, "Batch mode error: Argument parsing failed: 0"},
        {{"x.txt", "--format", "PDF", "--out", "o", "--batch"},
         "Batch mode error: Argument parsing failed: 2"},
    };
    for (const Case& c : cases) {
        const ProcessRun run = run_velarion(c.args);
        EXPECT_EQ(run.exit_code, 2) << c.args.join(' ').toStdString();
        // Other text may come before the error, so just the last line is compared. Dropping empty
        // parts removes the empty piece that follows the final line feed.
        EXPECT_EQ(run.err.split('\n', Qt::SkipEmptyParts).last(), c.last_line) << run.err.toStdString();
    }
    // Help goes to standard output, even though the same run ends with an error line and exit code
    // 2 in the table above.
    const ProcessRun help = run_velarion({"--batch", "--help"});
    EXPECT_TRUE(help.out.contains("Velarion batch mode for processing multiple documents"));
}
