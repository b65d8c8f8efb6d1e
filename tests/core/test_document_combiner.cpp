// Loading files into the input: each file read or reported, then one document for them all, alone or
// combined with typed text.

#include "core/document_combiner.h"
#include "core/i18n.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace velarion;

namespace {

// Gives each test its own temporary folder: GoogleTest builds a new fixture object per test, and
// QTemporaryDir removes the folder when that object goes.
class DocumentCombinerTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }
    QString file(const QString& name, const QByteArray& bytes) const {
        QFile out(dir_.filePath(name));
        // ASSERT_TRUE cannot stand here, because it returns without a value and this method
        // returns a QString. The bytes are flushed when the QFile is destroyed on return, before
        // the caller reads the file.
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return out.fileName();
    }
    QTemporaryDir dir_;
};

// Leaves source_path unset. The headings a.txt and b.md expected below therefore come from the
// path in the FileRead, not from the document.
LoadedDocument text_document(const QString& plain, const QString& markdown = {},
                             const QStringList& warnings = {}) {
    LoadedDocument doc;
    doc.plain_text = plain;
    doc.markdown_text = markdown;
    doc.source_format = QStringLiteral("txt");
    doc.warnings = warnings;
    return doc;
}

} // namespace

TEST_F(DocumentCombinerTest, EachFileIsReadOrReportedInOrder) {
    const QString a = file("a.txt", "Prima parte");
    const QString bad = file("c.xyz", "ignoto");
    const QString missing = dir_.filePath("manca.txt");
    QList<std::pair<int, int>> reports;
    // The report comes once per file after it was dealt with, whether read or refused, so three
    // files give 1/3, 2/3 and 3/3.
    const std::vector<FileRead> reads = read_files({a, bad, missing}, nullptr, [&](int done, int total) {
        reports.append({done, total});
    });
    ASSERT_EQ(reads.size(), 3u);
    ASSERT_TRUE(reads[0].document.has_value());
    EXPECT_EQ(reads[0].document->plain_text, QStringLiteral("Prima parte"));
    EXPECT_EQ(reads[0].document->source_path, a);
    EXPECT_FALSE(reads[1].document.has_value());
    EXPECT_EQ(reads[1].error, QStringLiteral("c.xyz: ") + t(QStringLiteral("msg.type_not_supported")));
    EXPECT_FALSE(reads[2].document.has_value());
    // Only the file name in front is fixed; the reason after it may have any wording but must not
    // be empty, which the size check covers.
    EXPECT_TRUE(reads[2].error.startsWith(QStringLiteral("manca.txt: "))) << reads[2].error.toStdString();
    EXPECT_GT(reads[2].error.size(), QStringLiteral("manca.txt: ").size());
    EXPECT_EQ(reports, (QList<std::pair<int, int>>{{1, 3}, {2, 3}, {3, 3}}));
}

TEST_F(DocumentCombinerTest, ACancelStopsBeforeTheNextFile) {
    const QString a = file("a.txt", "uno"), b = file("b.txt", "due");
    std::atomic<bool> cancel{false};
    // The flag is set from the progress report of the first file, so that file is kept and the
    // check ahead of b.txt ends the run.
    const std::vector<FileRead> reads = read_files({a, b}, &cancel, [&](int, int) { cancel = true; });
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].path, a);
    cancel = true;
    EXPECT_TRUE(read_files({a}, &cancel).empty());
}

TEST_F(DocumentCombinerTest, OneFileAloneIsItsOwnDocument) {
    LoadedDocument doc = text_document(QStringLiteral("Contenuto"), {}, {QStringLiteral("avviso")});
    doc.source_path = QStringLiteral("/x/a.txt");
    const CombinedInput input = combine_documents({{QStringLiteral("/x/a.txt"), doc, {}}}, QString());
    ASSERT_TRUE(input.document.has_value());
    // A single file with no typed text is passed through whole, with its own source_path and
    // warnings and without a heading line.
    EXPECT_EQ(*input.document, doc);
    EXPECT_EQ(input.paths, QStringList{"/x/a.txt"});
    EXPECT_TRUE(input.errors.isEmpty());
}

TEST_F(DocumentCombinerTest, SeveralFilesOrTypedTextMakeOneMixedDocument) {
    const FileRead a{
        QStringLiteral("/x/a.txt"), text_document(QStringLiteral("Prima parte"), {}, {"w1"}), {}};
    const FileRead b{
        QStringLiteral("/x/b.md"),
        text_document(QStringLiteral("Titolo\n\nSeconda"), QStringLiteral("# Titolo\n\nSeconda"), {"w2"}),
        {}};
    const FileRead empty{QStringLiteral("/x/vuoto.txt"), text_document(QString()), {}};
    const FileRead bad{QStringLiteral("/x/c.xyz"), std::nullopt, QStringLiteral("c.xyz: non supportato")};
    // A heading goes in front of the text of each file that has some, with a blank line between
    // sections. Markdown is built from the files that bring it, so the first case lists b.md
    // alone; when none does, the plain text is used. Typed text goes first, and even one file then
    // becomes a mixed document.
    const struct {
        const char* what;
        std::vector<FileRead> reads;
        QString existing;
        QString plain;
        QString markdown;
        // Number of files read without error, with or without text: a and empty make 2, while bad
        // does not count.
        int documents;
    } cases[] = {
        {"two files",
         {a, b},
         {},
         "# --- a.txt ---\nPrima parte\n\n# --- b.md ---\nTitolo\n\nSeconda",
         "## b.md\n\n# Titolo\n\nSeconda",
         2},
        {"typed text in front of one file, trimmed as a whole",
         {a},
         "  Nota iniziale",
         "Nota iniziale\n\n# --- a.txt ---\nPrima parte",
         "Nota iniziale\n\n# --- a.txt ---\nPrima parte",
         1},
        {"a file without text counts as read but has no section",
         {a, empty, bad},
         {},
         "# --- a.txt ---\nPrima parte",
         "# --- a.txt ---\nPrima parte",
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const CombinedInput input = combine_documents(c.reads, c.existing);
        ASSERT_TRUE(input.document.has_value());
        EXPECT_EQ(input.document->plain_text, c.plain);
        EXPECT_EQ(input.document->markdown_text, c.markdown);
        EXPECT_EQ(input.document->source_format, QStringLiteral("mixed"));
        EXPECT_FALSE(input.document->source_path.has_value());
        EXPECT_TRUE(input.document->rich_text_html.isEmpty());
        EXPECT_FALSE(input.document->preserve_format_supported);
        EXPECT_EQ(input.documents.size(), c.documents);
        EXPECT_EQ(input.paths.size(), c.documents);
    }
    // Every file's warnings stay with the combined document; errors are listed apart.
    const CombinedInput input = combine_documents({a, bad, b}, QString());
    EXPECT_EQ(input.document->warnings, (QStringList{"w1", "w2"}));
    EXPECT_EQ(input.errors, QStringList{"c.xyz: non supportato"});
}

TEST_F(DocumentCombinerTest, NoTextAtAllGivesNoDocument) {
    const CombinedInput input = combine_documents(
        {{QStringLiteral("/x/vuoto.txt"), text_document(QString()), {}},
         {QStringLiteral("/x/c.xyz"), std::nullopt, QStringLiteral("c.xyz: non supportato")}},
        QStringLiteral("testo digitato"));
    // Typed text alone does not make a document here: at least one file must bring text. The empty
    // file still counts as read.
    EXPECT_FALSE(input.document.has_value());
    EXPECT_EQ(input.documents.size(), 1);
    EXPECT_EQ(input.errors, QStringList{"c.xyz: non supportato"});
    EXPECT_FALSE(combine_documents({}, QString()).document.has_value());
}
