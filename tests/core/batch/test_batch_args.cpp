/*
 * Checks how BatchArgs turns a command line into fields, which lines it refuses and with what
 * message, and how its usage and help texts are laid out. The helper parse() puts a program name
 * in front, so the tests list just the arguments. The helper failure() goes through parse() and
 * turns the exception into its message, which lets a table of bad lines be compared as strings.
 */
#include "core/batch_args.h"

#include <gtest/gtest.h>

using velarion::BatchArgs;

namespace {

BatchArgs parse(QStringList args) {
    args.prepend(QStringLiteral("velarion"));
    return BatchArgs::parse(args);
}

// Gives "parsed" when nothing is thrown, so a line that is wrongly accepted shows up as a plain
// mismatch. Exceptions other than std::invalid_argument pass through and fail the test.
std::string failure(QStringList args) {
    try {
        parse(std::move(args));
    } catch (const std::invalid_argument& e) {
        return e.what();
    }
    return "parsed";
}

} // namespace

TEST(BatchArgs, MinimalCommandLine) {
    const BatchArgs a = parse({"--batch", "a.pdf", "b.txt", "--out", "outdir"});
    EXPECT_TRUE(a.batch);
    EXPECT_EQ(a.files, (QStringList{"a.pdf", "b.txt"}));
    EXPECT_EQ(a.out, QStringLiteral("outdir"));
    EXPECT_EQ(a.format, QStringLiteral("auto"));
    EXPECT_FALSE(a.style.has_value());
    EXPECT_FALSE(a.report.has_value());
    EXPECT_FALSE(a.session_per_file);
    EXPECT_FALSE(a.verbose);
}

TEST(BatchArgs, EveryOptionInAnyOrder) {
    const BatchArgs expected{true, {"x.docx"},       "o", "txt", QString("placeholder"), true,
                             true, QString("r.json")};
    // Four spellings of one result: values as separate words, values after "=", shortened option
    // names, and repeated options. In the last, "--out first --out o" must give "o", so the later
    // value wins.
    const QList<QStringList> lines = {
        {"--batch", "x.docx", "--out", "o", "--format", "txt", "--style", "placeholder", "--session-per-file",
         "--verbose", "--report", "r.json"},
        {"--report=r.json", "--verbose", "--session-per-file", "--style=placeholder", "--format=txt",
         "--out=o", "--batch", "x.docx"},
        {"--ou", "o", "--fo", "txt", "--st", "placeholder", "--se", "--ve", "--rep", "r.json", "--ba",
         "x.docx"},
        {"--verbose", "--verbose", "--out", "first", "--out", "o", "--batch", "--batch", "x.docx", "--format",
         "txt", "--style", "placeholder", "--session-per-file", "--report", "r.json"},
    };
    for (const QStringList& line : lines)
        EXPECT_EQ(parse(line), expected) << line.join(' ').toStdString();
}

TEST(BatchArgs, FilesMayStandBetweenOptions) {
    // The first word after --out is its value, so "o" is not counted among the files.
    EXPECT_EQ(parse({"--out", "o", "a", "b", "--batch"}).files, (QStringList{"a", "b"}));
    EXPECT_EQ(parse({"--batch", "--out", "o", "a"}).files, (QStringList{"a"}));
}

TEST(BatchArgs, DoubleDashEndsOptionReading) {
    // After "--" even "--verbose" is a file name; without it, the leading dash makes "-dash.txt"
    // an unknown option.
    EXPECT_EQ(parse({"--batch", "--out", "o", "--", "-dash.txt", "--verbose"}).files,
              (QStringList{"-dash.txt", "--verbose"}));
    EXPECT_EQ(failure({"--batch", "--out", "o", "-dash.txt"}), "Argument parsing failed: 2");
}

TEST(BatchArgs, UsageErrorsAndHelp) {
    struct Case {
        QStringList args;
        std::string message;
    };
    // The number ending the message is 2 for a usage error and 0 for a help request. "--s" is
    // refused because it begins both --style and --session-per-file, while the longer "--st" and
    // "--se" are accepted above.
    const Case cases[] = {
        {{"--batch", "a.pdf"}, "Argument parsing failed: 2"}, // --out is required
        {{"--batch", "--out", "o"}, "--batch flag specified but no files given"},
        {{"--batch"}, "Argument parsing failed: 2"},                         // required check comes first
        {{"--batch", "a", "--out", "o", "b"}, "Argument parsing failed: 2"}, // second run of paths
        {{"--batch", "a", "--out", "o", "--format", "PDF"}, "Argument parsing failed: 2"},
        {{"--batch", "a", "--out", "o", "--style", "char_scrambler"}, "Argument parsing failed: 2"},
        {{"--batch", "a", "--out"}, "Argument parsing failed: 2"},                  // missing value
        {{"--batch", "a", "--out", "--verbose"}, "Argument parsing failed: 2"},     // value is an option
        {{"--batch", "a", "--out", "o", "--s", "x"}, "Argument parsing failed: 2"}, // ambiguous prefix
        {{"--batch", "a", "--out", "o", "--bogus"}, "Argument parsing failed: 2"},
        {{"--batch", "a", "--out", "o", "--verbose=yes"}, "Argument parsing failed: 2"},
        {{"--batch", "--help"}, "Argument parsing failed: 0"},
        {{"-h"}, "Argument parsing failed: 0"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(failure(c.args), c.message) << c.args.join(' ').toStdString();
    // The counterpart of the refused "PDF": format names are matched with their case.
    EXPECT_EQ(parse({"--batch", "a", "--out", "o", "--format", "pdf"}).format, QStringLiteral("pdf"));
}

TEST(BatchArgs, NoBatchFlagAllowsNoFiles) {
    const BatchArgs a = parse({"--out", "o"});
    // An empty file list is an error just when --batch is given.
    EXPECT_FALSE(a.batch);
    EXPECT_TRUE(a.files.isEmpty());
}

TEST(BatchArgs, UsageAndHelpTexts) {
    const QString usage = BatchArgs::usage_text("velarion");
    EXPECT_TRUE(usage.startsWith("usage: velarion [-h] [--batch] --out OUT [--format {auto,pdf,txt}]\n"));
    EXPECT_TRUE(usage.endsWith("[files ...]\n"));
    for (const QString& line : usage.split('\n'))
        EXPECT_LE(line.size(), 78);
    const QString help = BatchArgs::help_text("velarion");
    EXPECT_TRUE(help.contains("\nVelarion batch mode for processing multiple documents\n"));
    EXPECT_TRUE(help.contains("  files                 List of file paths to anonymize\n"));
    EXPECT_TRUE(help.contains("  --out OUT             Output directory for anonymized files\n"));
    // Descriptions start at column 24. This option takes 25 characters with its indent, so its
    // description moves to the next line, unlike that of --out.
    EXPECT_TRUE(
        help.contains("  --format {auto,pdf,txt}\n                        Output format (default: auto)\n"));
    EXPECT_TRUE(help.contains("  --report REPORT       Path to JSON report file (optional)\n"));
}
