#pragma once
// A tolerant HTML tokenizer for the documents' rich-text form: it cuts markup into tags, text, and the parts
// that carry no content (comments, declarations, processing instructions), never rejecting its input. Text is
// kept as written (`raw`) and decoded (`text`, character and entity references resolved).

#include <QString>

#include <functional>
#include <vector>

namespace velarion::html {

enum class TokenKind {
    Text,     // character data between tags
    RawText,  // the content of script and style elements: not markup, not prose
    StartTag, // also reported for a self-closing tag, followed by an EndTag of the same name
    EndTag,
    Other, // comment, declaration, processing instruction
};

struct Token {
    TokenKind kind = TokenKind::Text;
    QString raw;  // the source characters of the token (empty for the EndTag that follows a self-closing tag)
    QString name; // tag name in lower case (tags only)
    QString text; // decoded text (Text and RawText only)

    bool operator==(const Token&) const = default;
};

std::vector<Token> tokenize(const QString& markup);

// The source of a start tag with each attribute value passed, decoded, through `rewrite`. A value that
// comes back changed is written escaped, in double quotes; the tag and attribute names, the spacing and every
// value that comes back unchanged keep their characters.
QString rewrite_attribute_values(const QString& tag_raw,
                                 const std::function<QString(const QString&)>& rewrite);

// Character and entity references resolved as a browser does for text (the common named references,
// decimal and hexadecimal ones; an unknown reference stays as written).
QString unescape(const QString& text);

} // namespace velarion::html
