/*
 * Tests how read_txt turns the bytes of a file into text, how files that cannot be read are
 * reported, and how markdown_to_plain_text removes marks. The decoding cases pin an order: UTF-16
 * announced by a byte order mark or betrayed by its zero bytes, then UTF-8, then cp1252, and last
 * Latin-1, which accepts every byte. Line ends \r\n and \r come out as \n whatever the encoding.
 * The reading tests write real files to a temporary folder, while the Markdown table works on
 * strings alone.
 */
#include "core/document_readers/txt_reader.h"

#include "reader_fixtures.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace {

using velarion::FileReadError;
using velarion::markdown_to_plain_text;
using velarion::read_txt;

// gtest builds a new object for each test, so every test starts with an empty folder and a count
// of 0. QTemporaryDir deletes the folder when the object goes.
class TxtReader : public ::testing::Test {
protected:
    // The counter rises before use, giving f1.txt, f2.txt and so on, so several files made in one
    // test do not overwrite each other.
    QString file(const QByteArray& bytes) {
        const QString path = dir_.filePath(QStringLiteral("f%1.txt").arg(++count_));
        readers_test::write_bytes(path, bytes);
        return path;
    }
    QTemporaryDir dir_;
    int count_ = 0;
};

// An encoding must accept the whole file. One byte it cannot take sends all of the text to the
// next one, as with "ab\xE2\x82", where the cut-off sequence becomes two cp1252 characters.
TEST_F(TxtReader, DecodesByTheFirstEncodingThatTakesEveryByte) {
    struct Case {
        const char* what;
        QByteArray bytes;
        QString expected;
    };
    // F4 90 80 80 would be U+110000, one past the last code point, so it is not UTF-8; cp1252 has
    // nothing at 0x90, which leaves Latin-1. C0 AF is a two-byte spelling of "/" and ED A0 80
    // spells the surrogate U+D800, both forbidden in UTF-8. The "a" after \xE0 is written \x61
    // because a plain "a" would be read as part of the hex escape.
    const Case cases[] = {
        {"utf-8", "Caf\xC3\xA9 \xE2\x82\xAC", QStringLiteral("Café €")},
        {"utf-8 with bom", "\xEF\xBB\xBFwith bom", QStringLiteral("with bom")},
        {"two boms keep the second", "\xEF\xBB\xBF\xEF\xBB\xBFx", QStringLiteral("\uFEFFx")},
        {"not utf-8 -> cp1252", "\xE0\x61", QStringLiteral("àa")},
        {"cp1252 specials", "\x80 \x93quoted\x94 \x9C", QStringLiteral("€ “quoted” œ")},
        {"overlong utf-8 -> cp1252", "\xC0\xAF", QStringLiteral("À¯")},
        {"encoded surrogate -> cp1252", "\xED\xA0\x80", QStringLiteral("í\u00A0€")},
        {"truncated sequence -> cp1252", "ab\xE2\x82", QStringLiteral("ab\u00E2\u201A")},
        {"above U+10FFFF -> latin-1", "\xF4\x90\x80\x80", QStringLiteral("\u00F4\u0090\u0080\u0080")},
        {"empty", QByteArray(), QString()},
        {"line ends", "a\r\nb\rc\n\r\nd", QStringLiteral("a\nb\nc\n\nd")},
    };
    for (const Case& c : cases)
        EXPECT_EQ(read_txt(file(c.bytes)), c.expected) << c.what;
}

TEST_F(TxtReader, TheFiveUndefinedCp1252BytesFallThroughToLatin1) {
    for (const char byte : {'\x81', '\x8D', '\x8F', '\x90', '\x9D'}) {
        // A byte 0x80 cannot start a UTF-8 character, so all five inputs fail UTF-8 at once and
        // the tested byte alone decides between the other two encodings.
        const QByteArray bytes = QByteArray("\x80 caff") + byte + "\xE8";
        const QString text = read_txt(file(bytes));
        // Latin-1 maps every byte to the same number, 0x80 included (cp1252 would have made it €).
        EXPECT_EQ(text, QString(QChar(0x80)) + QStringLiteral(" caff") +
                            QChar(static_cast<unsigned char>(byte)) + QChar(0xE8))
            << int(static_cast<unsigned char>(byte));
    }
}

TEST_F(TxtReader, Utf16WithByteOrderMarkIsReadAsUtf16) {
    // The euro sign lies outside Latin-1, and the clef at the end needs two UTF-16 units, so a
    // reader that handled only single-byte values or single units would fail.
    const QString text = QStringLiteral("Mario Rossi, via Roma 1\r\nCodice: RSSMRA80A01H501U €\n𝄞");
    QByteArray le("\xFF\xFE", 2);
    QByteArray be("\xFE\xFF", 2);
    // The loop runs over UTF-16 units, so the clef is written as its surrogate pair. "M" (U+004D)
    // becomes 4D 00 in little-endian and 00 4D in big-endian.
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        le.append(char(u & 0xFF)).append(char(u >> 8));
        be.append(char(u >> 8)).append(char(u & 0xFF));
    }
    QString expected = text;
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(read_txt(file(le)), expected);
    EXPECT_EQ(read_txt(file(be)), expected);
}

// A byte order mark is only a hint: if the rest does not decode, the mark itself is read as the
// two characters ÿþ. Unmarked text with a UTF-16 pattern is treated differently and raises an
// error, as tested further down.
TEST_F(TxtReader, BrokenUtf16FallsBackToTheByteEncodings) {
    // An odd length cannot be UTF-16; an unpaired surrogate is not UTF-16 text either.
    EXPECT_EQ(read_txt(file(QByteArray("\xFF\xFE\x41", 3))), QStringLiteral("ÿþA"));
    // After the mark come the units D800 and 0041, a high surrogate with no partner. The explicit
    // length 6 is needed because the literal contains zero bytes, where a constructor without a
    // length would stop.
    EXPECT_EQ(read_txt(file(QByteArray("\xFF\xFE\x00\xD8\x41\x00", 6))),
              QStringLiteral("ÿþ") + QChar(0) + QStringLiteral("ØA") + QChar(0));
}

namespace utf16 {

// Writes no byte order mark. The euro sign (U+20AC) becomes AC 20 in little-endian and 20 AC in
// big-endian.
QByteArray encode(const QString& text, bool little_endian) {
    QByteArray bytes;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (little_endian)
            bytes.append(char(u & 0xFF)).append(char(u >> 8));
        else
            bytes.append(char(u >> 8)).append(char(u & 0xFF));
    }
    return bytes;
}

} // namespace utf16

TEST_F(TxtReader, Utf16WithoutByteOrderMarkIsRecognisedByItsZeroBytes) {
    // Latin letters, è included, leave a zero in every second byte, but the euro sign and the
    // clef's units do not. Recognition must therefore tolerate some units without a zero.
    const QString text = QStringLiteral(
        "Gentile Mario Rossi,\r\nil codice fiscale RSSMRA85T10A562S è registrato a Roma. €\n𝄞");
    QString expected = text;
    expected.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    EXPECT_EQ(read_txt(file(utf16::encode(text, true))), expected);
    EXPECT_EQ(read_txt(file(utf16::encode(text, false))), expected);
    EXPECT_EQ(read_txt(file(QByteArray("A\0", 2))), QStringLiteral("A"));
    // A stray NUL in text of a byte encoding is no UTF-16 pattern: it stays as it was read.
    EXPECT_EQ(read_txt(file(QByteArray("Gentile Mario Rossi\0", 20))),
              QStringLiteral("Gentile Mario Rossi") + QChar(0));
}

// Falling back to a byte encoding here would return text with a NUL beside nearly every letter, so
// an error is expected instead.
TEST_F(TxtReader, Utf16PatternThatDoesNotDecodeIsRefused) {
    const QByteArray le = utf16::encode(QStringLiteral("Gentile Mario Rossi, codice RSSMRA85T10A562S"), true);
    struct Case {
        const char* what;
        QByteArray bytes;
    };
    // Cutting at byte 10 falls between the fifth and sixth units, so the two inserted bytes form
    // one whole unit: D800 in one row, 0000 in the other. The NUL row would decode as UTF-16, yet
    // it is refused too. In the last row, dropping the first byte leaves an odd length and moves
    // the zeros to the other side of each pair.
    const Case cases[] = {
        {"odd length", le + QByteArray("\n")},
        {"unpaired surrogate", le.left(10) + QByteArray("\x00\xD8", 2) + le.mid(10)},
        {"NUL character", le.left(10) + QByteArray("\0\0", 2) + le.mid(10)},
        {"big-endian, odd length", utf16::encode(QStringLiteral("Mario Rossi abita a Roma"), false).mid(1)},
    };
    for (const Case& c : cases) {
        const QString path = file(c.bytes);
        try {
            const QString text = read_txt(path);
            ADD_FAILURE() << c.what << ": read as " << text.toStdString();
        } catch (const velarion::TextDecodeError& e) {
            EXPECT_EQ(
                QString::fromUtf8(e.what()),
                QStringLiteral("Testo non leggibile: sembra codificato in UTF-16 ma non si decodifica: '%1'")
                    .arg(path))
                << c.what;
        }
    }
}

TEST_F(TxtReader, OnlyRegularFilesWithinTheLimitAreRead) {
    // A FIFO would block the open until a writer comes; it is refused without waiting.
    const QString fifo = dir_.filePath(QStringLiteral("pipe.txt"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString zero = dir_.filePath(QStringLiteral("zero.txt"));
    ASSERT_TRUE(QFile::link(QStringLiteral("/dev/zero"), zero));
    for (const QString& path : {fifo, zero}) {
        try {
            read_txt(path);
            ADD_FAILURE() << "read " << path.toStdString();
        } catch (const velarion::InputFileError& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      QStringLiteral("Non è un file regolare (pipe, dispositivo o socket): '%1'").arg(path));
        }
    }
    // The limit holds for the bytes read, whatever the file claimed to be.
    const QString big = file(QByteArray(3 * 1024 * 1024 + 1, 'a'));
    // The limit is an argument, so the rule can be tested with a small file. Under 4 MB the
    // content comes back complete, including the one byte past 3 MB.
    EXPECT_EQ(velarion::read_file_bytes(big, 4 * 1024 * 1024).size(), 3 * 1024 * 1024 + 1);
    try {
        velarion::read_file_bytes(big, 3 * 1024 * 1024);
        ADD_FAILURE() << "no error";
    } catch (const velarion::InputFileError& e) {
        // Sizes are rounded up in the message: 3 MB and one byte is reported as 4 MB.
        EXPECT_EQ(QString::fromUtf8(e.what()),
                  QStringLiteral("File troppo grande (4 MB, il limite è 3 MB): '%1'").arg(big));
    }
    EXPECT_GE(velarion::MAX_TEXT_FILE_BYTES, 100LL * 1024 * 1024);
}

TEST_F(TxtReader, FileErrorsCarryTheSystemMessageAndPath) {
    const QString missing = dir_.filePath(QStringLiteral("missing.txt"));
    try {
        read_txt(missing);
        FAIL() << "no error";
    } catch (const FileReadError& e) {
        EXPECT_EQ(e.error_number, ENOENT);
        EXPECT_EQ(QString::fromStdString(e.what()),
                  QStringLiteral("[Errno 2] No such file or directory: '%1'").arg(missing));
    }
    try {
        // A folder gives the system error EISDIR, not the InputFileError used for pipes and
        // devices.
        read_txt(dir_.path());
        FAIL() << "no error";
    } catch (const FileReadError& e) {
        EXPECT_EQ(e.error_number, EISDIR);
    }
}

TEST_F(TxtReader, FiftyMegabytesOfTextAreReadWhole) {
    QByteArray line("Riga di testo con un nome: Mario Rossi, e un IBAN IT60X0542811101000000123456.\r\n");
    QByteArray bytes;
    // The loop adds whole lines and so overshoots 50 MB by less than one line; the extra room
    // avoids a late reallocation.
    bytes.reserve(50 * 1024 * 1024 + line.size());
    while (bytes.size() < 50 * 1024 * 1024)
        bytes.append(line);
    const QString text = read_txt(file(bytes));
    const qsizetype lines = bytes.size() / line.size();
    // The line is pure ASCII, so bytes and characters match, and each line loses exactly one
    // character when \r\n becomes \n. The division above is exact because only whole lines were
    // added.
    EXPECT_EQ(text.size(), lines * (line.size() - 1));
    EXPECT_FALSE(text.contains(QLatin1Char('\r')));
}

TEST(MarkdownToPlainText, ExamplesOfEveryStep) {
    struct Case {
        QString markdown;
        QString plain;
    };
    // A heading needs one to six # signs followed by white space. A blank line before a heading or
    // list item disappears, but one after a heading stays. Underscores inside words are kept,
    // while a stray asterisk goes and leaves its two spaces, as in "a  b". "2024. year" loses its
    // number, whereas "3.14" has no space after the dot and stays. A lone \r is kept here, unlike
    // in read_txt.
    const Case cases[] = {
        {QStringLiteral("# Title\nText"), QStringLiteral("Title\nText")},
        {QStringLiteral("####### seven\n#tag\n    # x"), QStringLiteral("####### seven\n#tag\n    # x")},
        {QStringLiteral("Intro\n\n## Heading\nBody"), QStringLiteral("Intro\nHeading\nBody")},
        {QStringLiteral("Intro\n\n- item\nBody"), QStringLiteral("Intro\nitem\nBody")},
        {QStringLiteral("Intro\n\n1. item\nBody"), QStringLiteral("Intro\nitem\nBody")},
        {QStringLiteral("```text\nx = 1\n```"), QStringLiteral("text\nx = 1")},
        {QStringLiteral("**bold** and __strong__ and *it* and _em_"),
         QStringLiteral("bold and strong and it and em")},
        {QStringLiteral("snake_case_name"), QStringLiteral("snake_case_name")},
        {QStringLiteral("file__name__x"), QStringLiteral("file__name__x")},
        {QStringLiteral("****"), QString()},
        {QStringLiteral("![alt](img.png) and [label](target)"), QStringLiteral("!alt and label")},
        {QStringLiteral("* a * b"), QStringLiteral("a  b")},
        {QStringLiteral("2024. year"), QStringLiteral("year")},
        {QStringLiteral("3.14 is pi"), QStringLiteral("3.14 is pi")},
        {QStringLiteral("a\rb"), QStringLiteral("a\rb")},
        {QStringLiteral("# Titolo\r\n\r\nTesto"), QStringLiteral("Titolo\n\nTesto")},
        {QStringLiteral("`code` stays"), QStringLiteral("code stays")},
        {QStringLiteral("> quote | table\n---"), QStringLiteral("> quote | table\n---")},
        {QStringLiteral("  \n + plus item"), QStringLiteral("plus item")},
        {QStringLiteral("#\u001Fx"), QStringLiteral("x")}, // U+001F is white space in this dialect
    };
    for (const Case& c : cases)
        EXPECT_EQ(markdown_to_plain_text(c.markdown), c.plain) << c.markdown.toStdString();
}

} // namespace
