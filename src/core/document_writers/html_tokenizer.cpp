/*
 * Cuts HTML text into start tags, end tags, text and other markup in one pass from left to right,
 * without building a tree or checking that tags match. tokenize finds the end of each tag with
 * tag_end and decodes character references in text with unescape. The source text is kept in each
 * token, so joining those pieces in order gives the input back. rewrite_attribute_values works on
 * the source of a single tag: it passes each decoded value to a callback and encodes again only
 * what the callback changed.
 */
#include "core/document_writers/html_tokenizer.h"

#include "core/document_readers/document_models.h"

#include <QHash>

namespace velarion::html {
namespace {

// Built once, on first use. Lookup is case-sensitive, as it must be for pairs such as "Agrave" and
// "agrave", which name different characters.
const QHash<QString, char32_t>& named_references() {
    static const QHash<QString, char32_t> table = {
        {"amp", U'&'},      {"lt", U'<'},       {"gt", U'>'},       {"quot", U'"'},     {"apos", U'\''},
        {"nbsp", 0xA0},     {"iexcl", 0xA1},    {"cent", 0xA2},     {"pound", 0xA3},    {"curren", 0xA4},
        {"yen", 0xA5},      {"brvbar", 0xA6},   {"sect", 0xA7},     {"uml", 0xA8},      {"copy", 0xA9},
        {"ordf", 0xAA},     {"laquo", 0xAB},    {"not", 0xAC},      {"shy", 0xAD},      {"reg", 0xAE},
        {"macr", 0xAF},     {"deg", 0xB0},      {"plusmn", 0xB1},   {"sup2", 0xB2},     {"sup3", 0xB3},
        {"acute", 0xB4},    {"micro", 0xB5},    {"para", 0xB6},     {"middot", 0xB7},   {"cedil", 0xB8},
        {"sup1", 0xB9},     {"ordm", 0xBA},     {"raquo", 0xBB},    {"frac14", 0xBC},   {"frac12", 0xBD},
        {"frac34", 0xBE},   {"iquest", 0xBF},   {"Agrave", 0xC0},   {"Aacute", 0xC1},   {"Acirc", 0xC2},
        {"Atilde", 0xC3},   {"Auml", 0xC4},     {"Aring", 0xC5},    {"AElig", 0xC6},    {"Ccedil", 0xC7},
        {"Egrave", 0xC8},   {"Eacute", 0xC9},   {"Ecirc", 0xCA},    {"Euml", 0xCB},     {"Igrave", 0xCC},
        {"Iacute", 0xCD},   {"Icirc", 0xCE},    {"Iuml", 0xCF},     {"ETH", 0xD0},      {"Ntilde", 0xD1},
        {"Ograve", 0xD2},   {"Oacute", 0xD3},   {"Ocirc", 0xD4},    {"Otilde", 0xD5},   {"Ouml", 0xD6},
        {"times", 0xD7},    {"Oslash", 0xD8},   {"Ugrave", 0xD9},   {"Uacute", 0xDA},   {"Ucirc", 0xDB},
        {"Uuml", 0xDC},     {"Yacute", 0xDD},   {"THORN", 0xDE},    {"szlig", 0xDF},    {"agrave", 0xE0},
        {"aacute", 0xE1},   {"acirc", 0xE2},    {"atilde", 0xE3},   {"auml", 0xE4},     {"aring", 0xE5},
        {"aelig", 0xE6},    {"ccedil", 0xE7},   {"egrave", 0xE8},   {"eacute", 0xE9},   {"ecirc", 0xEA},
        {"euml", 0xEB},     {"igrave", 0xEC},   {"iacute", 0xED},   {"icirc", 0xEE},    {"iuml", 0xEF},
        {"eth", 0xF0},      {"ntilde", 0xF1},   {"ograve", 0xF2},   {"oacute", 0xF3},   {"ocirc", 0xF4},
        {"otilde", 0xF5},   {"ouml", 0xF6},     {"divide", 0xF7},   {"oslash", 0xF8},   {"ugrave", 0xF9},
        {"uacute", 0xFA},   {"ucirc", 0xFB},    {"uuml", 0xFC},     {"yacute", 0xFD},   {"thorn", 0xFE},
        {"yuml", 0xFF},     {"OElig", 0x152},   {"oelig", 0x153},   {"Scaron", 0x160},  {"scaron", 0x161},
        {"Yuml", 0x178},    {"fnof", 0x192},    {"circ", 0x2C6},    {"tilde", 0x2DC},   {"ensp", 0x2002},
        {"emsp", 0x2003},   {"thinsp", 0x2009}, {"zwnj", 0x200C},   {"zwj", 0x200D},    {"lrm", 0x200E},
        {"rlm", 0x200F},    {"ndash", 0x2013},  {"mdash", 0x2014},  {"lsquo", 0x2018},  {"rsquo", 0x2019},
        {"sbquo", 0x201A},  {"ldquo", 0x201C},  {"rdquo", 0x201D},  {"bdquo", 0x201E},  {"dagger", 0x2020},
        {"Dagger", 0x2021}, {"bull", 0x2022},   {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032},
        {"Prime", 0x2033},  {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"euro", 0x20AC},   {"trade", 0x2122},
        {"larr", 0x2190},   {"uarr", 0x2191},   {"rarr", 0x2192},   {"darr", 0x2193},   {"harr", 0x2194},
        {"minus", 0x2212},  {"le", 0x2264},     {"ge", 0x2265},     {"ne", 0x2260},     {"infin", 0x221E},
    };
    return table;
}

// Limited to ASCII, unlike QChar::isLetter, so a '<' followed by an accented letter does not start
// a tag in tokenize.
bool is_ascii_alpha(QChar c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}
bool is_ascii_alnum(QChar c) {
    return is_ascii_alpha(c) || (c >= u'0' && c <= u'9');
}
bool is_tag_space(QChar c) {
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r' || c == u'\f';
}

QString from_code_point(char32_t cp) {
    // Zero, surrogates and values past the end of Unicode name no usable character and become
    // U+FFFD. A value above 0xFFFF comes back as two UTF-16 units.
    if (cp == 0 || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        cp = 0xFFFD;
    return QString::fromUcs4(&cp, 1);
}

// Index of the '>' that closes a tag starting at `from`, honouring quoted attribute values; -1 when the
// markup ends first.
qsizetype tag_end(const QString& s, qsizetype from) {
    // A null `quote` means outside a quoted value; otherwise it holds the character that ends the
    // value, so in title="a > b" the '>' is passed over.
    QChar quote;
    for (qsizetype i = from; i < s.size(); ++i) {
        const QChar c = s.at(i);
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
        } else if (c == u'"' || c == u'\'') {
            // Quotes only open a value right after '='.
            qsizetype j = i - 1;
            // Steps back over blanks, so that href = "x" opens a value too, while the apostrophe
            // in <p it's> does not and cannot hide the closing '>'.
            while (j > from && is_tag_space(s.at(j)))
                --j;
            if (j > from && s.at(j) == u'=')
                quote = c;
        } else if (c == u'>') {
            return i;
        }
    }
    return -1;
}

} // namespace

// Decodes in a single pass and does not look at its own output again: "&amp;lt;" becomes "&lt;",
// not "<". An ampersand that starts no known reference is copied as it stands.
QString unescape(const QString& text) {
    if (!text.contains(u'&'))
        return text;
    QString out;
    out.reserve(text.size());
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar c = text.at(i);
        if (c != u'&') {
            out += c;
            ++i;
            continue;
        }
        qsizetype j = i + 1;
        if (j < text.size() && text.at(j) == u'#') {
            ++j;
            const bool hex = j < text.size() && (text.at(j) == u'x' || text.at(j) == u'X');
            if (hex)
                ++j;
            const qsizetype digits_start = j;
            auto is_digit = [hex](QChar ch) {
                const char16_t u = ch.unicode();
                return (u >= u'0' && u <= u'9') ||
                       (hex && ((u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')));
            };
            while (j < text.size() && is_digit(text.at(j)))
                ++j;
            // Without digits, as in "&#;" or "&#x;", nothing is decoded and the ampersand is
            // copied below.
            if (j > digits_start) {
                const QString digits = text.mid(digits_start, j - digits_start);
                bool ok = false;
                // Eight digits at most are converted, which cannot overflow in either base; a
                // longer run gives U+FFFD. "&#x41;" is read in base 16 as 65 and gives "A".
                const qulonglong value = digits.size() <= 8 ? digits.toULongLong(&ok, hex ? 16 : 10) : 0;
                out += from_code_point(ok && value <= 0x10FFFF ? static_cast<char32_t>(value) : 0xFFFD);
                // The semicolon is optional after a number and is consumed when present.
                if (j < text.size() && text.at(j) == u';')
                    ++j;
                i = j;
                continue;
            }
        } else {
            // Takes the longest run of letters and digits as the name, so "&ampx" is looked up as
            // "ampx", is not found and stays as written.
            while (j < text.size() && is_ascii_alnum(text.at(j)))
                ++j;
            const QString name = text.mid(i + 1, j - i - 1);
            const bool terminated = j < text.size() && text.at(j) == u';';
            const auto& table = named_references();
            auto found = table.constFind(name);
            static const QStringList legacy = {"amp", "lt", "gt", "quot", "nbsp", "copy", "reg"};
            // A few old names also count without their semicolon, as in browsers: "&copy 2024" is
            // decoded, while "&euro 5" is left alone.
            if (found != table.cend() && (terminated || legacy.contains(name))) {
                out += from_code_point(*found);
                i = terminated ? j + 1 : j;
                continue;
            }
        }
        out += c;
        ++i;
    }
    return out;
}
// Expects the source of one tag, from its '<' on. Blanks, slashes, names and unchanged values are
// copied exactly; a changed value is written in double quotes, whatever quotes it had before.
QString rewrite_attribute_values(const QString& raw, const std::function<QString(const QString&)>& rewrite) {
    const qsizetype n = raw.size();
    qsizetype i = 1; // past '<'
    while (i < n && !is_tag_space(raw.at(i)) && raw.at(i) != u'/' && raw.at(i) != u'>')
        ++i;
    QString out = raw.left(i);
    while (i < n) {
        const QChar c = raw.at(i);
        if (is_tag_space(c) || c == u'/') {
            out += c;
            ++i;
            continue;
        }
        if (c == u'>')
            break;
        // The attribute's name (a leading '=' belongs to it, as in a browser).
        const qsizetype name_start = i;
        ++i;
        while (i < n && !is_tag_space(raw.at(i)) && raw.at(i) != u'/' && raw.at(i) != u'>' &&
               raw.at(i) != u'=')
            ++i;
        out += raw.mid(name_start, i - name_start);
        // Looks ahead for '=' with a second index, so that when there is none, `i` still stands at
        // the blanks and the main loop copies them.
        qsizetype j = i;
        while (j < n && is_tag_space(raw.at(j)))
            ++j;
        if (j >= n || raw.at(j) != u'=')
            continue; // no value: the blanks are copied by the loop
        ++j;
        while (j < n && is_tag_space(raw.at(j)))
            ++j;
        out += raw.mid(i, j - i);
        i = j;
        if (i >= n)
            break;
        qsizetype value_start = i;
        qsizetype value_end = i;
        qsizetype next = i;
        const QChar quote = raw.at(i);
        if (quote == u'"' || quote == u'\'') {
            // Searches for the same quote character that opened the value, so the other kind may
            // occur inside it.
            const qsizetype close = raw.indexOf(quote, i + 1);
            if (close < 0)
                break; // unbalanced: the rest is copied as it is
            value_start = i + 1;
            value_end = close;
            next = close + 1;
        } else {
            // An unquoted value runs to a blank or '>', so the slashes in href=/a/b belong to it.
            while (value_end < n && !is_tag_space(raw.at(value_end)) && raw.at(value_end) != u'>')
                ++value_end;
            next = value_end;
        }
        // The callback sees decoded text, "a&b" for "a&amp;b". Comparing its answer with the
        // decoded form lets an untouched value keep its original spelling and quotes.
        const QString decoded = unescape(raw.mid(value_start, value_end - value_start));
        const QString replaced = rewrite(decoded);
        if (replaced == decoded)
            out += raw.mid(i, next - i);
        else
            out += QLatin1Char('"') + escape_html(replaced) + QLatin1Char('"');
        i = next;
    }
    // Copies what the loop did not consume: the closing '>' or, after an unbalanced quote, the
    // rest from that quote on.
    out += raw.mid(i);
    return out;
}

std::vector<Token> tokenize(const QString& s) {
    std::vector<Token> tokens;
    QString pending_text;
    // Text gathers until real markup begins and is decoded only here, so a stray '<' does not
    // split it: "a < b" makes one token.
    auto flush_text = [&] {
        if (!pending_text.isEmpty()) {
            tokens.push_back({TokenKind::Text, pending_text, QString(), unescape(pending_text)});
            pending_text.clear();
        }
    };

    qsizetype i = 0;
    const qsizetype n = s.size();
    while (i < n) {
        const QChar c = s.at(i);
        // A '<' as the last character has nothing after it to start a tag and counts as text.
        if (c != u'<' || i + 1 >= n) {
            pending_text += c;
            ++i;
            continue;
        }
        const QChar next = s.at(i + 1);
        if (s.mid(i, 4) == QLatin1String("<!--")) {
            // The search starts after the four opening characters, so their hyphens cannot serve
            // as the end. An unclosed comment takes the rest of the input.
            const qsizetype close = s.indexOf(QLatin1String("-->"), i + 4);
            const qsizetype stop = close < 0 ? n : close + 3;
            flush_text();
            tokens.push_back({TokenKind::Other, s.mid(i, stop - i), QString(), QString()});
            i = stop;
            continue;
        }
        if (next == u'!' || next == u'?') {
            const qsizetype close = s.indexOf(u'>', i + 2);
            const qsizetype stop = close < 0 ? n : close + 1;
            flush_text();
            tokens.push_back({TokenKind::Other, s.mid(i, stop - i), QString(), QString()});
            i = stop;
            continue;
        }
        const bool end_tag = next == u'/';
        const qsizetype name_start = i + (end_tag ? 2 : 1);
        // A tag name has to begin with a letter; otherwise, as in "a < b" or "</ p>", only the '<'
        // becomes text and scanning goes on after it.
        if (name_start >= n || !is_ascii_alpha(s.at(name_start))) {
            pending_text += c;
            ++i;
            continue;
        }
        const qsizetype close = tag_end(s, name_start);
        if (close < 0) {
            // An unfinished tag at the very end is kept as text.
            pending_text += s.mid(i);
            break;
        }
        qsizetype name_end = name_start;
        while (name_end < close && !is_tag_space(s.at(name_end)) && s.at(name_end) != u'/')
            ++name_end;
        const QString name = s.mid(name_start, name_end - name_start).toLower();
        const QString raw = s.mid(i, close + 1 - i);
        flush_text();
        i = close + 1;
        if (end_tag) {
            tokens.push_back({TokenKind::EndTag, raw, name, QString()});
            continue;
        }
        tokens.push_back({TokenKind::StartTag, raw, name, QString()});
        // A self-closing tag is followed by an end tag of the same name, so users of the tokens
        // see a matched pair. Its source is empty, which keeps the joined sources equal to the
        // input.
        if (close > name_start && s.at(close - 1) == u'/') {
            tokens.push_back({TokenKind::EndTag, QString(), name, QString()});
            continue;
        }
        // The content of these elements is not markup: a '<' in it starts no tag and references
        // stay undecoded. Only the next closing tag, in any letter case, ends it.
        if (name == QLatin1String("script") || name == QLatin1String("style")) {
            const QString closing = QStringLiteral("</") + name;
            const qsizetype stop = s.indexOf(closing, i, Qt::CaseInsensitive);
            const qsizetype content_end = stop < 0 ? n : stop;
            if (content_end > i) {
                const QString content = s.mid(i, content_end - i);
                tokens.push_back({TokenKind::RawText, content, QString(), content});
            }
            // Stops in front of the closing tag, so the next turn of the loop produces its EndTag
            // token; without one, the content runs to the end of the input.
            i = content_end;
        }
    }
    flush_text();
    return tokens;
}

} // namespace velarion::html
