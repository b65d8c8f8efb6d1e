#include "core/document_writers/pdf_privacy.h"

#include <QFile>
#include <QRegularExpression>
#include <QUrl>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <cctype>
#include <set>
#include <stdexcept>
#include <vector>

namespace velarion::pdf_privacy {
namespace {

// Keys whose values are dropped wherever they appear: XMP metadata streams, application page-piece data,
// page thumbnails (a picture of the page as it was), embedded and related files.
const char* const DROPPED_KEYS[] = {"/Metadata", "/PieceInfo", "/Thumb", "/EF", "/RF"};

int replace_all(std::string& data, const std::string& from, const std::string& to) {
    int count = 0;
    size_t pos = 0;
    while ((pos = data.find(from, pos)) != std::string::npos) {
        data.replace(pos, from.size(), to);
        pos += to.size();
        ++count;
    }
    return count;
}

int replace_text(QString& text, const MappingRows& rows) {
    int count = 0;
    for (const MappingRow& row : rows) {
        if (row.original.isEmpty())
            continue;
        qsizetype pos = 0;
        while ((pos = text.indexOf(row.original, pos)) >= 0) {
            text.replace(pos, row.original.size(), row.alias);
            pos += row.alias.size();
            ++count;
        }
    }
    return count;
}

bool has_name(QPDFObjectHandle dict, const char* key, const char* name) {
    if (!dict.isDictionary() || !dict.hasKey(key))
        return false;
    QPDFObjectHandle value = dict.getKey(key);
    return value.isName() && value.getName() == name;
}

// Percent-encodes what a URI string may not hold as it is (non-ASCII bytes, blanks, a literal '%').
std::string encode_uri(const QString& uri) {
    return QUrl::toPercentEncoding(uri, "!#$&'()*+,/:;=?@[]~").toStdString();
}

// Whether `text` is a PDF date as a whole: "D:" (optional), a year, then month, day, hour, minute and second
// as far as given, and a time zone ("Z", or "+01'00'" with the minutes and apostrophes optional).
bool is_pdf_date(const std::string& text) {
    size_t at = text.rfind("D:", 0) == 0 ? 2 : 0;
    const auto digits = [&](size_t n) {
        if (text.size() < at + n)
            return false;
        for (size_t i = at; i < at + n; ++i)
            if (text[i] < '0' || text[i] > '9')
                return false;
        at += n;
        return true;
    };
    if (!digits(4))
        return false;
    // Month, day, hour, minute, second.
    for (int parts = 0; parts < 5 && digits(2);)
        ++parts;
    if (at == text.size())
        return true;
    const char zone = text[at++];
    if (zone != 'Z' && zone != 'z' && zone != '+' && zone != '-')
        return false;
    const auto apostrophe = [&] {
        if (at < text.size() && text[at] == '\'')
            ++at;
    };
    if (at < text.size() && digits(2)) {
        apostrophe();
        if (at < text.size() && digits(2))
            apostrophe();
    }
    return at == text.size();
}

// Dates of a file or annotation ("D:20240131120000Z"): when it was made or changed, never a value of the
// text. Any other text under these keys is treated like every other string.
bool is_date_entry(const std::string& key, QPDFObjectHandle value) {
    if (key != "/CreationDate" && key != "/ModDate" && key != "/M")
        return false;
    return is_pdf_date(value.getStringValue());
}

class Scrubber {
public:
    Scrubber(QPDF& pdf, const MappingRows& rows) : pdf_(pdf), rows_(rows), bytes_(byte_rows(rows)) {}

    int run() {
        visit(pdf_.getTrailer());
        // A widget's appearance shows its field's value: when that value held an original the old picture
        // of it goes.
        for (QPDFObjectHandle widget : widgets_) {
            QPDFObjectHandle node = widget;
            for (int depth = 0; depth < 32 && node.isDictionary(); ++depth) {
                if (node.isIndirect() && changed_.count(node.getObjGen())) {
                    widget.removeKey("/AP");
                    break;
                }
                node = node.getKey("/Parent");
            }
        }
        return count_;
    }

private:
    // A rewritten string, or a null handle when `value` holds no original.
    QPDFObjectHandle rewrite(QPDFObjectHandle value, bool uri) {
        QString text = QString::fromStdString(value.getUTF8Value());
        if (uri) {
            const QString decoded =
                QUrl::fromPercentEncoding(QByteArray::fromStdString(value.getStringValue()));
            QString replaced = decoded;
            const int n = replace_text(replaced, rows_);
            if (n == 0)
                return QPDFObjectHandle::newNull();
            count_ += n;
            return QPDFObjectHandle::newString(encode_uri(replaced));
        }
        const int n = replace_text(text, rows_);
        if (n == 0)
            return QPDFObjectHandle::newNull();
        count_ += n;
        return QPDFObjectHandle::newUnicodeString(text.toStdString());
    }

    // Returns the replacement for a string member (null when unchanged); an indirect string is replaced
    // where it lives, for every object that refers to it.
    QPDFObjectHandle string_member(QPDFObjectHandle value, bool uri, QPDFObjGen owner) {
        if (value.isIndirect() && !visited_.insert(value.getObjGen()).second)
            return QPDFObjectHandle::newNull();
        QPDFObjectHandle replaced = rewrite(value, uri);
        if (replaced.isNull())
            return replaced;
        if (value.isIndirect()) {
            changed_.insert(value.getObjGen());
            pdf_.replaceObject(value.getObjGen(), replaced);
            return QPDFObjectHandle::newNull();
        }
        changed_.insert(owner);
        return replaced;
    }

    void rewrite_text_stream(QPDFObjectHandle stream) {
        if (!stream.isStream())
            return;
        if (stream.isIndirect() && !visited_.insert(stream.getObjGen()).second)
            return;
        std::shared_ptr<Buffer> data;
        try {
            data = stream.getStreamData(qpdf_dl_generalized);
        } catch (const std::exception&) {
            return; // left for the check to judge
        }
        QString text = QString::fromUtf8(reinterpret_cast<const char*>(data->getBuffer()),
                                         static_cast<qsizetype>(data->getSize()));
        const int n = replace_text(text, rows_);
        if (n == 0)
            return;
        count_ += n;
        stream.replaceStreamData(text.toStdString(), QPDFObjectHandle::newNull(),
                                 QPDFObjectHandle::newNull());
    }

    // What is still to be visited: an object, the object it belongs to, and whether it is drawn as content
    // (an appearance stream) or is an appearance dictionary whose states are.
    enum class Mode { Plain, Content, Appearance };
    struct Pending {
        QPDFObjectHandle obj;
        QPDFObjGen owner;
        Mode mode;
    };

    // Walks everything reachable from `root` with a work list of its own, so that no chain of objects,
    // however long, can exhaust the stack. Children are taken in the order a recursive walk would take them.
    void visit(QPDFObjectHandle root) {
        std::vector<Pending> work{{root, QPDFObjGen(), Mode::Plain}};
        std::vector<Pending> children;
        while (!work.empty()) {
            Pending item = std::move(work.back());
            work.pop_back();
            children.clear();
            if (item.mode == Mode::Appearance)
                visit_appearance(item, children);
            else
                visit_one(item.obj, item.owner, item.mode == Mode::Content, children);
            work.insert(work.end(), children.rbegin(), children.rend());
        }
    }

    void visit_appearance(const Pending& item, std::vector<Pending>& children) {
        QPDFObjectHandle ap = item.obj;
        if (ap.isStream()) {
            children.push_back({ap, item.owner, Mode::Content});
            return;
        }
        if (!ap.isDictionary())
            return;
        if (ap.isIndirect() && !appearances_.insert(ap.getObjGen()).second)
            return;
        for (const std::string& key : ap.getKeys()) {
            QPDFObjectHandle value = ap.getKey(key);
            if (value.isStream())
                children.push_back({value, item.owner, Mode::Content});
            else if (value.isDictionary())
                children.push_back({value, item.owner, Mode::Appearance});
        }
    }

    void visit_one(QPDFObjectHandle obj, QPDFObjGen owner, bool content, std::vector<Pending>& children) {
        if (obj.isIndirect()) {
            if (!visited_.insert(obj.getObjGen()).second)
                return;
            owner = obj.getObjGen();
        }
        if (obj.isArray()) {
            const int n = obj.getArrayNItems();
            for (int i = 0; i < n; ++i) {
                QPDFObjectHandle item = obj.getArrayItem(i);
                if (item.isString()) {
                    QPDFObjectHandle replaced = string_member(item, false, owner);
                    if (!replaced.isNull())
                        obj.setArrayItem(i, replaced);
                } else {
                    children.push_back({item, owner, Mode::Plain});
                }
            }
            return;
        }
        if (!obj.isDictionary() && !obj.isStream())
            return;
        QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
        for (const char* key : DROPPED_KEYS)
            if (dict.hasKey(key))
                dict.removeKey(key);
        if (has_name(dict, "/Subtype", "/Widget"))
            widgets_.push_back(obj);
        for (const std::string& key : dict.getKeys()) {
            QPDFObjectHandle value = dict.getKey(key);
            if (value.isString()) {
                if (is_date_entry(key, value))
                    continue;
                QPDFObjectHandle replaced = string_member(value, key == "/URI", owner);
                if (!replaced.isNull())
                    dict.replaceKey(key, replaced);
            } else if (key == "/AP") {
                children.push_back({value, owner, Mode::Appearance});
            } else if ((key == "/RC" || key == "/JS") && value.isStream()) {
                rewrite_text_stream(value);
            } else {
                children.push_back({value, owner, Mode::Plain});
            }
        }
        if (obj.isStream() && (content || has_name(dict, "/Subtype", "/Form")))
            count_ += replace_in_stored_data(obj, bytes_);
    }

    QPDF& pdf_;
    const MappingRows& rows_;
    const ByteRows bytes_;
    std::set<QPDFObjGen> visited_;
    std::set<QPDFObjGen> changed_;
    std::set<QPDFObjGen> appearances_;
    std::vector<QPDFObjectHandle> widgets_;
    int count_ = 0;
};

// ---- Reading back

struct Finder {
    const MappingRows& rows;

    // Whether `text` holds an original that does not lie inside an occurrence of some alias.
    bool holds(const QString& text, Qt::CaseSensitivity cs) const {
        for (const MappingRow& row : rows) {
            if (row.original.isEmpty())
                continue;
            for (qsizetype at = text.indexOf(row.original, 0, cs); at >= 0;
                 at = text.indexOf(row.original, at + 1, cs)) {
                if (!inside_alias(text, at, row.original.size(), cs))
                    return true;
            }
        }
        return false;
    }

    bool inside_alias(const QString& text, qsizetype at, qsizetype length, Qt::CaseSensitivity cs) const {
        for (const MappingRow& row : rows) {
            if (row.alias.size() < length)
                continue;
            const qsizetype first = std::max<qsizetype>(0, at + length - row.alias.size());
            for (qsizetype start = text.indexOf(row.alias, first, cs); start >= 0 && start <= at;
                 start = text.indexOf(row.alias, start + 1, cs))
                if (start + row.alias.size() >= at + length)
                    return true;
        }
        return false;
    }

    bool holds_bytes(const std::string& data) const {
        const QByteArray bytes = QByteArray::fromStdString(data);
        return holds(QString::fromUtf8(bytes), Qt::CaseSensitive) ||
               holds(QString::fromLatin1(bytes), Qt::CaseSensitive);
    }
};

// The string operands of a content stream (a TJ array's pieces joined; the strings of marked-content
// property lists): where its text lies as bytes, apart from numbers and operators. Each text object
// (BT ... ET) also gives the strings it shows joined in turn, since a word can be drawn piece by piece by
// several operators.
class ContentStrings : public QPDFObjectHandle::ParserCallbacks {
public:
    std::vector<std::string> strings;
    std::vector<std::string> text_objects;

    void handleObject(QPDFObjectHandle obj) override {
        if (obj.isOperator()) {
            const std::string op = obj.getOperatorValue();
            if (op == "BT") {
                in_text_ = true;
                text_.clear();
            } else if (op == "ET") {
                end_text();
            }
        } else if (obj.isString()) {
            strings.push_back(obj.getStringValue());
            if (in_text_)
                text_ += strings.back();
        } else if (obj.isArray()) {
            std::string joined;
            for (QPDFObjectHandle item : obj.getArrayAsVector())
                if (item.isString())
                    joined += item.getStringValue();
            strings.push_back(joined);
            if (in_text_)
                text_ += joined;
        } else if (obj.isDictionary()) {
            for (const std::string& key : obj.getKeys())
                if (obj.getKey(key).isString())
                    strings.push_back(obj.getKey(key).getStringValue());
        }
    }
    void handleEOF() override { end_text(); }

private:
    void end_text() {
        if (in_text_)
            text_objects.push_back(text_);
        in_text_ = false;
        text_.clear();
    }

    bool in_text_ = false;
    std::string text_;
};

// `rows` with every blank taken out of the originals and the aliases; rows left with no original are dropped.
MappingRows without_blanks(const MappingRows& rows) {
    MappingRows out;
    for (MappingRow row : rows) {
        row.original.remove(QRegularExpression(QStringLiteral("\\s")));
        row.alias.remove(QRegularExpression(QStringLiteral("\\s")));
        if (!row.original.isEmpty())
            out.push_back(std::move(row));
    }
    return out;
}

std::string without_blanks(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text)
        if (!std::isspace(static_cast<unsigned char>(c)))
            out += c;
    return out;
}

class Reader {
public:
    Reader(QPDF& pdf, const MappingRows& rows)
        : pdf_(pdf), finder_{rows}, compact_rows_(without_blanks(rows)), compact_finder_{compact_rows_} {}

    QStringList run() {
        visit(pdf_.getTrailer(), QStringLiteral("trailer"), Kind::Other);
        return found_;
    }

private:
    enum class Kind { Other, Content, Text, File };

    void report(const QString& where) {
        if (!found_.contains(where))
            found_ << where;
    }

    void check_string(QPDFObjectHandle value, const QString& where) {
        const QString text = QString::fromStdString(value.getUTF8Value());
        if (finder_.holds(text, Qt::CaseInsensitive)) {
            report(where);
            return;
        }
        if (text.contains(QLatin1Char('%')) &&
            finder_.holds(QUrl::fromPercentEncoding(QByteArray::fromStdString(value.getStringValue())),
                          Qt::CaseInsensitive))
            report(where);
    }

    void check_stream(QPDFObjectHandle stream, const QString& where, Kind kind) {
        QPDFObjectHandle dict = stream.getDict();
        if (has_name(dict, "/Type", "/Metadata") || has_name(dict, "/Subtype", "/XML"))
            kind = Kind::Text;
        else if (has_name(dict, "/Type", "/EmbeddedFile"))
            kind = Kind::File;
        else if (has_name(dict, "/Subtype", "/Form"))
            kind = Kind::Content;
        if (kind == Kind::Other)
            return;
        std::shared_ptr<Buffer> data;
        try {
            data = stream.getStreamData(qpdf_dl_generalized);
        } catch (const std::exception&) {
            // Data that cannot be decoded here may still be readable elsewhere: an embedded file or metadata
            // is judged unsafe, page content that no viewer can decode shows nothing.
            if (kind != Kind::Content)
                report(where);
            return;
        }
        const std::string bytes(reinterpret_cast<const char*>(data->getBuffer()), data->getSize());
        if (kind == Kind::Content) {
            ContentStrings strings;
            try {
                stream.parseAsContents(&strings);
            } catch (const std::exception&) {
                // Unparsable content: judged on its bytes as a whole.
                if (finder_.holds_bytes(bytes))
                    report(where);
                return;
            }
            for (const std::string& text : strings.strings)
                if (finder_.holds_bytes(text)) {
                    report(where);
                    return;
                }
            // An original drawn in pieces, or with its blanks moved, by the operators of one text object.
            for (const std::string& text : strings.text_objects)
                if (compact_finder_.holds_bytes(without_blanks(text))) {
                    report(where);
                    return;
                }
            return;
        }
        if (finder_.holds_bytes(bytes))
            report(where);
    }

    struct Pending {
        QPDFObjectHandle obj;
        QString where;
        Kind kind;
    };

    // Reads everything reachable from `root` with a work list of its own, so that no chain of objects,
    // however long, can exhaust the stack. Children are taken in the order a recursive walk would take them.
    void visit(QPDFObjectHandle root, const QString& where, Kind kind) {
        std::vector<Pending> work{{root, where, kind}};
        std::vector<Pending> children;
        while (!work.empty()) {
            Pending item = std::move(work.back());
            work.pop_back();
            children.clear();
            visit_one(item.obj, item.where, item.kind, children);
            work.insert(work.end(), children.rbegin(), children.rend());
        }
    }

    void visit_one(QPDFObjectHandle obj, const QString& where, Kind kind, std::vector<Pending>& children) {
        if (obj.isIndirect() && !visited_.insert(obj.getObjGen()).second)
            return;
        if (obj.isString()) {
            check_string(obj, where);
            return;
        }
        if (obj.isArray()) {
            const int n = obj.getArrayNItems();
            for (int i = 0; i < n; ++i)
                children.push_back({obj.getArrayItem(i), where, kind});
            return;
        }
        if (!obj.isDictionary() && !obj.isStream())
            return;
        QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
        if (obj.isStream())
            check_stream(obj, where, kind);
        for (const std::string& key : dict.getKeys()) {
            // Appearance dictionaries pass their kind on to their states; embedded-file dictionaries too.
            Kind child = obj.isStream() || kind == Kind::Text ? Kind::Other : kind;
            if (key == "/Contents" || key == "/AP")
                child = Kind::Content;
            else if (key == "/RC" || key == "/JS" || key == "/Metadata")
                child = Kind::Text;
            else if (key == "/EF")
                child = Kind::File;
            QPDFObjectHandle value = dict.getKey(key);
            if (value.isString() && is_date_entry(key, value))
                continue;
            children.push_back({value, QString::fromStdString(key), child});
        }
    }

    QPDF& pdf_;
    Finder finder_;
    const MappingRows compact_rows_;
    Finder compact_finder_;
    std::set<QPDFObjGen> visited_;
    QStringList found_;
};

} // namespace

ByteRows byte_rows(const MappingRows& rows) {
    ByteRows out;
    out.reserve(rows.size());
    for (const MappingRow& row : rows)
        if (!row.original.isEmpty())
            out.emplace_back(row.original.toStdString(), row.alias.toStdString());
    return out;
}

int replace_in_stored_data(QPDFObjectHandle stream, const ByteRows& rows) {
    if (!stream.isStream() || rows.empty())
        return 0;
    auto buffer = stream.getRawStreamData();
    if (!buffer)
        return 0;
    std::string data(reinterpret_cast<const char*>(buffer->getBuffer()), buffer->getSize());
    int count = 0;
    for (const auto& [original, alias] : rows)
        count += replace_all(data, original, alias);
    if (count > 0) {
        // The data stays in its stored form, so it keeps the stream's own filters.
        QPDFObjectHandle dict = stream.getDict();
        stream.replaceStreamData(data, dict.getKey("/Filter"), dict.getKey("/DecodeParms"));
    }
    return count;
}

int scrub(QPDF& pdf, const MappingRows& rows) {
    return Scrubber(pdf, rows).run();
}

QStringList remaining_originals(const QString& pdf_path, const MappingRows& rows) {
    bool any = false;
    for (const MappingRow& row : rows)
        any = any || !row.original.isEmpty();
    if (!any)
        return {};
    try {
        QPDF pdf;
        pdf.setSuppressWarnings(true);
        pdf.processFile(QFile::encodeName(pdf_path).constData());
        return Reader(pdf, rows).run();
    } catch (const std::exception& e) {
        return {QStringLiteral("unreadable file: %1").arg(QString::fromUtf8(e.what()))};
    }
}

} // namespace velarion::pdf_privacy
