/*
 * Tests how a file name and the file behind it decide what happens to a document: which suffix is
 * read from the path, which reader gets the file, and which error comes out. load_document is
 * checked for the whole result and read_document for the plain text alone. The cases pin an order:
 * the suffix is judged first, then the kind, name and size of the file, and then the reader runs
 * with its own errors. Error messages are compared whole, in Italian, so rewording one breaks a
 * test here. Temporary paths and the replaceable OCR engine come from the fixture base class.
 */
#include "core/document_readers/reader_factory.h"

#include "core/document_readers/docx_reader.h"
#include "core/document_readers/pdf_reader.h"
#include "core/document_readers/txt_reader.h"

#include "ocr_test_support.h"

#include <QDir>
#include <QFile>

#include <cstdio>

#include <sys/stat.h>

namespace {

using namespace velarion;
using readers_test::write_bytes;

// Adds one helper to the OCR fixture, which supplies path() and the engine setup. The suffix table
// below has its own suite name because gtest does not let TEST and TEST_F share a suite.
class ReaderFactory : public readers_test::OcrFixture {
protected:
    // Turns the exception into its message, so a test can compare the text with EXPECT_EQ. An
    // exception of another type is not caught here and fails the calling test.
    QString invalid_argument_of(const QString& file) {
        try {
            load_document(file);
        } catch (const std::invalid_argument& e) {
            return QString::fromUtf8(e.what());
        }
        // Reached only when the load returns normally. A visible marker makes the failed
        // comparison explain itself, and it cannot be mistaken for an empty message.
        return QStringLiteral("<no invalid_argument>");
    }
};

// The suffix runs from the last dot of the last path component and is lower-cased:
// "/x/Report.Final.PDF" gives ".pdf" and "archive.tar.gz" gives ".gz". A dot that opens the name,
// ends it or sits in a folder name gives no suffix.
TEST(ReaderFactorySuffix, SuffixesAndSupport) {
    struct Case {
        const char* path;
        const char* suffix;
        bool supported;
    };
    // Support is an exact list, not a family of similar names: .md is accepted but .markdown is
    // not, and .docx but not .doc.
    const Case cases[] = {{"/x/Report.Final.PDF", ".pdf", true},
                          {"archive.tar.gz", ".gz", false},
                          {"README", "", false},
                          {"/a.b/.md", "", false},
                          {"x.md", ".md", true},
                          {"notes.MD", ".md", true},
                          {"name.", "", false},
                          {"letter.doc", ".doc", false},
                          {"Scan.JPG", ".jpg", true},
                          {"a.tiff", ".tiff", true},
                          {"a.tif", ".tif", true},
                          {"a.bmp", ".bmp", true},
                          {"a.jpeg", ".jpeg", true},
                          {"a.png", ".png", true},
                          {"a.docx", ".docx", true},
                          {"a.csv", ".csv", true},
                          {"a.log", ".log", true},
                          {"a.txt", ".txt", true},
                          {"a.markdown", ".markdown", false},
                          {"a.gif", ".gif", false},
                          {"a.rtf", ".rtf", false},
                          {"/dir.pdf/file", "", false}};
    for (const Case& c : cases) {
        EXPECT_EQ(file_suffix(QString::fromUtf8(c.path)), QString::fromUtf8(c.suffix)) << c.path;
        EXPECT_EQ(is_supported(QString::fromUtf8(c.path)), c.supported) << c.path;
    }
}

// None of these files is created. Getting the suffix message instead of a missing-file error is
// what shows that the name is judged first.
TEST_F(ReaderFactory, UnsupportedSuffixesAreRefusedWithoutOpeningTheFile) {
    EXPECT_EQ(invalid_argument_of(path(QStringLiteral("archive.tar.gz"))),
              QStringLiteral("Estensione non supportata: .gz"));
    EXPECT_EQ(invalid_argument_of(path(QStringLiteral("README"))),
              QStringLiteral("Estensione non supportata: "));
    // The only dot opens the name, so there is no suffix, and the message ends right after the
    // colon and space even though ".md" is a supported ending.
    EXPECT_EQ(invalid_argument_of(path(QStringLiteral(".md"))),
              QStringLiteral("Estensione non supportata: "));
    // The message shows the lower-cased suffix, not the spelling in the path.
    EXPECT_EQ(invalid_argument_of(path(QStringLiteral("letter.DOC"))),
              QStringLiteral("Estensione non supportata: .doc"));
    EXPECT_THROW(read_document(path(QStringLiteral("letter.doc"))), std::invalid_argument);
}

// The test above catches this same failure as std::invalid_argument, so UnsupportedFormatError
// must stay catchable as both types.
TEST_F(ReaderFactory, OnlyAnUnsupportedSuffixGivesTheUnsupportedFormatError) {
    try {
        load_document(path(QStringLiteral("letter.doc")));
        ADD_FAILURE() << "no error for letter.doc";
    } catch (const UnsupportedFormatError& e) {
        EXPECT_STREQ(e.what(), "Estensione non supportata: .doc");
    }
    // A supported file that cannot be read fails with its reader's error, of another kind.
    const QString missing = path(QStringLiteral("missing.txt"));
    // The inner catch swallows the wrong type, so in that case both the recorded failure and
    // EXPECT_THROW report it. Any other exception passes through the inner try and satisfies
    // EXPECT_THROW.
    EXPECT_THROW(
        {
            try {
                load_document(missing);
            } catch (const UnsupportedFormatError&) {
                ADD_FAILURE() << "a failed read reported as an unsupported format";
            }
        },
        std::exception);
}

TEST_F(ReaderFactory, TextAndMarkdownFiles) {
    // The input has \r\n and \n line ends, a heading and bold marks. markdown_text keeps the marks
    // and changes only the line ends; plain_text also loses the marks and the final newline.
    const QByteArray markdown = "# Titolo\r\n\r\nCiao **Mario**\n";
    for (const char* name : {"notes.md", "notes2.MD"}) {
        const QString file = path(QString::fromUtf8(name));
        write_bytes(file, markdown);
        const LoadedDocument doc = load_document(file);
        EXPECT_EQ(doc.markdown_text, QStringLiteral("# Titolo\n\nCiao **Mario**\n"));
        EXPECT_EQ(doc.plain_text, QStringLiteral("Titolo\n\nCiao Mario"));
        EXPECT_EQ(doc.source_format, QStringLiteral("md"));
        EXPECT_EQ(doc.source_path, file);
        EXPECT_TRUE(doc.rich_text_html.isEmpty());
        EXPECT_FALSE(doc.preserve_format_supported);
        EXPECT_EQ(doc.available_output_modes(), (OutputModes{OutputMode::PLAIN, OutputMode::MARKDOWN}));
    }
    // In these formats asterisks are content, not markup, so they survive in plain_text, as does
    // the final newline that the Markdown path drops.
    for (const char* name : {"data.csv", "app.log", "a.txt"}) {
        const QString file = path(QString::fromUtf8(name));
        write_bytes(file, "nome;cognome\r\n**Mario**;Rossi\r\n");
        const LoadedDocument doc = load_document(file);
        EXPECT_EQ(doc.plain_text, QStringLiteral("nome;cognome\n**Mario**;Rossi\n")) << name;
        EXPECT_TRUE(doc.markdown_text.isEmpty());
        // section with index -1 takes the part after the last dot, so "data.csv" must report "csv"
        // and not a common "txt".
        EXPECT_EQ(doc.source_format, QString::fromUtf8(name).section(QLatin1Char('.'), -1));
        EXPECT_EQ(doc.available_output_modes(), OutputModes{OutputMode::PLAIN});
        EXPECT_EQ(read_document(file), doc.plain_text);
    }
    const QString empty = path(QStringLiteral("empty.txt"));
    // A text file of zero bytes is a valid empty document, unlike the zero-byte PDF and PNG
    // further down, which are errors.
    write_bytes(empty, QByteArray());
    EXPECT_TRUE(load_document(empty).plain_text.isEmpty());
}

TEST_F(ReaderFactory, ImagesGoThroughOcr) {
    // The doubled backslashes hand over the two-character escapes \n and \f. They are expected
    // back as a real newline and form feed, and neither is trimmed from the text.
    use_fake_engine(QStringLiteral("Mario Rossi\\n\\f"));
    // The drawn "x" differs from the text expected below, so a match proves that the text came
    // from the engine.
    const QImage image = readers_test::text_image({QStringLiteral("x")}, 120, 60);
    // Each entry holds the file name, the format name Qt saves with, and the expected
    // source_format. The last follows the lower-cased suffix, so "Scan.JPG" gives "jpg" although
    // it is saved as "JPEG".
    for (const auto& [name, format, source] :
         {std::tuple{"photo.png", "PNG", "png"}, std::tuple{"Scan.JPG", "JPEG", "jpg"},
          std::tuple{"page.tiff", "TIFF", "tiff"}, std::tuple{"page.bmp", "BMP", "bmp"}}) {
        const QString file = path(QString::fromUtf8(name));
        // Saving depends on Qt's image plugins, TIFF among them. Stopping here keeps a missing
        // plugin from looking like a reader error.
        ASSERT_TRUE(image.save(file, format)) << name;
        const LoadedDocument doc = load_document(file);
        EXPECT_EQ(doc.plain_text, QStringLiteral("Mario Rossi\n\f")) << name;
        EXPECT_EQ(doc.markdown_text, doc.plain_text);
        EXPECT_TRUE(doc.rich_text_html.isEmpty());
        EXPECT_EQ(doc.source_format, QString::fromUtf8(source));
        EXPECT_FALSE(doc.preserve_format_supported);
        EXPECT_TRUE(doc.warnings.isEmpty());
        EXPECT_EQ(read_document(file), doc.plain_text);
    }
}

TEST_F(ReaderFactory, DocxAndPdfGoToTheirReaders) {
    const QString docx = path(QStringLiteral("Lettera.DOCX"));
    readers_test::write_docx(
        docx, readers_test::paragraph(QString(), readers_test::run(QStringLiteral("Gentile Mario"))));
    // Comparing whole documents with a direct reader call shows that the factory changes nothing
    // in the result. The upper-case names check that the choice of reader ignores case.
    EXPECT_EQ(load_document(docx), load_docx_document(docx));

    // Called before either PDF load, so both sides of the comparison run under the same OCR setup.
    use_no_language();
    const QString pdf = path(QStringLiteral("REPORT.PDF"));
    readers_test::write_text_pdf(pdf, {QStringLiteral("Relazione annuale di Mario Rossi, Milano 2024")});
    EXPECT_EQ(load_document(pdf), load_pdf_document(pdf));
}

TEST_F(ReaderFactory, ReaderFailuresPassThrough) {
    const QString missing_pdf = path(QStringLiteral("x.pdf"));
    // Support depends on the name alone, so a file that does not exist still counts as supported.
    EXPECT_TRUE(is_supported(missing_pdf));
    EXPECT_THROW(load_document(missing_pdf), FileReadError);
    EXPECT_THROW(load_document(path(QStringLiteral("x.txt"))), FileReadError);
    // The type depends on the reader: a missing .docx is expected as DocxReadError, while a
    // missing .pdf or .txt is expected as FileReadError.
    EXPECT_THROW(load_document(path(QStringLiteral("x.docx"))), DocxReadError);
    const QString zero_pdf = path(QStringLiteral("zero.pdf"));
    write_bytes(zero_pdf, QByteArray());
    // The file exists and is regular, so it gets past the file checks and fails only when its
    // content is parsed.
    EXPECT_THROW(load_document(zero_pdf), PdfReadError);
    const QString zero_png = path(QStringLiteral("zero.png"));
    write_bytes(zero_png, QByteArray());
    // With an engine that would answer, the error has to come from opening the image and not from
    // OCR.
    use_fake_engine(QStringLiteral("x"));
    EXPECT_THROW(load_document(zero_png), ImageOpenError);
}

TEST_F(ReaderFactory, OnlyRegularFilesReachAReader) {
    // Nothing here may block: a FIFO is refused before any reader opens it, whatever the reader.
    for (const char* name : {"pipe.txt", "pipe.md", "pipe.pdf", "pipe.docx", "pipe.png"}) {
        const QString fifo = path(QString::fromUtf8(name));
        // mkfifo wants the name as bytes, hence encodeName. Without the pipe the loop would test a
        // missing file instead, so a failure here ends the test.
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << name;
        try {
            load_document(fifo);
            ADD_FAILURE() << name << " was read";
        } catch (const InputFileError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("Non è un file regolare (pipe, dispositivo o socket): '%1'").arg(fifo));
        }
    }
    // Links to endless devices are followed and refused.
    for (const char* name : {"zero.txt", "random.csv", "zero.pdf"}) {
        const QString link = path(QString::fromUtf8(name));
        // The first argument is the target and the last is the link to create. Only names starting
        // with "random" point to /dev/urandom. Neither device has an end, so reading up to the end
        // of the file would not return.
        ASSERT_TRUE(QFile::link(QString::fromUtf8(name).startsWith("random") ? QStringLiteral("/dev/urandom")
                                                                             : QStringLiteral("/dev/zero"),
                                link));
        EXPECT_THROW(load_document(link), InputFileError) << name;
    }
    // A folder with a document's name is the system's "is a directory".
    const QString folder = path(QStringLiteral("cartella.docx"));
    ASSERT_TRUE(QDir().mkpath(folder));
    try {
        load_document(folder);
        ADD_FAILURE() << "folder read";
    } catch (const FileReadError& e) {
        EXPECT_EQ(e.error_number, EISDIR);
    }
    // An unsupported suffix is still refused by name, without looking at the file.
    const QString other = path(QStringLiteral("pipe.xyz"));
    // This is a FIFO as well, so getting the suffix message instead of the regular-file one pins
    // which check comes first.
    ASSERT_EQ(::mkfifo(QFile::encodeName(other).constData(), 0600), 0);
    EXPECT_EQ(invalid_argument_of(other), QStringLiteral("Estensione non supportata: .xyz"));
}

// A path that leads nowhere for a reason of its own is named for it, whatever the reader: a loop of
// symbolic links, and a name whose bytes were not UTF-8 (they reach the program as U+FFFD).
TEST_F(ReaderFactory, ALinkLoopAndANameThatIsNotUtf8AreSaidForWhatTheyAre) {
    for (const char* name : {"loop.txt", "loop.pdf", "loop.docx", "loop.png"}) {
        const QString link = path(QString::fromUtf8(name));
        // The link is its own target, so following it can never reach a file.
        ASSERT_TRUE(QFile::link(link, link)) << name;
        try {
            load_document(link);
            ADD_FAILURE() << name << " was read";
        } catch (const InputFileError& e) {
            EXPECT_EQ(
                QString::fromUtf8(e.what()),
                QStringLiteral("Collegamento simbolico circolare (il percorso rimanda a se stesso): '%1'")
                    .arg(link))
                << name;
        }
    }
    // A file named in Latin-1 bytes ("résumé.txt"), as a program gets its name from the system.
    const QByteArray native = QFile::encodeName(path(QStringLiteral("r"))) + "\xe9sum\xe9.txt";
    // Created through the C library because a QString cannot carry the lone 0xE9 bytes to the file
    // system.
    FILE* made = std::fopen(native.constData(), "w");
    ASSERT_NE(made, nullptr);
    std::fclose(made);
    const QString as_text = QString::fromLocal8Bit(native);
    // Checks the premise: decoding must have replaced the bytes, or the loop below would test an
    // ordinary missing file.
    ASSERT_TRUE(as_text.contains(QChar::ReplacementCharacter));
    // The second name swaps the four characters ".txt" for ".pdf". No such file was created, yet
    // the same message is expected, now on the way to another reader.
    for (const QString& name : {as_text, as_text.left(as_text.size() - 4) + QStringLiteral(".pdf")}) {
        try {
            load_document(name);
            ADD_FAILURE() << "read";
        } catch (const InputFileError& e) {
            EXPECT_EQ(
                QString::fromUtf8(e.what()),
                QStringLiteral("Il nome del file contiene byte che non sono testo UTF-8: '%1'").arg(name));
        }
    }
}

TEST_F(ReaderFactory, FilesAboveTheSizeLimitAreRefused) {
    struct Case {
        const char* name;
        qint64 limit;
    };
    // Sparse files: the size is there, the disk space is not used.
    for (const Case& c : {Case{"huge.txt", MAX_TEXT_FILE_BYTES}, Case{"huge.pdf", MAX_DOCUMENT_FILE_BYTES},
                          Case{"huge.png", MAX_DOCUMENT_FILE_BYTES}}) {
        const QString file = path(QString::fromUtf8(c.name));
        QFile sparse(file);
        ASSERT_TRUE(sparse.open(QIODevice::WriteOnly));
        // One byte over the limit is the smallest size that must be refused.
        ASSERT_TRUE(sparse.resize(c.limit + 1));
        sparse.close();
        try {
            load_document(file);
            ADD_FAILURE() << c.name << " was read";
        } catch (const InputFileError& e) {
            // The size is shown rounded up to whole megabytes: with a limit of 100 MB, one extra
            // byte reads as 101 MB. Rounding down would print the same number twice.
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("File troppo grande (%1 MB, il limite è %2 MB): '%3'")
                          .arg(c.limit / (1024 * 1024) + 1)
                          .arg(c.limit / (1024 * 1024))
                          .arg(file))
                << c.name;
        }
    }
    // The limits stay generous for real documents.
    EXPECT_GE(MAX_TEXT_FILE_BYTES, 100LL * 1024 * 1024);
    // Documents may not get a lower limit than plain text.
    EXPECT_GE(MAX_DOCUMENT_FILE_BYTES, MAX_TEXT_FILE_BYTES);
}

} // namespace
