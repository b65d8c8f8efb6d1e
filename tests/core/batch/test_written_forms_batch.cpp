// Identifiers in the forms people write them, read through the real batch road: the same written forms
// as TXT, DOCX and PDF inputs (made here), anonymized with placeholders into text outputs, each placeholder
// standing exactly where its value was written.

#include "../detectors/written_forms.h"
#include "batch_e2e_support.h"
#include "core/batch_processor.h"
#include "core/detectors/presidio_detector.h"
#include "core/document_readers/document_models.h"
#include "core/document_readers/reader_factory.h"
#include "core/document_writers/docx_writer.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFontDatabase>
#include <QPainter>
#include <QPdfWriter>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>

using namespace velarion;
using velarion::testing::WrittenForm;

namespace {

void write_docx(const QString& path, const QString& text) {
    AnonymizedDocument source;
    source.plain_text = text;
    write_anonymized_docx(source, path);
}

// One line of the text per drawn line, in the font the program ships (so that no font of the machine
// decides what the text layer holds).
void write_pdf(const QString& path, const QString& text) {
    static const QString family = [] {
        const int id = QFontDatabase::addApplicationFont(velarion::testing::app_dir() +
                                                         "/resources/fonts/DejaVuSans.ttf");
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    ASSERT_FALSE(family.isEmpty());
    QPdfWriter writer(path);
    writer.setResolution(72);
    QPainter painter(&writer);
    QFont font(family);
    font.setPixelSize(11);
    painter.setFont(font);
    int y = 60;
    for (const QString& line : text.split(u'\n'))
        painter.drawText(40, y += 18, line);
}

// A PDF's text layer holds what was drawn: no format characters and no combining mark of its own (the
// layer may give a mark apart from its letter, on a line of its own), and ligatures drawn for letter
// pairs ("ﬁ" for "fi"). Texts read from a PDF are compared in that form.
QString as_drawn(const QString& text) {
    QString out;
    for (const char32_t c : text.toUcs4()) {
        const QChar::Category category = QChar::category(c);
        if (category != QChar::Other_Format && category != QChar::Mark_NonSpacing)
            out.append(QString::fromUcs4(&c, 1));
    }
    return out.normalized(QString::NormalizationForm_KC);
}

// The font the program ships draws no full-width forms: a PDF cannot carry such a text.
bool drawable(const QString& text) {
    return std::none_of(text.begin(), text.end(),
                        [](QChar c) { return c.unicode() >= 0xFF00 && c.unicode() <= 0xFFEF; });
}

class WrittenFormsBatch : public ::testing::Test {
protected:
    void SetUp() override {
        VELARION_REQUIRE_FIXTURES();
        ASSERT_TRUE(dir_.isValid());
        if (!QFileInfo::exists(velarion::testing::italian_lg_model_dir() + "/config.cfg")) {
            ASSERT_TRUE(velarion::testing::install_fixture_as_italian_lg("it_test_full"));
        }
        QSettings().setValue("languages/working", QStringList{"it"});
        PresidioDetector::reload();
    }

    // Writes every form as an input of the given suffix, runs one batch over them and checks each output,
    // as it reads or, for a PDF, as drawn.
    void check_format(const QString& suffix, void (*write)(const QString&, const QString&)) {
        const bool pdf = suffix == u"pdf";
        const QString in = dir_.path() + "/in-" + suffix, out = dir_.path() + "/out-" + suffix;
        ASSERT_TRUE(QDir().mkpath(in));
        std::vector<WrittenForm> forms;
        for (const WrittenForm& form : velarion::testing::written_forms())
            if (!pdf || drawable(velarion::testing::form_text(form)))
                forms.push_back(form);
        QStringList inputs;
        for (size_t i = 0; i < forms.size(); ++i) {
            inputs << QStringLiteral("%1/form%2.%3").arg(in).arg(i).arg(suffix);
            write(inputs.back(), velarion::testing::form_text(forms[i]));
        }
        BatchOptions options;
        options.format = QStringLiteral("txt");
        options.style = AliasStyle::PLACEHOLDER;
        options.session_per_file = true;
        options.report_path = QString();
        BatchProcessor processor(inputs, out, options);
        ASSERT_EQ(processor.run(), 0);
        ASSERT_EQ(processor.results().size(), forms.size());
        for (size_t i = 0; i < forms.size(); ++i) {
            const BatchFileResult& result = processor.results()[i];
            ASSERT_EQ(result.status, BatchFileStatus::OK)
                << forms[i].name << ": " << result.error.toStdString();
            const QString anonymized = load_document(result.output).plain_text;
            WrittenForm expected = forms[i];
            std::vector<QString> drawn; // keeps the pieces' texts alive
            if (pdf) {
                drawn.reserve(expected.pieces.size());
                for (velarion::testing::FormPiece& piece : expected.pieces) {
                    drawn.push_back(as_drawn(QString::fromUtf16(piece.text)));
                    piece.text = reinterpret_cast<const char16_t*>(drawn.back().utf16());
                }
            }
            EXPECT_TRUE(velarion::testing::anonymized_pattern(expected)
                            .match(pdf ? as_drawn(anonymized).trimmed() : anonymized)
                            .hasMatch())
                << suffix.toStdString() << ", " << forms[i].name << ":\n  read "
                << load_document(inputs[static_cast<int>(i)]).plain_text.toStdString() << "\n  gave "
                << anonymized.toStdString();
        }
    }

    QTemporaryDir dir_;
};

} // namespace

TEST_F(WrittenFormsBatch, Txt) {
    check_format(QStringLiteral("txt"), velarion::batch_test::write_text);
}

TEST_F(WrittenFormsBatch, Docx) {
    check_format(QStringLiteral("docx"), write_docx);
}

TEST_F(WrittenFormsBatch, Pdf) {
    check_format(QStringLiteral("pdf"), write_pdf);
}
