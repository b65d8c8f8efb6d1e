// Ordinary PDFs as users have them, made here by the generators Debian ships (reportlab, cairo, groff and
// enscript through Ghostscript, LibreOffice, wkhtmltopdf, pdfTeX), each carrying the same planted
// identifiers, written by "auto" and read back the way anyone could: pdftotext, a search of every decoded
// stream and string, OCR of the rendered page. The corpus is made once, in one case, to keep the run short.

#include "core/document_writers/pdf_content_inventory.h"
#include "core/document_writers/pdf_writer.h"
#include "core/utils/paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>

#include <algorithm>
#include <iostream>
#include <set>
#include <vector>

using velarion::AnonymizedDocument;
using velarion::MappingRows;

namespace {

// The folder is a compile-time definition, so the build has to supply it as a string literal.
const QString CORPUS_SOURCES = QStringLiteral(VELARION_PDF_CORPUS_DIR);

// The planted identifiers and their aliases; the short name gets a long alias, and the other way round.
const MappingRows ROWS = {
    {"PERSON", "Mario Rossi", "Luca Bianco"},
    {"PERSON", "Giulia Ferraresi", "Anna Neri"},
    {"PERSON", "Ugo Bo", "Massimiliano Lombardi"},
    {"EMAIL_ADDRESS", "mario.rossi@example.com", "l.bianco@esempio.it"},
    {"IBAN_CODE", "IT60X0542811101000000123456", "IT02L1234512345123456789012"},
    {"IT_FISCAL_CODE", "RSSMRA85M01H501Z", "BNCLCU80A01F205X"},
    {"PHONE_NUMBER", "+39 347 123 4567", "+39 333 765 4321"},
};

struct Step {
    QString program;
    QStringList arguments;
    QString standard_output; // a file the program's output goes to, when it writes to standard output
};

// Steps run in order and stop at the first failure. The placeholders in their arguments are filled
// in just before each run, so this table holds no real folder.
struct Generator {
    QString name;
    QString needs; // a program, or "python3:<module>"
    std::vector<Step>
        steps;      // run in the generator's own folder; {src} is the sources folder, {font} a serif font
    QString output; // the PDF the steps leave in that folder
};

// groff writes to standard output, so its step names a file to catch it, while enscript gets its
// file through -o. LibreOffice and pdfTeX name the PDF after their source, hence letter.pdf.
// LibreOffice also gets a profile inside the generator's folder, apart from the user's own.
std::vector<Generator> generators() {
    const QString python = QStringLiteral("/usr/bin/python3");
    return {
        {"reportlab (canvas, standard fonts)",
         "python3:reportlab",
         {{python, {"{src}/reportlab_canvas.py", "out.pdf"}, {}}},
         "out.pdf"},
        {"reportlab (platypus, TrueType)",
         "python3:reportlab",
         {{python, {"{src}/reportlab_platypus.py", "out.pdf", "{font}"}, {}}},
         "out.pdf"},
        {"cairo", "python3:cairo", {{python, {"{src}/cairo_letter.py", "out.pdf"}, {}}}, "out.pdf"},
        {"groff + ps2pdf",
         "groff",
         {{"groff", {"-ms", "-Tps", "{src}/letter.ms"}, "letter.ps"},
          {"ps2pdf", {"letter.ps", "out.pdf"}, {}}},
         "out.pdf"},
        {"enscript + ps2pdf",
         "enscript",
         {{"enscript", {"-q", "-B", "-o", "letter.ps", "{src}/letter.txt"}, {}},
          {"ps2pdf", {"letter.ps", "out.pdf"}, {}}},
         "out.pdf"},
        {"LibreOffice",
         "soffice",
         {{"soffice",
           {"-env:UserInstallation=file://{dir}/profile", "--headless", "--convert-to", "pdf", "--outdir",
            "{dir}", "{src}/letter.fodt"},
           {}}},
         "letter.pdf"},
        {"wkhtmltopdf",
         "wkhtmltopdf",
         {{"wkhtmltopdf", {"-q", "{src}/letter.html", "out.pdf"}, {}}},
         "out.pdf"},
        {"pdfTeX",
         "pdflatex",
         {{"pdflatex",
           {"-interaction=nonstopmode", "-halt-on-error", "-output-directory={dir}", "{src}/letter.tex"},
           {}}},
         "letter.pdf"},
    };
}

// Why the generator cannot run here, or empty when it can.
QString missing(const QString& needs) {
    if (needs.startsWith("python3:")) {
        if (!QFileInfo::exists("/usr/bin/python3"))
            return "/usr/bin/python3 is not installed";
        QProcess probe;
        // The prefix "python3:" has 8 characters, so "python3:cairo" leaves "cairo". Importing the
        // module is the real test, since a module has no executable to look for.
        probe.start("/usr/bin/python3", {"-c", "import " + needs.mid(8)});
        if (!probe.waitForFinished(60000) || probe.exitCode() != 0)
            return "the Python module " + needs.mid(8) + " is not installed";
        return {};
    }
    if (QStandardPaths::findExecutable(needs).isEmpty())
        return needs + " is not installed";
    // These two make PostScript only, so they also need ps2pdf for their second step.
    if ((needs == "groff" || needs == "enscript") && QStandardPaths::findExecutable("ps2pdf").isEmpty())
        return "ps2pdf (Ghostscript) is not installed";
    return {};
}

// Runs `program`; empty on success, else what went wrong.
QString run(const QString& program, const QStringList& arguments, const QString& folder,
            const QString& standard_output = {}, QByteArray* out = nullptr) {
    QProcess process;
    process.setWorkingDirectory(folder);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Home, temporary and runtime folders all point into the working folder, so whatever the
    // program leaves there goes away with it. The offscreen platform lets Qt programs run without
    // a display.
    environment.insert("HOME", folder);
    environment.insert("TMPDIR", folder);
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("XDG_RUNTIME_DIR", folder);
    // Limits programs that use OpenMP, such as tesseract, to one thread.
    environment.insert("OMP_THREAD_LIMIT", "1");
    process.setProcessEnvironment(environment);
    if (!standard_output.isEmpty())
        process.setStandardOutputFile(QDir(folder).filePath(standard_output));
    process.start(program, arguments);
    // Waits up to three minutes. The result is also false when the program could not be started,
    // so that case is reported here too.
    if (!process.waitForFinished(180000)) {
        process.kill();
        // Waits for the killed process to end, so that the QProcess object is not destroyed while
        // it is still running.
        process.waitForFinished();
        return program + " did not finish";
    }
    // Filled even when the program fails, so callers have to check the returned error first. It
    // stays empty if the output was sent to a file.
    if (out)
        *out = process.readAllStandardOutput();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return QStringLiteral("%1 ended with %2: %3")
            .arg(program)
            .arg(process.exitCode())
            .arg(QString::fromLocal8Bit(process.readAllStandardError()).left(400));
    return {};
}

// Lower case, blanks made single blanks: how a reader would look a value up.
QString normalized(const QString& text) {
    // Line feeds count as blanks too, so a name broken across two lines is still found.
    return text.toLower().simplified();
}

// Drops blanks altogether, which also finds values whose letters or digit groups were set apart:
// "+39 347 123 4567" becomes "+393471234567".
QString squeezed(const QString& text) {
    QString out;
    for (const QChar c : text.toLower())
        if (!c.isSpace())
            out += c;
    return out;
}

QString pdftotext(const QString& pdf) {
    QByteArray out;
    // The final "-" makes pdftotext write to standard output, which ends up in the buffer.
    const QString error = run("pdftotext", {"-layout", pdf, "-"}, QFileInfo(pdf).absolutePath(), {}, &out);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    return QString::fromUtf8(out);
}

// The words of a text, edge punctuation trimmed, in lower case.
QSet<QString> words_of(const QString& text) {
    QSet<QString> words;
    // Trims only the ends, so a comma after a word goes while the dots and the at sign inside an
    // e-mail address stay. The Unicode option makes accented letters count as word characters.
    static const QRegularExpression edges(QStringLiteral("^[^\\w]+|[^\\w]+$"),
                                          QRegularExpression::UseUnicodePropertiesOption);
    for (QString word : text.split(QRegularExpression("\\s+"), Qt::SkipEmptyParts)) {
        word = word.toLower().remove(edges);
        if (!word.isEmpty())
            words.insert(word);
    }
    return words;
}

// Every string and every decoded stream of the file: where an identifier could be found by searching its
// objects.
std::vector<QByteArray> decoded_objects(const QString& pdf) {
    std::vector<QByteArray> found;
    QPDF file;
    file.setSuppressWarnings(true);
    file.processFile(QFile::encodeName(pdf).constData());
    for (QPDFObjectHandle object : file.getAllObjects()) {
        // Walks nested arrays and dictionaries with an explicit stack. Indirect children are
        // skipped because the outer loop reaches them as objects of their own, which also keeps
        // reference cycles from running forever.
        std::vector<QPDFObjectHandle> work{object};
        while (!work.empty()) {
            QPDFObjectHandle item = work.back();
            work.pop_back();
            if (item.isString()) {
                // Keeps the raw bytes and the decoded text, because a PDF string may be stored in
                // UTF-16 or in PDFDocEncoding.
                found.push_back(QByteArray::fromStdString(item.getStringValue()));
                found.push_back(QByteArray::fromStdString(item.getUTF8Value()));
            } else if (item.isArray()) {
                for (QPDFObjectHandle child : item.getArrayAsVector())
                    if (!child.isIndirect())
                        work.push_back(child);
            } else if (item.isDictionary() || item.isStream()) {
                QPDFObjectHandle dict = item.isStream() ? item.getDict() : item;
                for (const std::string& key : dict.getKeys())
                    if (!dict.getKey(key).isIndirect())
                        work.push_back(dict.getKey(key));
                if (item.isStream()) {
                    try {
                        // Decodes the general-purpose filters such as Flate; for other filters,
                        // JPEG among them, qpdf throws and the stream is passed over.
                        std::shared_ptr<Buffer> data = item.getStreamData(qpdf_dl_generalized);
                        found.push_back(QByteArray(reinterpret_cast<const char*>(data->getBuffer()),
                                                   static_cast<qsizetype>(data->getSize())));
                    } catch (const std::exception&) {
                        // Image data in a filter qpdf does not decode: no text in it.
                    }
                }
            }
        }
    }
    return found;
}

// Looks for the identifier as UTF-8 and as UTF-16, ignoring case in both.
bool holds(const QByteArray& data, const QString& identifier) {
    const QByteArray lower = data.toLower();
    const QByteArray utf8 = identifier.toLower().toUtf8();
    QByteArray utf16;
    for (const QChar c : identifier.toLower()) {
        // High byte first, the order PDF text strings use: "m" becomes 00 6D.
        utf16 += static_cast<char>(c.unicode() >> 8);
        utf16 += static_cast<char>(c.unicode() & 0xFF);
    }
    // The identifier was lowered above, so the UTF-16 search raises both sides to match capitals:
    // 00 6D and 00 4D both end up as 00 4D.
    return lower.contains(utf8) || data.contains(utf16) || data.toUpper().contains(utf16.toUpper());
}

// The base fonts a file's pages and forms use.
std::set<std::string> fonts_of(const QString& pdf) {
    std::set<std::string> fonts;
    QPDF file;
    file.setSuppressWarnings(true);
    file.processFile(QFile::encodeName(pdf).constData());
    // Goes through every object of the file and not page by page, so a font counts once it is
    // present with /Type /Font, whether or not a page draws with it. Names are compared as stored,
    // including any subset prefix.
    for (QPDFObjectHandle object : file.getAllObjects()) {
        QPDFObjectHandle dict = object.isStream() ? object.getDict() : object;
        if (!dict.isDictionary() || !dict.getKey("/Type").isName() ||
            dict.getKey("/Type").getName() != "/Font")
            continue;
        if (dict.getKey("/BaseFont").isName())
            fonts.insert(dict.getKey("/BaseFont").getName());
    }
    return fonts;
}

// Counts places where an image is painted and not image objects, so one picture shown on two pages
// counts twice.
size_t pictures_of(const QString& pdf) {
    size_t n = 0;
    for (const velarion::PdfPageInventory& page : velarion::read_pdf_inventory(pdf))
        n += page.image_boxes.size();
    return n;
}

QString ocr_of_pages(const QString& pdf, const QString& folder) {
    QDir().mkpath(folder);
    // Renders at 150 dpi into files that start with "page". The program runs in that folder, so
    // the bare file names from the listing below are enough for tesseract.
    const QString error = run("pdftoppm", {"-r", "150", "-png", pdf, "page"}, folder);
    EXPECT_TRUE(error.isEmpty()) << error.toStdString();
    QString text;
    for (const QString& image : QDir(folder).entryList({"page*.png"}, QDir::Files, QDir::Name)) {
        QByteArray out;
        const QString ocr_error = run("tesseract", {image, "stdout", "-l", "eng"}, folder, {}, &out);
        EXPECT_TRUE(ocr_error.isEmpty()) << ocr_error.toStdString();
        text += QString::fromUtf8(out) + '\n';
    }
    return text;
}

bool ocr_available() {
    if (QStandardPaths::findExecutable("tesseract").isEmpty() ||
        QStandardPaths::findExecutable("pdftoppm").isEmpty())
        return false;
    QByteArray out;
    // The language list has one name per line, so the comparison with whole lines accepts "eng"
    // only as an entry of its own.
    return run("tesseract", {"--list-langs"}, QDir::tempPath(), {}, &out).isEmpty() &&
           QString::fromUtf8(out).split('\n').contains("eng");
}

// One PDF of the corpus on its way through the test: the paths are set when it is made, and the
// result is filled in when it is written.
struct Outcome {
    QString generator;
    QString source;
    QString output;
    velarion::PreservedPdfWriteResult result;
};

// Works in three passes: make the PDFs, write each one, then check each output. A problem with one
// file is recorded as a failure and the loop goes on, so one run reports on all the generators.
TEST(PdfCorpus, OrdinaryPdfsStayTextAndKeepNoPlantedIdentifier) {
    if (QStandardPaths::findExecutable("pdftotext").isEmpty())
        GTEST_SKIP() << "pdftotext (poppler-utils) is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString font = "/usr/share/fonts/truetype/dejavu/DejaVuSerif.ttf";

    // Make the corpus.
    std::vector<Outcome> outcomes;
    QStringList skipped;
    int made = 0;
    for (const Generator& generator : generators()) {
        // This generator embeds a font given by path, so it needs the font file as well as the
        // Python module.
        const QString why = generator.name.startsWith("reportlab (platypus") && !QFileInfo::exists(font)
                                ? font + " (fonts-dejavu-core) is not installed"
                                : missing(generator.needs);
        if (!why.isEmpty()) {
            skipped << generator.name + ": " + why;
            continue;
        }
        // The number goes up only for generators that can run, and each gets its own folder, so
        // equal names such as out.pdf do not collide.
        const QString folder = dir.filePath(QStringLiteral("gen%1").arg(made++));
        QDir().mkpath(folder);
        QString error;
        for (const Step& step : generator.steps) {
            QStringList arguments;
            // Takes a copy of the argument because replace changes the string in place.
            for (QString argument : step.arguments)
                arguments << argument.replace("{src}", CORPUS_SOURCES)
                                 .replace("{dir}", folder)
                                 .replace("{font}", font);
            error = run(step.program, arguments, folder, step.standard_output);
            if (!error.isEmpty())
                break;
        }
        const QString source = QDir(folder).filePath(generator.output);
        // An absent generator is skipped, but one that is installed and makes no PDF is a failure.
        // The file is checked too, since a program may end with code 0 without writing it.
        if (!error.isEmpty() || !QFileInfo::exists(source)) {
            ADD_FAILURE() << generator.name.toStdString()
                          << " is installed but made no PDF: " << error.toStdString();
            continue;
        }
        outcomes.push_back({generator.name, source, QDir(folder).filePath("anonymized.pdf"), {}});
    }
    for (const QString& line : skipped)
        std::cout << "skipped generator " << line.toStdString() << "\n";
    if (outcomes.empty())
        GTEST_SKIP() << "no PDF generator is installed: " << skipped.join("; ").toStdString();

    // Write each with "auto", as the program does.
    AnonymizedDocument doc;
    // The document text holds just the aliases, one to a line; the content to rewrite comes from
    // the source PDF.
    for (const auto& row : ROWS)
        doc.plain_text += row.alias + '\n';
    for (Outcome& o : outcomes) {
        // An exception must not end the loop, or the files after it would go unchecked.
        try {
            o.result = velarion::write_anonymized_pdf(o.source, doc, o.output, ROWS, "auto");
        } catch (const std::exception& e) {
            ADD_FAILURE() << o.generator.toStdString() << ": " << e.what();
        }
    }

    const bool ocr = ocr_available();
    if (!ocr)
        std::cout << "OCR checks skipped: tesseract with English data or pdftoppm is not installed\n";
    int as_text = 0;
    std::vector<double> ratios;
    for (const Outcome& o : outcomes) {
        SCOPED_TRACE(o.generator.toStdString());
        // A file without output adds no ratio and no point to as_text, but it still counts in
        // outcomes.size() and so weighs on the share checked at the end.
        if (!QFileInfo::exists(o.output))
            continue;
        const double ratio = double(QFileInfo(o.output).size()) / double(QFileInfo(o.source).size());
        ratios.push_back(ratio);
        const bool stream = o.result.strategy == "stream-replacement";
        const std::set<std::string> before_fonts = fonts_of(o.source);
        const std::set<std::string> after_fonts = fonts_of(o.output);
        // std::includes needs sorted ranges, which std::set gives. The output may bring extra
        // fonts for the aliases but must not lose any it had.
        const bool fonts_kept =
            std::includes(after_fonts.begin(), after_fonts.end(), before_fonts.begin(), before_fonts.end());
        const bool no_picture_added = pictures_of(o.output) <= pictures_of(o.source);
        // Counts as text only if all three hold. A page turned into a picture would lose fonts or
        // gain an image, whatever strategy the result names.
        if (stream && fonts_kept && no_picture_added)
            ++as_text;
        std::cout << o.generator.toStdString() << ": " << o.result.strategy.toStdString() << ", "
                  << o.result.replaced_count << " replaced, size x" << ratio
                  << (fonts_kept ? "" : ", fonts lost") << (no_picture_added ? "" : ", pictures added");
        for (const QString& warning : o.result.warnings)
            std::cout << "\n    " << warning.toStdString();
        std::cout << "\n";

        // No planted identifier is left for pdftotext, for a search of the objects, or for OCR.
        const QString text = pdftotext(o.output);
        for (const auto& row : ROWS) {
            EXPECT_FALSE(normalized(text).contains(normalized(row.original))) << row.original.toStdString();
            // Repeats the search without blanks, because text set with wide letter gaps can come
            // out of pdftotext in pieces.
            EXPECT_FALSE(squeezed(text).contains(squeezed(row.original))) << row.original.toStdString();
        }
        for (const QByteArray& data : decoded_objects(o.output))
            for (const auto& row : ROWS)
                EXPECT_FALSE(holds(data, row.original)) << row.original.toStdString() << " in an object";
        if (ocr) {
            const QString seen =
                squeezed(ocr_of_pages(o.output, QFileInfo(o.output).absolutePath() + "/ocr"));
            // The checks below look for something absent and would pass on empty OCR output, so a
            // word the letters are expected to contain has to be read first.
            EXPECT_TRUE(seen.contains("cordiali")) << "the OCR read nothing: " << seen.toStdString();
            for (const auto& row : ROWS)
                EXPECT_FALSE(seen.contains(squeezed(row.original)))
                    << row.original.toStdString() << " by OCR";
        }

        // The other words of the page are all there, and the aliases.
        QSet<QString> planted;
        // The words of the originals are expected to vanish, so they are left out of the
        // comparison below. The phone number gives "39", "347", "123" and "4567" once its plus
        // sign is trimmed.
        for (const auto& row : ROWS)
            planted += words_of(row.original);
        const QString original_text = pdftotext(o.source);
        const QSet<QString> after = words_of(text);
        // Compares sets, so a word may move or change its number of occurrences, but one that
        // disappears altogether is reported.
        for (const QString& word : words_of(original_text) - planted)
            EXPECT_TRUE(after.contains(word)) << word.toStdString() << " is lost";
        for (const auto& row : ROWS) {
            // An alias is demanded only where pdftotext can find the original in the source; a
            // value it reads in broken form there proves nothing about the output.
            if (normalized(original_text).contains(normalized(row.original))) {
                EXPECT_TRUE(normalized(text).contains(normalized(row.alias)))
                    << row.alias.toStdString() << " is missing";
            }
        }
    }

    // Stops here if no output exists, because the median below reads elements of the list.
    ASSERT_FALSE(ratios.empty());
    std::sort(ratios.begin(), ratios.end());
    // Seven ratios give the one at index 3, and eight give the mean of those at 3 and 4. The
    // median keeps one unusually large file from deciding the result.
    const double median = ratios.size() % 2 ? ratios[ratios.size() / 2]
                                            : (ratios[ratios.size() / 2 - 1] + ratios[ratios.size() / 2]) / 2;
    std::cout << as_text << " of " << outcomes.size() << " files kept as text; median size ratio " << median
              << "\n";
    // At least nine in ten, in whole numbers: with eight files, seven give 70 against 72 and fail,
    // so all eight must stay text.
    EXPECT_GE(as_text * 10, static_cast<int>(outcomes.size()) * 9);
    // Allows outputs to grow, for instance through added fonts, but the middle one to no more than
    // one and a half times its source.
    EXPECT_LE(median, 1.5);
}

} // namespace
