// One batch run with one worker and the same run with eight, through the real executable: every output
// byte (the clock's dates in PDF and DOCX aside), the report (its timestamp aside) and the per-file log lines
// must be the same, whatever order the workers finish in.

#include "analysis/analyzer_engine.h"
#include "batch_e2e_support.h"
#include "core/document_readers/document_models.h"
#include "core/document_writers/docx_writer.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QPainter>
#include <QPdfWriter>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

#include <map>

using namespace velarion;
using namespace velarion::batch_test;

namespace {

// Letters that share some names and numbers and differ in others, so that later files meet aliases of
// earlier ones and also add their own; the lengths differ so that the workers finish out of order.
QString letter(int i) {
    const QStringList names{"Mario Rossi", "Giulia Bianchi", "Luca Verdi", "Anna Neri", "Paolo Conte"};
    const QStringList cities{"Roma", "Milano", "Torino", "Napoli"};
    QString text;
    const int paragraphs = 1 + (i * 7) % 5;
    for (int p = 0; p < paragraphs; ++p)
        text +=
            QStringLiteral("Gentile %1, la informiamo che il bonifico sul conto IT60X05428111010000001234%2 "
                           "è stato ricevuto a %3. Per informazioni scriva a cliente%4@example.com oppure "
                           "chiami il 347 123 45%5. Cordiali saluti, %6.\n")
                .arg(names[(i + p) % names.size()])
                .arg(10 + (i + p) % 40)
                .arg(cities[(i * 3 + p) % cities.size()])
                .arg((i + p) % 6)
                .arg(10 + i % 80)
                .arg(names[(i * 2 + p + 1) % names.size()]);
    return text;
}

// A long letter without line feeds, so that the recognizers' pieces are cut at the multiples of their size,
// with a value running across each cut (and more values close before and after it).
const QStringList kAcrossCuts{"IT60X0542811101000000123456", "RSSMRA85T10A562S", "mario.rossi@example.com",
                              "+39 347 123 4567"};

QString letter_across_cuts() {
    const QString filler =
        QStringLiteral("La pratica resta aperta presso i nostri uffici fino a nuovo avviso. ");
    QString text;
    for (qsizetype k = 1; k <= kAcrossCuts.size(); ++k) {
        const QString& value = kAcrossCuts[k - 1];
        const qsizetype start = k * analysis::kPieceSize - value.size() / 2;
        while (text.size() + filler.size() < start - 40)
            text += filler;
        text += QStringLiteral("Scriva a Giulia Bianchi. Dati: ");
        text += QString(start - text.size(), u' ') + value + QStringLiteral(" e ancora ") + value + u' ';
    }
    return text + filler + u'\n';
}

void write_pdf(const QString& path, const QString& text) {
    QPdfWriter writer(path);
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(QStringLiteral("DejaVu Sans"));
    font.setPixelSize(10);
    painter.setFont(font);
    int y = 40;
    for (const QString& line : text.split(u'\n'))
        for (qsizetype at = 0; at < line.size(); at += 90)
            painter.drawText(40, y += 14, line.mid(at, 90));
}

struct RunResult {
    int exit_code = -1;
    std::map<QString, QByteArray> outputs; // file name -> bytes
    QByteArray report;                     // the timestamp line left out
    QStringList file_lines;                // the log lines of the batch processor
};

// The bytes with the clock's traces blanked: the PDF's creation and change dates and the DOCX archive's
// entry times, which differ between any two runs.
QByteArray without_clock(QByteArray bytes) {
    for (const QByteArray& key : {QByteArray("/CreationDate (D:"), QByteArray("/ModDate (D:")})
        for (qsizetype at = bytes.indexOf(key); at >= 0; at = bytes.indexOf(key, at + 1)) {
            const qsizetype close = bytes.indexOf(')', at);
            if (close > at)
                bytes.replace(at + key.size(), close - at - key.size(), "");
        }
    // Local headers keep time and date at 10..13, central headers at 12..15.
    for (const auto& [signature, offset] :
         {std::pair{QByteArray("PK\x03\x04", 4), 10}, std::pair{QByteArray("PK\x01\x02", 4), 12}})
        for (qsizetype at = bytes.indexOf(signature); at >= 0 && at + offset + 4 <= bytes.size();
             at = bytes.indexOf(signature, at + 1))
            for (int k = 0; k < 4; ++k)
                bytes[at + offset + k] = '\0';
    return bytes;
}

std::map<QString, QByteArray> files_in(const QString& dir) {
    std::map<QString, QByteArray> files;
    QDirIterator it(dir, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        files[path.mid(dir.size())] = without_clock(file.readAll());
    }
    return files;
}

} // namespace

class BatchWorkers : public ::testing::Test {
protected:
    void SetUp() override {
        VELARION_REQUIRE_FIXTURES();
        install_italian_model();
        QDir().mkpath(dir_.path() + "/in/a");
        QDir().mkpath(dir_.path() + "/in/b");
        for (int i = 0; i < 24; ++i) {
            write_text(dir_.path() + QStringLiteral("/in/a/lettera_%1.txt").arg(i), letter(i));
            inputs_ << QStringLiteral("../in/a/lettera_%1.txt").arg(i);
            if (i % 6 == 2) {
                // Same stems in another folder: numbered output names, given in the inputs' order.
                write_text(dir_.path() + QStringLiteral("/in/b/lettera_%1.txt").arg(i), letter(i + 100));
                inputs_ << QStringLiteral("../in/b/lettera_%1.txt").arg(i);
            }
        }
        write_text(dir_.path() + "/in/a/nota.md", "# Nota\n\n" + letter(5));
        AnonymizedDocument docx;
        docx.plain_text = letter(7);
        write_anonymized_docx(docx, dir_.path() + "/in/a/contratto.docx");
        write_pdf(dir_.path() + "/in/a/fattura.pdf", letter(3) + letter(4));
        write_text(dir_.path() + "/in/a/vuoto.txt", QString());
        write_text(dir_.path() + "/in/a/lunga.txt", letter_across_cuts());
        write_text(dir_.path() + "/in/a/foto.xyz", "x");
        inputs_.insert(3, "../in/a/nota.md");
        inputs_.insert(9, "../in/a/contratto.docx");
        inputs_.insert(14, "../in/a/fattura.pdf");
        inputs_.insert(17, "../in/a/manca.txt");
        inputs_.insert(19, "../in/a/foto.xyz");
        inputs_.insert(21, "../in/a/vuoto.txt");
        inputs_.insert(5, "../in/a/lunga.txt");
    }

    RunResult run(int workers, const QStringList& extra) {
        const QString cwd = dir_.path() + QStringLiteral("/run_%1").arg(workers);
        QDir(cwd).removeRecursively();
        QDir().mkpath(cwd);
        // The child inherits this process's environment.
        qputenv("VELARION_WORKERS", QByteArray::number(workers));
        const ProcessRun ran = run_velarion(
            QStringList{"--batch"} + inputs_ + QStringList{"--out", "out", "--report", "report.json"} + extra,
            cwd);
        qunsetenv("VELARION_WORKERS");
        RunResult r;
        r.exit_code = ran.exit_code;
        r.outputs = files_in(cwd + "/out");
        QFile report(cwd + "/report.json");
        if (report.open(QIODevice::ReadOnly))
            r.report = report.readAll();
        const qsizetype stamp = r.report.indexOf("\"timestamp\": \"");
        if (stamp >= 0)
            r.report.remove(stamp, r.report.indexOf('"', stamp + 14) + 1 - stamp);
        for (const QString& line : ran.err.split(u'\n'))
            if (line.contains(QStringLiteral("core.batch_processor")))
                r.file_lines << line;
        return r;
    }

    QTemporaryDir dir_;
    QStringList inputs_;
};

TEST_F(BatchWorkers, OneAndEightWorkersGiveTheSameBytes) {
    for (const QStringList& extra : {QStringList{"--style", "placeholder"},
                                     QStringList{"--style", "placeholder", "--session-per-file"}}) {
        SCOPED_TRACE(extra.join(' ').toStdString());
        const RunResult one = run(1, extra);
        const RunResult eight = run(8, extra);
        ASSERT_EQ(one.exit_code, 1); // the missing input fails
        EXPECT_EQ(eight.exit_code, one.exit_code);
        // Every input but the missing and the unsupported one has an output.
        EXPECT_EQ(one.outputs.size(), static_cast<std::size_t>(inputs_.size() - 2));
        EXPECT_TRUE(one.outputs.count("/lettera_2_anonymized (2).txt"));
        ASSERT_EQ(eight.outputs.size(), one.outputs.size());
        for (const auto& [name, bytes] : one.outputs) {
            ASSERT_TRUE(eight.outputs.count(name)) << name.toStdString();
            EXPECT_EQ(eight.outputs.at(name), bytes) << name.toStdString();
        }
        EXPECT_TRUE(one.report.contains("\"entities_count\""));
        EXPECT_FALSE(one.report.contains("\"timestamp\""));
        EXPECT_EQ(eight.report, one.report);
        // One per input and the report's, beside what the PDF writer says of its file.
        const auto notes =
            std::count_if(one.file_lines.begin(), one.file_lines.end(), [](const QString& line) {
                return line.startsWith("WARNING") && line.contains("fattura.pdf: ");
            });
        EXPECT_EQ(one.file_lines.size() - notes, inputs_.size() + 1)
            << one.file_lines.join('\n').toStdString();
        EXPECT_EQ(eight.file_lines, one.file_lines);
        // The values across the recognizers' cuts were found whole and replaced.
        ASSERT_TRUE(one.outputs.count("/lunga_anonymized.txt"));
        const QByteArray& across = one.outputs.at("/lunga_anonymized.txt");
        for (const QString& value : kAcrossCuts)
            EXPECT_FALSE(across.contains(value.toUtf8())) << value.toStdString();
        EXPECT_TRUE(across.contains("Scriva a")) << across.left(200).toStdString();
    }
}
