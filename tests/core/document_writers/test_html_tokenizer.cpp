/*
 * Tests the tokenizer that splits HTML into tags, text and other pieces, and the helper that
 * rewrites attribute values inside one tag. Two properties matter to code that edits markup with
 * them: the raw pieces joined in order give back the input, and a value that is not changed keeps
 * its exact bytes.
 */
#include "core/document_readers/document_models.h"
#include "core/document_writers/html_tokenizer.h"

#include <gtest/gtest.h>

namespace html = velarion::html;

namespace {

TEST(HtmlTokenizer, Unescape) {
    // A known entity is decoded even without its semicolon, while unknown or malformed references
    // stay as typed. Numbers that are no valid character, 0 or anything above 0x10FFFF, become
    // U+FFFD.
    const std::vector<std::pair<QString, QString>> cases = {
        {"&amp;&lt;&gt;&quot;&#x27;&#39;", "&<>\"''"},
        {"caff&egrave; &euro;5 &nbsp;x", "caffè €5 \u00a0x"},
        {"&#233;&#xE9;&#XE9;", "ééé"},
        {"&amp senza punto e virgola", "& senza punto e virgola"},
        {"&unknown; & &; &#; &#xZZ;", "&unknown; & &; &#; &#xZZ;"},
        {"&#0; &#x110000; &#99999999999;", "\ufffd \ufffd \ufffd"},
        {"&#128512;", "😀"},
    };
    for (const auto& [input, expected] : cases)
        EXPECT_EQ(html::unescape(input), expected) << input.toStdString();
    EXPECT_EQ(velarion::escape_html("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&#x27;");
}

TEST(HtmlTokenizer, TagsTextAndTheRest) {
    using K = html::TokenKind;
    // The self-closing br gives a start and an end token, the latter with empty raw text so that
    // joining does not repeat it. A "<" followed by a space is text, and script content is not
    // searched for tags.
    const auto tokens = html::tokenize(
        "<!DOCTYPE html><P Class='a>b'>x &amp; y<br/></p><!-- c --> 1 < 2 <script>a<b</script>");
    std::vector<std::tuple<K, QString, QString>> got;
    for (const auto& t : tokens)
        got.emplace_back(t.kind, t.name, t.kind == K::Text || t.kind == K::RawText ? t.text : t.raw);
    const std::vector<std::tuple<K, QString, QString>> expected = {
        {K::Other, "", "<!DOCTYPE html>"},
        {K::StartTag, "p", "<P Class='a>b'>"},
        {K::Text, "", "x & y"},
        {K::StartTag, "br", "<br/>"},
        {K::EndTag, "br", ""},
        {K::EndTag, "p", "</p>"},
        {K::Other, "", "<!-- c -->"},
        {K::Text, "", " 1 < 2 "},
        {K::StartTag, "script", "<script>"},
        {K::RawText, "", "a<b"},
        {K::EndTag, "script", "</script>"},
    };
    EXPECT_EQ(got, expected);

    // Everything is kept: the raw pieces put together give the input back.
    const QString markup = "<p>a</p>< b <unfinished";
    QString joined;
    for (const auto& t : html::tokenize(markup))
        joined += t.raw;
    EXPECT_EQ(joined, markup);
}

TEST(HtmlTokenizer, AttributeValuesAreRewrittenOneByOne) {
    QStringList seen;
    const auto upper = [&](const QString& v) {
        seen << v;
        return v.toUpper();
    };
    // The callback sees "x&y" unescaped and its result is escaped again inside double quotes. The
    // bare attribute has no value, so the callback is not called for it, but an empty value is
    // passed on.
    EXPECT_EQ(html::rewrite_attribute_values("<a href='x&amp;y' checked title = z data-k=\"\">", upper),
              "<a href=\"X&amp;Y\" checked title = \"Z\" data-k=\"\">");
    EXPECT_EQ(seen, QStringList({"x&y", "z", ""}));

    // Values that come back unchanged keep their source exactly, odd spacing and quoting included.
    const auto same = [](const QString& v) { return v; };
    // These tags include unbalanced quotes and stray signs, where a rewrite that rebuilt the tag
    // would show.
    for (const QString tag : {"<p>", "<br/>", "<img  src = 'a.png'  alt=\"&quot;\" / >", "<x a=\"unbalanced>",
                              "<td class=a/b>", "<p =odd=1>"})
        EXPECT_EQ(html::rewrite_attribute_values(tag, same), tag) << tag.toStdString();
}

} // namespace
