/*
 * Pins down the value behaviour of the document records: which output modes follow from the
 * fields, how records compare and copy, how modes map to their text names, and how HTML text is
 * escaped. The records are built in memory, so no reader runs and no file is opened.
 */
#include "core/document_readers/document_models.h"

#include <gtest/gtest.h>

namespace {

using velarion::AnonymizedDocument;
using velarion::LoadedDocument;
using velarion::OutputMode;
using velarion::OutputModes;

// The other fields are fixed, so two documents made with the same arguments differ only in what a
// test changes afterwards.
LoadedDocument loaded(const QString& markdown, bool preserve) {
    LoadedDocument doc;
    doc.plain_text = QStringLiteral("testo");
    doc.markdown_text = markdown;
    doc.source_format = QStringLiteral("txt");
    doc.source_path = QStringLiteral("/tmp/a.txt");
    doc.preserve_format_supported = preserve;
    return doc;
}

TEST(DocumentModels, AvailableOutputModesFollowTheFields) {
    struct Case {
        QString markdown;
        bool preserve;
        OutputModes expected;
    };
    // PLAIN is expected even with nothing else set. MARKDOWN hangs on the text being non-empty,
    // not on its having visible characters, so "\n" and "   " both count.
    const Case cases[] = {
        {QString(), false, {OutputMode::PLAIN}},
        {QStringLiteral("\n"), false, {OutputMode::PLAIN, OutputMode::MARKDOWN}},
        {QStringLiteral("   "), false, {OutputMode::PLAIN, OutputMode::MARKDOWN}},
        {QString(), true, {OutputMode::PLAIN, OutputMode::PRESERVED}},
        {QStringLiteral("# T"), true, {OutputMode::PLAIN, OutputMode::MARKDOWN, OutputMode::PRESERVED}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(loaded(c.markdown, c.preserve).available_output_modes(), c.expected)
            << c.markdown.toStdString() << " " << c.preserve;
}

TEST(DocumentModels, ModesAreComputedAfreshAndEarlierSetsStay) {
    LoadedDocument doc = loaded(QString(), false);
    // A set taken earlier is a value of its own: it must keep PLAIN alone after the Markdown text
    // is filled in.
    const OutputModes before = doc.available_output_modes();
    doc.markdown_text = QStringLiteral("x");
    EXPECT_EQ(doc.available_output_modes(), (OutputModes{OutputMode::PLAIN, OutputMode::MARKDOWN}));
    EXPECT_EQ(before, OutputModes{OutputMode::PLAIN});
    // Inserting into the returned set must not reach back into the document.
    OutputModes changed = doc.available_output_modes();
    changed.insert(OutputMode::PRESERVED);
    EXPECT_FALSE(doc.available_output_modes().contains(OutputMode::PRESERVED));
}

TEST(DocumentModels, EachRecordOwnsItsWarnings) {
    LoadedDocument a = loaded(QString(), false);
    const LoadedDocument b = loaded(QString(), false);
    a.warnings.append(QStringLiteral("w"));
    EXPECT_TRUE(b.warnings.isEmpty());
    EXPECT_NE(a, b);

    AnonymizedDocument x;
    const AnonymizedDocument y;
    x.warnings.append(QStringLiteral("w"));
    EXPECT_TRUE(y.warnings.isEmpty());
}

TEST(DocumentModels, OutputModeValues) {
    EXPECT_TRUE(OutputMode::MARKDOWN == QStringLiteral("markdown"));
    // Names are matched by exact case, so "Markdown" is not equal, and "Plain" below yields no
    // mode at all.
    EXPECT_FALSE(OutputMode::MARKDOWN == QStringLiteral("Markdown"));
    EXPECT_EQ(velarion::output_mode_value(OutputMode::PLAIN), QStringLiteral("plain"));
    EXPECT_EQ(velarion::output_mode_value(OutputMode::PRESERVED), QStringLiteral("preserved"));
    EXPECT_EQ(velarion::output_mode_from_value(QStringLiteral("preserved")), OutputMode::PRESERVED);
    EXPECT_EQ(velarion::output_mode_from_value(QStringLiteral("Plain")), std::nullopt);
}

TEST(DocumentModels, PreservedOutputPathLeavesAvailableOutputsAlone) {
    AnonymizedDocument doc;
    doc.available_outputs = {OutputMode::PLAIN, OutputMode::PRESERVED};
    // Copied before the path is set, so the inequality at the end can only come from the path.
    const AnonymizedDocument before = doc;
    doc.preserved_output_path = QStringLiteral("/tmp/out.pdf");
    EXPECT_EQ(doc.available_outputs, before.available_outputs);
    EXPECT_NE(doc, before);
}

TEST(DocumentModels, HtmlEscapingOfReaderTexts) {
    EXPECT_EQ(velarion::escape_html(QStringLiteral("a & <b> \"c\" 'd' é\n")),
              QStringLiteral("a &amp; &lt;b&gt; &quot;c&quot; &#x27;d&#x27; é\n"));
    // Text that is already escaped gets escaped again; the function does not look for existing
    // entities.
    EXPECT_EQ(velarion::escape_html(QStringLiteral("&amp;")), QStringLiteral("&amp;amp;"));
}

} // namespace
