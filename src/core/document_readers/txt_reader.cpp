#include "core/document_readers/txt_reader.h"

#include "pytext/text.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace velarion {

namespace {

// Strict UTF-8: no stray continuation byte, no truncated sequence, no overlong form, no encoded surrogate,
// nothing above U+10FFFF.
bool is_valid_utf8(const QByteArray& bytes) {
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.constData());
    const qsizetype n = bytes.size();
    auto cont = [&](qsizetype i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
        return i < n && p[i] >= lo && p[i] <= hi;
    };
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            ++i;
        } else if (b >= 0xC2 && b <= 0xDF) {
            if (!cont(i + 1))
                return false;
            i += 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            const unsigned char lo = b == 0xE0 ? 0xA0 : 0x80;
            const unsigned char hi = b == 0xED ? 0x9F : 0xBF;
            if (!cont(i + 1, lo, hi) || !cont(i + 2))
                return false;
            i += 3;
        } else if (b >= 0xF0 && b <= 0xF4) {
            const unsigned char lo = b == 0xF0 ? 0x90 : 0x80;
            const unsigned char hi = b == 0xF4 ? 0x8F : 0xBF;
            if (!cont(i + 1, lo, hi) || !cont(i + 2) || !cont(i + 3))
                return false;
            i += 4;
        } else {
            return false;
        }
    }
    return true;
}

std::optional<QString> decode_utf8(const QByteArray& bytes, bool drop_bom) {
    if (!is_valid_utf8(bytes))
        return std::nullopt;
    QByteArrayView view(bytes);
    if (drop_bom && view.startsWith("\xEF\xBB\xBF"))
        view = view.sliced(3);
    // Any byte-order mark still at the start is text (U+FEFF), not a signature to drop.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return QString(decoder.decode(view));
}

// Windows-1252 after the Unicode consortium's table: 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no character.
constexpr std::array<char16_t, 32> kCp1252High = {
    0x20AC, 0,      0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0,      0x017D, 0,      0,      0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0,      0x017E, 0x0178};

std::optional<QString> decode_cp1252(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    QChar* dst = out.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80 && b <= 0x9F) {
            const char16_t c = kCp1252High[b - 0x80];
            if (c == 0)
                return std::nullopt;
            dst[i] = QChar(c);
        } else {
            dst[i] = QChar(char16_t(b));
        }
    }
    return out;
}

// UTF-16 units in the given byte order; nothing when a surrogate is unpaired.
std::optional<QString> decode_utf16(QByteArrayView bytes, bool little_endian) {
    const qsizetype units = bytes.size() / 2;
    QString out(units, Qt::Uninitialized);
    QChar* dst = out.data();
    const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
    for (qsizetype i = 0; i < units; ++i) {
        const unsigned char a = p[2 * i];
        const unsigned char b = p[2 * i + 1];
        dst[i] = QChar(char16_t(little_endian ? (a | (b << 8)) : ((a << 8) | b)));
    }
    for (qsizetype i = 0; i < units; ++i) {
        if (dst[i].isHighSurrogate()) {
            if (i + 1 >= units || !dst[i + 1].isLowSurrogate())
                return std::nullopt;
            ++i;
        } else if (dst[i].isLowSurrogate()) {
            return std::nullopt;
        }
    }
    return out;
}

// UTF-16 in the byte order its mark announces; an odd length or an unpaired surrogate fails.
std::optional<QString> decode_utf16_with_bom(const QByteArray& bytes) {
    if (bytes.size() < 2 || bytes.size() % 2 != 0)
        return std::nullopt;
    const auto b0 = static_cast<unsigned char>(bytes[0]);
    const auto b1 = static_cast<unsigned char>(bytes[1]);
    bool little_endian;
    if (b0 == 0xFF && b1 == 0xFE)
        little_endian = true;
    else if (b0 == 0xFE && b1 == 0xFF)
        little_endian = false;
    else
        return std::nullopt;
    return decode_utf16(QByteArrayView(bytes).sliced(2), little_endian);
}

enum class ZeroPattern { None, Utf16LittleEndian, Utf16BigEndian };

// UTF-16 text without a byte-order mark shows itself by its zero bytes: the high byte of every character
// below U+0100 (letters, digits, blanks, punctuation of the Latin scripts) is zero, the low byte almost
// never. Zero bytes that stand mostly at odd offsets mean little-endian, at even offsets big-endian. Text
// in a byte encoding has no zero bytes at all.
ZeroPattern zero_pattern(const QByteArray& bytes) {
    if (bytes.size() < 2 || !bytes.contains('\0'))
        return ZeroPattern::None;
    qsizetype even = 0, odd = 0;
    const char* p = bytes.constData();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        if (p[i] == 0)
            ++(i % 2 ? odd : even);
    const qsizetype units = (bytes.size() + 1) / 2;
    // At least three characters in ten below U+0100 (in Latin-script text nearly all are), and zero bytes
    // at the other offsets rare: a stray NUL in text of a byte encoding is far from this.
    auto dominant = [units](qsizetype many, qsizetype few) {
        return many * 10 >= units * 3 && few * 20 <= many;
    };
    if (dominant(odd, even))
        return ZeroPattern::Utf16LittleEndian;
    if (dominant(even, odd))
        return ZeroPattern::Utf16BigEndian;
    return ZeroPattern::None;
}

// UTF-16 without a mark, for bytes that show its zero pattern: the text when it decodes cleanly (an even
// length, every surrogate paired, no NUL character); TextDecodeError when it does not, since the byte
// encodings would only turn it into letters separated by NUL characters in which nothing can be found.
std::optional<QString> decode_unmarked_utf16(const QByteArray& bytes) {
    const ZeroPattern pattern = zero_pattern(bytes);
    if (pattern == ZeroPattern::None)
        return std::nullopt;
    std::optional<QString> text;
    if (bytes.size() % 2 == 0)
        text = decode_utf16(bytes, pattern == ZeroPattern::Utf16LittleEndian);
    if (!text || text->contains(QChar(0)))
        throw TextDecodeError("Testo non leggibile: sembra codificato in UTF-16 ma non si decodifica");
    return text;
}

// Universal newlines: CR LF and lone CR become LF.
QString translate_line_ends(QString text) {
    if (!text.contains(QLatin1Char('\r')))
        return text;
    // In place: the text only shrinks.
    QChar* data = text.data();
    const qsizetype n = text.size();
    qsizetype out = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (data[i] == QLatin1Char('\r')) {
            data[out++] = QLatin1Char('\n');
            if (i + 1 < n && data[i + 1] == QLatin1Char('\n'))
                ++i;
        } else {
            data[out++] = data[i];
        }
    }
    text.truncate(out);
    return text;
}

struct Substitution {
    QRegularExpression pattern;
    QString replacement;
};

// The members of str.isspace() as a character class, taken from the one definition of that white space.
QString python_space_class() {
    QString members;
    for (char32_t c = 0; c <= 0xFFFF; ++c) {
        if (pytext::is_space(c))
            members += QStringLiteral("\\x{%1}").arg(static_cast<uint>(c), 0, 16);
    }
    return QLatin1Char('[') + members + QLatin1Char(']');
}

// A pattern in Python's `re` dialect: "\s" is Python's white space; LF is the only line end for "^" and
// ".", as in Python.
QRegularExpression python_pattern(const char* source, bool multiline) {
    static const QString space = python_space_class();
    QString pcre = QString::fromLatin1(source);
    pcre.replace(QLatin1String("\\s"), space);
    QRegularExpression::PatternOptions options = QRegularExpression::UseUnicodePropertiesOption;
    if (multiline)
        options |= QRegularExpression::MultilineOption;
    QRegularExpression re(QStringLiteral("(*LF)") + pcre, options);
    re.optimize();
    return re;
}

const std::array<Substitution, 9>& markdown_substitutions() {
    static const std::array<Substitution, 9> subs = {{
        {python_pattern(R"(^\s{0,3}#{1,6}\s+)", true), QString()},
        {python_pattern(R"((`+)([^`]+?)\1)", false), QStringLiteral("\\2")},
        {python_pattern(R"(\*\*(.*?)\*\*)", false), QStringLiteral("\\1")},
        {python_pattern(R"((?<!\w)__(.+?)__(?!\w))", false), QStringLiteral("\\1")},
        {python_pattern(R"(\*(.*?)\*)", false), QStringLiteral("\\1")},
        {python_pattern(R"((?<!\w)_(.+?)_(?!\w))", false), QStringLiteral("\\1")},
        {python_pattern(R"(\[([^\]]+)\]\(([^)]+)\))", false), QStringLiteral("\\1")},
        {python_pattern(R"(^\s*[-*+]\s+)", true), QString()},
        {python_pattern(R"(^\s*\d+\.\s+)", true), QString()},
    }};
    return subs;
}

} // namespace

namespace {

QString megabytes(qint64 bytes) {
    return QString::number((bytes + 1024 * 1024 - 1) / (1024 * 1024));
}

[[noreturn]] void throw_not_regular(const QString& path) {
    throw InputFileError(
        QStringLiteral("Non è un file regolare (pipe, dispositivo o socket): '%1'").arg(path).toStdString());
}

[[noreturn]] void throw_too_large(const QString& path, qint64 size, qint64 max_bytes) {
    throw InputFileError(QStringLiteral("File troppo grande (%1 MB, il limite è %2 MB): '%3'")
                             .arg(megabytes(size), megabytes(max_bytes), path)
                             .toStdString());
}

// A path that leads nowhere for a reason of its own is said for what it is.
void require_reachable(const QString& path) {
    switch (path_problem(path)) {
    case PathProblem::LinkLoop:
        throw InputFileError(
            QStringLiteral("Collegamento simbolico circolare (il percorso rimanda a se stesso): '%1'")
                .arg(path)
                .toStdString());
    case PathProblem::NameNotUtf8:
        throw InputFileError(QStringLiteral("Il nome del file contiene byte che non sono testo UTF-8: '%1'")
                                 .arg(path)
                                 .toStdString());
    case PathProblem::None:
        break;
    }
}

} // namespace

PathProblem path_problem(const QString& path) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) == 0)
        return PathProblem::None;
    if (errno == ELOOP)
        return PathProblem::LinkLoop;
    if (errno == ENOENT && path.contains(QChar::ReplacementCharacter))
        return PathProblem::NameNotUtf8;
    return PathProblem::None;
}

void require_regular_file(const QString& path, qint64 max_bytes) {
    struct stat st {};
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        require_reachable(path);
        return; // nothing there: the reader reports it in its own words
    }
    if (S_ISDIR(st.st_mode))
        throw FileReadError(EISDIR, path);
    if (!S_ISREG(st.st_mode))
        throw_not_regular(path);
    if (st.st_size > max_bytes)
        throw_too_large(path, st.st_size, max_bytes);
}

void require_readable_file(const QString& path) {
    const QFileInfo info(path);
    if (!info.exists()) {
        require_reachable(path);
        throw FileReadError(ENOENT, path);
    }
    if (info.isDir())
        throw FileReadError(EISDIR, path);
    if (!info.isFile())
        throw_not_regular(path);
    if (!info.isReadable())
        throw FileReadError(EACCES, path);
}

QByteArray read_file_bytes(const QString& path, qint64 max_bytes) {
    const QByteArray native = QFile::encodeName(path);
    // Looked at before opening: opening a FIFO blocks until a writer comes.
    struct stat before {};
    if (::stat(native.constData(), &before) == 0 && !S_ISREG(before.st_mode) && !S_ISDIR(before.st_mode))
        throw_not_regular(path);
    // Non-blocking, in case the path was replaced by a FIFO after the look.
    const int fd = ::open(native.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        throw FileReadError(errno, path);
    struct FdCloser {
        int fd;
        ~FdCloser() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw FileReadError(errno, path);
    if (S_ISDIR(st.st_mode))
        throw FileReadError(EISDIR, path);
    if (!S_ISREG(st.st_mode))
        throw_not_regular(path);
    if (st.st_size > max_bytes)
        throw_too_large(path, st.st_size, max_bytes);
    QByteArray bytes;
    if (st.st_size > 0)
        bytes.reserve(static_cast<qsizetype>(st.st_size));
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR)
                continue;
            throw FileReadError(errno, path);
        }
        if (got == 0)
            break;
        // A file that grows while it is read stops at the limit all the same.
        if (bytes.size() + got > max_bytes)
            throw_too_large(path, bytes.size() + got, max_bytes);
        bytes.append(buffer, static_cast<qsizetype>(got));
    }
    return bytes;
}

QString decode_text_bytes(const QByteArray& bytes) {
    if (auto text = decode_utf16_with_bom(bytes))
        return translate_line_ends(std::move(*text));
    if (auto text = decode_unmarked_utf16(bytes))
        return translate_line_ends(std::move(*text));
    if (auto text = decode_utf8(bytes, /*drop_bom=*/true))
        return translate_line_ends(std::move(*text));
    if (auto text = decode_utf8(bytes, /*drop_bom=*/false))
        return translate_line_ends(std::move(*text));
    if (auto text = decode_cp1252(bytes))
        return translate_line_ends(std::move(*text));
    return translate_line_ends(QString::fromLatin1(bytes));
}

QString read_txt(const QString& path) {
    const QByteArray bytes = read_file_bytes(path);
    try {
        return decode_text_bytes(bytes);
    } catch (const TextDecodeError& e) {
        throw TextDecodeError(
            QStringLiteral("%1: '%2'").arg(QString::fromUtf8(e.what()), path).toStdString());
    }
}

QString markdown_to_plain_text(const QString& markdown_text) {
    QString text = markdown_text;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    for (const Substitution& sub : markdown_substitutions())
        text.replace(sub.pattern, sub.replacement);
    return pytext::strip(text);
}

} // namespace velarion
