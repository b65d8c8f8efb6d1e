// The PDF reader on hostile files and against its time budgets: files that would hang Poppler or take
// gigabytes are refused before it interprets a page, the OCR pass stops at its budget, and pages are
// recognised by several engines at once with their texts in page order.

#include "core/document_readers/pdf_reader.h"
#include "core/document_readers/pdf_structure_check.h"

#include "ocr_test_support.h"
#include "pdf_builder.h"

#include <poppler-qt6.h>

#include <csignal>
#include <functional>

namespace {

using namespace velarion;
using readers_test::PdfBuilder;
using readers_test::ScopedSetting;
namespace internal = velarion::pdf_reader_internal;

class PdfReaderLimits : public readers_test::OcrFixture {
protected:
    void TearDown() override {
        internal::set_read_budget_ms(internal::kDefaultReadBudgetMs);
        internal::set_ocr_budget_ms(internal::kDefaultOcrBudgetMs);
        internal::set_ocr_workers(0);
        OcrFixture::TearDown();
    }

    // A stand-in engine running `body` (shell; "$1" is the page image, "$2.txt" the output).
    void use_engine(const QString& body) {
        const QString script = path(QStringLiteral("engine.sh"));
        readers_test::write_script(script, body);
        engine_setting_ = std::make_unique<ScopedSetting>(settings_keys::TESSERACT_CMD, script);
        data_setting_ = std::make_unique<ScopedSetting>(
            settings_keys::TESSDATA_DIR, data_folder(QStringLiteral("fake-data"), {QStringLiteral("eng")}));
    }

    QString log_path() const { return path(QStringLiteral("engine.log")); }
    QStringList log_lines() const {
        QFile log(log_path());
        if (!log.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(log.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
};

TEST_F(PdfReaderLimits, HostileFilesAreRefusedBeforePopplerReadsThem) {
    use_engine(QStringLiteral("echo called >> '%1'\nprintf x > \"$2.txt\"").arg(log_path()));
    struct Case {
        const char* name;
        std::function<void(const QString&)> make;
        PdfLimitError::Kind kind;
    };
    const Case cases[] = {
        // Poppler's text extraction runs for hours on this one.
        {"forms 14 deep, 8 drawings each",
         [](const QString& f) { readers_test::write_nested_forms_pdf(f, 14, 8); },
         PdfLimitError::Kind::FormNesting},
        // Rendering it for OCR never ends.
        {"image of 200000 x 200000",
         [](const QString& f) { readers_test::write_declared_image_pdf(f, 200000, 200000); },
         PdfLimitError::Kind::ImageBytes},
        // Rendering it takes 5 GB.
        {"a million q", [](const QString& f) { readers_test::write_saved_states_pdf(f, 1000000); },
         PdfLimitError::Kind::SavedStates},
    };
    int n = 0;
    for (const Case& c : cases) {
        const QString file = path(QStringLiteral("hostile%1.pdf").arg(++n));
        c.make(file);
        for (const auto& read : std::vector<std::function<void()>>{
                 [&] { load_pdf_document(file); }, [&] { internal::extract_via_ocr(file); }}) {
            try {
                read();
                ADD_FAILURE() << c.name << ": read";
            } catch (const PdfLimitError& e) {
                EXPECT_EQ(e.kind, c.kind) << c.name;
                EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith(QStringLiteral("PDF rifiutato: ")))
                    << e.what();
            }
        }
    }
    EXPECT_TRUE(log_lines().isEmpty()) << "the engine was started";
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PdfReaderLimits, ReadingTheTextLayerHasATimeBudget) {
    const QString file = path(QStringLiteral("text.pdf"));
    readers_test::write_text_pdf(file,
                                 {QStringLiteral("Il signor Mario Rossi abita a Milano, in via Roma.")});
    ASSERT_TRUE(load_pdf_document(file).plain_text.contains(QStringLiteral("Mario Rossi")));
    internal::set_read_budget_ms(0);
    try {
        load_pdf_document(file);
        FAIL() << "no error";
    } catch (const PdfLimitError& e) {
        EXPECT_EQ(e.kind, PdfLimitError::Kind::TimeBudget);
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral(
                      "Lettura del PDF interrotta: non è terminata entro il tempo massimo di 0 secondi."));
    }
}

TEST_F(PdfReaderLimits, TheOcrPassStopsAtItsBudgetAndLeavesNothingBehind) {
    // Every engine records its process id, then hangs.
    use_engine(QStringLiteral("echo $$ >> '%1'\nexec sleep 60").arg(log_path()));
    internal::set_ocr_workers(2);
    internal::set_ocr_budget_ms(1500);
    const QString file = path(QStringLiteral("scan.pdf"));
    readers_test::write_marked_pages_pdf(file, {200, 200, 200, 200});
    try {
        load_pdf_document(file);
        FAIL() << "no error";
    } catch (const OcrBudgetError& e) {
        EXPECT_EQ(
            QString::fromUtf8(e.what()),
            QStringLiteral("Il riconoscimento ottico (OCR) del documento non è terminato entro il tempo "
                           "massimo di 2 secondi ed è stato interrotto."));
    }
    const QStringList pids = log_lines();
    ASSERT_EQ(pids.size(), 2) << "two engines at once, none started after the budget ran out";
    for (const QString& pid : pids)
        EXPECT_NE(::kill(static_cast<pid_t>(pid.toInt()), 0), 0)
            << "engine " << pid.toStdString() << " still runs";
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PdfReaderLimits, RenderingStopsThroughTheAbortCallback) {
    PdfBuilder pdf;
    QByteArray content;
    for (int i = 0; i < 200; ++i)
        content += QByteArray::number(i) + " 0 1 100 re f\n";
    const int page_number = pdf.page(content, QByteArray(), 200, 100);
    const QString file = path(QStringLiteral("drawn.pdf"));
    pdf.write(file, pdf.pages_node({page_number}));
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(file);
    ASSERT_TRUE(document);
    const std::unique_ptr<Poppler::Page> page = document->page(0);
    ASSERT_TRUE(page);

    const QImage image = internal::render_page_for_ocr(*page, TimeBudget::unlimited());
    EXPECT_EQ(image.size(), QSize(400, 200));
    // Poppler asks whether to go on as it draws: a spent budget stops it and no image comes back.
    EXPECT_THROW(internal::render_page_for_ocr(*page, TimeBudget::of_ms(0)), OcrBudgetError);
}

// A page of 5000 x 5000 points would be 10000 x 10000 pixels at 144 dpi; it is rendered within the pixel
// cap, at the resolution render_dpi_for_page gives, while an ordinary page keeps 144 dpi.
TEST_F(PdfReaderLimits, ALargePageIsRenderedWithinThePixelCap) {
    PdfBuilder pdf;
    const int large = pdf.page("0 0 1 1 re f", QByteArray(), 5000, 5000);
    const int small = pdf.page("0 0 1 1 re f", QByteArray(), 300, 200);
    const QString file = path(QStringLiteral("large.pdf"));
    pdf.write(file, pdf.pages_node({large, small}));
    const std::unique_ptr<Poppler::Document> document = Poppler::Document::load(file);
    ASSERT_TRUE(document);

    const QImage image = internal::render_page_for_ocr(*document->page(0), TimeBudget::unlimited());
    ASSERT_FALSE(image.isNull());
    EXPECT_LE(double(image.width()) * image.height(), kMaxRenderPixels);
    const double dpi = render_dpi_for_page(5000, 5000);
    EXPECT_NEAR(image.width(), 5000 * dpi / 72, 1);
    EXPECT_NEAR(image.height(), 5000 * dpi / 72, 1);

    EXPECT_EQ(internal::render_page_for_ocr(*document->page(1), TimeBudget::unlimited()).size(),
              QSize(600, 400));
}

// Four pages 200 to 800 pixels wide at 144 dpi; the engine answers with the width of the image it got and
// takes longer on the narrower pages, so that later pages finish first when engines run side by side.
TEST_F(PdfReaderLimits, PagesAreRecognisedSideBySideAndKeepTheirOrder) {
    use_engine(QStringLiteral("w=$(od -An -tu1 -j18 -N2 \"$1\" | awk '{print $1*256+$2}')\n"
                              "echo \"start $w\" >> '%1'\n"
                              "echo \"${OMP_THREAD_LIMIT:-none}\" >> '%1.threads'\n"
                              "sleep $(awk \"BEGIN{print (1000-$w)/1000}\")\n"
                              "echo \"end $w\" >> '%1'\n"
                              "printf \"W$w\\n\" > \"$2.txt\"")
                   .arg(log_path()));
    const QString file = path(QStringLiteral("scan.pdf"));
    readers_test::write_marked_pages_pdf(file, {100, 200, 300, 400});

    // Whether an engine started while another was still running.
    const auto overlapped = [](const QStringList& lines) {
        int running = 0;
        bool overlap = false;
        for (const QString& line : lines) {
            if (line.startsWith(QStringLiteral("start"))) {
                overlap = overlap || running > 0;
                ++running;
            } else {
                --running;
            }
        }
        return overlap;
    };
    // A limit of the caller's own is no excuse for an engine to spin on more threads.
    const readers_test::ScopedEnv caller_limit("OMP_THREAD_LIMIT", QByteArray("8"));
    for (int workers : {4, 1}) {
        QFile::remove(log_path());
        QFile::remove(log_path() + QStringLiteral(".threads"));
        internal::set_ocr_workers(workers);
        const LoadedDocument doc = load_pdf_document(file);
        EXPECT_EQ(doc.plain_text, QStringLiteral("W200\n\n\nW400\n\n\nW600\n\n\nW800")) << workers;
        EXPECT_EQ(doc.warnings, (QStringList{PDF_OCR_READ_WARNING, PDF_PRESERVE_WARNING}));
        const QStringList lines = log_lines();
        EXPECT_EQ(lines.size(), 8);
        EXPECT_EQ(overlapped(lines), workers > 1) << lines.join(QLatin1Char('|')).toStdString();
        // Every engine runs one thread of its own, also a lone one (its threads spin for every busy core).
        QFile threads(log_path() + QStringLiteral(".threads"));
        ASSERT_TRUE(threads.open(QIODevice::ReadOnly));
        EXPECT_EQ(threads.readAll(), QByteArray("1\n1\n1\n1\n"));
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

TEST_F(PdfReaderLimits, TheFirstFailingPageEndsTheParallelPass) {
    use_engine(QStringLiteral("w=$(od -An -tu1 -j18 -N2 \"$1\" | awk '{print $1*256+$2}')\n"
                              "if [ \"$w\" = 400 ]; then echo 'page broke' >&2; exit 2; fi\n"
                              "printf \"W$w\" > \"$2.txt\""));
    internal::set_ocr_workers(3);
    const QString file = path(QStringLiteral("scan.pdf"));
    readers_test::write_marked_pages_pdf(file, {100, 200, 300});
    try {
        load_pdf_document(file);
        FAIL() << "no error";
    } catch (const TesseractError& e) {
        EXPECT_EQ(e.status, 2);
        EXPECT_EQ(e.message, QStringLiteral("page broke"));
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
