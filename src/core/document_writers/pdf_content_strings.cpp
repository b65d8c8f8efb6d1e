#include "core/document_writers/pdf_content_strings.h"

#include <qpdf/Buffer.hh>
#include <qpdf/QPDF.hh>

#include <QByteArray>

#include <algorithm>

namespace velarion::pdf_privacy {
namespace {

class StringCollector : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit StringCollector(ContentStrings& out) : out_(out) {}

    void handleObject(QPDFObjectHandle obj) override {
        if (obj.isOperator()) {
            const std::string op = obj.getOperatorValue();
            if (op == "BT") {
                end_text();
                in_text_ = true;
            } else if (op == "ET") {
                end_text();
            }
        } else if (obj.isString()) {
            out_.strings.push_back(obj.getStringValue());
            if (in_text_)
                pieces_.push_back(out_.strings.back());
        } else if (obj.isArray()) {
            std::string joined;
            for (QPDFObjectHandle item : obj.getArrayAsVector()) {
                if (!item.isString())
                    continue;
                joined += item.getStringValue();
                if (in_text_)
                    pieces_.push_back(item.getStringValue());
            }
            out_.strings.push_back(joined);
        } else if (obj.isDictionary()) {
            for (const std::string& key : obj.getKeys())
                if (obj.getKey(key).isString())
                    out_.strings.push_back(obj.getKey(key).getUTF8Value());
        }
    }
    void handleEOF() override { end_text(); }

private:
    void end_text() {
        if (in_text_)
            out_.text_objects.push_back(std::move(pieces_));
        pieces_.clear();
        in_text_ = false;
    }

    ContentStrings& out_;
    bool in_text_ = false;
    std::vector<std::string> pieces_;
};

QString latin1(const std::string& bytes) {
    return QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

QString utf8(const std::string& bytes) {
    return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
}

bool holds_bytes(const OriginalMatcher& matcher, const std::string& bytes) {
    return matcher.holds(latin1(bytes)) || matcher.holds(utf8(bytes));
}

// A shown string with the originals replaced, or nothing when it holds none.
bool replace_shown(QPDFObjectHandle& string, const OriginalMatcher& matcher, int& count) {
    QString text = latin1(string.getStringValue());
    const int n = matcher.replace(text);
    if (n == 0)
        return false;
    count += n;
    string = QPDFObjectHandle::newString(text.toLatin1().toStdString());
    return true;
}

class StringRewriter : public QPDFObjectHandle::ParserCallbacks {
public:
    explicit StringRewriter(const OriginalMatcher& matcher) : matcher_(matcher) {}

    void handleObject(QPDFObjectHandle obj, size_t offset, size_t length) override {
        bool changed = false;
        if (obj.isString()) {
            changed = replace_shown(obj, matcher_, count_);
        } else if (obj.isArray()) {
            std::vector<QPDFObjectHandle> items = obj.getArrayAsVector();
            for (QPDFObjectHandle& item : items)
                if (item.isString())
                    changed = replace_shown(item, matcher_, count_) || changed;
            if (changed)
                obj = QPDFObjectHandle::newArray(items);
        } else if (obj.isDictionary()) {
            // Property lists hold text strings (an /ActualText, say), not shown bytes.
            QPDFObjectHandle copy = obj.shallowCopy();
            for (const std::string& key : copy.getKeys()) {
                QPDFObjectHandle value = copy.getKey(key);
                if (!value.isString())
                    continue;
                QString text = QString::fromStdString(value.getUTF8Value());
                const int n = matcher_.replace(text);
                if (n == 0)
                    continue;
                count_ += n;
                copy.replaceKey(key, QPDFObjectHandle::newUnicodeString(text.toStdString()));
                changed = true;
            }
            obj = copy;
        }
        if (changed)
            edits.push_back({offset, length, obj.unparse()});
    }
    void handleEOF() override {}

    int count() const { return count_; }
    std::vector<ContentEdit> edits;

private:
    const OriginalMatcher& matcher_;
    int count_ = 0;
};

} // namespace

std::string decoded_data(QPDFObjectHandle stream) {
    std::shared_ptr<Buffer> buffer = stream.getStreamData(qpdf_dl_specialized);
    return std::string(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
}

void parse_content(QPDFObjectHandle stream, const std::string& data,
                   QPDFObjectHandle::ParserCallbacks& callbacks) {
    // The data is parsed as given, so that the offsets are offsets into it; the stream holding it for the
    // parser is dropped again.
    QPDF* pdf = stream.getOwningQPDF();
    QPDFObjectHandle copy = QPDFObjectHandle::newStream(pdf, data);
    struct Drop {
        QPDF* pdf;
        QPDFObjGen id;
        ~Drop() { pdf->replaceObject(id, QPDFObjectHandle::newNull()); }
    } drop{pdf, copy.getObjGen()};
    copy.parseAsContents(&callbacks);
}

ContentStrings read_content_strings(QPDFObjectHandle stream) {
    ContentStrings out;
    StringCollector collector(out);
    parse_content(stream, decoded_data(stream), collector);
    return out;
}

bool content_holds(const ContentStrings& strings, const OriginalMatcher& matcher) {
    if (matcher.empty())
        return false;
    for (const std::string& text : strings.strings)
        if (holds_bytes(matcher, text))
            return true;
    for (const std::vector<std::string>& pieces : strings.text_objects) {
        std::string joined;
        QStringList latin1_pieces;
        QStringList utf8_pieces;
        for (const std::string& piece : pieces) {
            joined += piece;
            latin1_pieces << latin1(piece);
            utf8_pieces << utf8(piece);
        }
        if (holds_bytes(matcher, joined) || matcher.holds_across(latin1_pieces) ||
            matcher.holds_across(utf8_pieces))
            return true;
    }
    return false;
}

int replace_in_content_strings(QPDFObjectHandle stream, const OriginalMatcher& matcher) {
    if (matcher.empty())
        return 0;
    const std::string data = decoded_data(stream);
    StringRewriter rewriter(matcher);
    parse_content(stream, data, rewriter);
    if (rewriter.edits.empty())
        return 0;
    store_content(stream, apply_edits(data, std::move(rewriter.edits)));
    return rewriter.count();
}

std::string apply_edits(const std::string& data, std::vector<ContentEdit> edits) {
    std::sort(edits.begin(), edits.end(),
              [](const ContentEdit& a, const ContentEdit& b) { return a.offset < b.offset; });
    std::string out;
    out.reserve(data.size());
    size_t at = 0;
    for (const ContentEdit& edit : edits) {
        if (edit.offset < at || edit.offset > data.size())
            continue;
        out.append(data, at, edit.offset - at);
        out += edit.text;
        at = std::min(data.size(), edit.offset + edit.length);
    }
    out.append(data, at, std::string::npos);
    return out;
}

void store_content(QPDFObjectHandle stream, const std::string& data) {
    QPDFObjectHandle dict = stream.getDict();
    dict.removeKey("/DL");
    if (!dict.hasKey("/Filter") || dict.getKey("/Filter").isNull()) {
        stream.replaceStreamData(data, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
        return;
    }
    // qCompress puts the decoded size in front of the zlib stream; the stream's data is the zlib stream
    // alone.
    const QByteArray zlib = qCompress(QByteArray::fromStdString(data)).mid(4);
    stream.replaceStreamData(zlib.toStdString(), QPDFObjectHandle::newName("/FlateDecode"),
                             QPDFObjectHandle::newNull());
}

} // namespace velarion::pdf_privacy
