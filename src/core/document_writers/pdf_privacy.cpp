#include "core/document_writers/pdf_privacy.h"

#include "core/document_readers/document_models.h"
#include "core/document_writers/html_tokenizer.h"
#include "core/document_writers/pdf_content_strings.h"
#include "core/document_writers/pdf_content_text.h"
#include "core/document_writers/pdf_original_matcher.h"
#include "core/document_writers/pdf_page_cleanup.h"
#include "core/document_writers/pdf_writer_support.h"
#include "core/utils/atomic_file.h"
#include "core/utils/logging.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QStringDecoder>
#include <QUrl>

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageObjectHelper.hh>

#include <exception>
#include <map>
#include <set>
#include <stdexcept>
#include <vector>

namespace velarion::pdf_privacy {
namespace {

logging::Logger& privacy_log() {
    return logging::get_logger(QStringLiteral("core.document_writers.pdf_privacy"));
}

// Keys whose values are dropped wherever they appear: XMP metadata streams, application page-piece data,
// page thumbnails (a picture of the page as it was), embedded and related files.
const char* const DROPPED_KEYS[] = {"/Metadata", "/PieceInfo", "/Thumb", "/EF", "/RF"};

// Entries whose strings are text that a person wrote or a form holds, and so go through detection: the
// contents, author, subject and rich text of annotations, the names, tooltips, values and options of form
// fields, the captions of widgets, the names and descriptions of attached files, link targets, outline titles
// and the document information.
const std::set<std::string> TEXT_KEYS = {
    "/Contents", "/Subj", "/T", "/TU", "/TM",  "/V",     "/DV",     "/Opt",     "/CA",      "/RC",
    "/AC",       "/Desc", "/F", "/UF", "/URI", "/Title", "/Author", "/Subject", "/Keywords"};

// How deep the fields above a widget may nest before the chain is taken for a loop.
constexpr int MAX_FIELD_DEPTH = 32;
constexpr int MAX_NAME_TREE_DEPTH = 32;
// How deep an appearance's states and the forms they draw may nest.
constexpr int MAX_APPEARANCE_DEPTH = 16;

bool is_script(QPDFObjectHandle obj) {
    return obj.isDictionary() && pdf_text::has_name(obj, "/S", "/JavaScript");
}

// A signature's /Contents is the signature's bytes, not text.
bool is_signature(QPDFObjectHandle dict) {
    return pdf_text::has_name(dict, "/Type", "/Sig") || dict.hasKey("/ByteRange");
}

// Percent-encodes what a URI string may not hold as it is (non-ASCII bytes, blanks, a literal '%').
std::string encode_uri(const QString& uri) {
    // A '+' is encoded too: in a query it would read as a blank.
    return QUrl::toPercentEncoding(uri, "!#$&'()*,/:;=?@[]~").toStdString();
}

// A link target as a reader sees it: percent-decoded, and a '+' in its query a blank.
QString uri_text(const std::string& raw) {
    QByteArray bytes = QByteArray::fromStdString(raw);
    const qsizetype query = bytes.indexOf('?');
    if (query >= 0)
        bytes = bytes.left(query + 1) + bytes.mid(query + 1).replace('+', "%20");
    return QUrl::fromPercentEncoding(bytes);
}

// A link target cut before and after each '?', '&', '=' and '#': the address, and each name and value of its
// query, detected each on its own, so that no finding runs over the separators of the link.
bool is_uri_separator(QStringView part) {
    return part.size() == 1 && QStringView(u"?&=#").contains(part.front());
}

QStringList uri_parts(const QString& uri) {
    QStringList parts;
    qsizetype start = 0;
    for (qsizetype i = 0; i <= uri.size(); ++i) {
        if (i < uri.size() && !is_uri_separator(QStringView(uri).sliced(i, 1)))
            continue;
        if (i > start)
            parts << uri.mid(start, i - start);
        if (i < uri.size())
            parts << uri.mid(i, 1);
        start = i + 1;
    }
    return parts;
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

// A text stream (rich text, a script) as text: UTF-16 after its byte order mark, UTF-8 otherwise.
QString stream_text(const std::string& bytes) {
    const QByteArrayView view(bytes.data(), static_cast<qsizetype>(bytes.size()));
    if (view.startsWith("\xFE\xFF"))
        return QStringDecoder(QStringDecoder::Utf16BE).decode(view.sliced(2));
    return QString::fromUtf8(view);
}

bool is_inline_tag(const QString& name) {
    static const QSet<QString> inline_tags = {"a",    "b",   "i",   "u",     "s",   "em",    "span",
                                              "font", "sub", "sup", "small", "big", "strong"};
    return inline_tags.contains(name);
}

// The words of rich text as detection reads them: the text between the tags, a line break where a block
// (a paragraph, a line break) ends.
QString markup_text(const QString& markup) {
    QString text;
    for (const html::Token& token : html::tokenize(markup)) {
        if (token.kind == html::TokenKind::Text)
            text += token.text;
        else if ((token.kind == html::TokenKind::StartTag || token.kind == html::TokenKind::EndTag) &&
                 !is_inline_tag(token.name) && !text.endsWith(u'\n'))
            text += u'\n';
    }
    return text.trimmed();
}

// Rich text with the originals replaced in its text and attribute values; tags and names stay as written.
// Where an original is still there to read, cut by its markup ("<b>Mario</b> Rossi"), the body becomes
// its text alone, replaced.
int replace_in_markup(QString& markup, const OriginalMatcher& matcher) {
    int count = 0;
    QString out;
    out.reserve(markup.size());
    QString body = QStringLiteral("<body>");
    for (const html::Token& token : html::tokenize(markup)) {
        if (token.kind == html::TokenKind::StartTag && token.name == QStringLiteral("body"))
            body = token.raw;
        if (token.kind == html::TokenKind::StartTag) {
            out += html::rewrite_attribute_values(token.raw, [&](const QString& value) {
                QString replaced = value;
                count += matcher.replace(replaced);
                return replaced;
            });
        } else if (token.kind == html::TokenKind::Text) {
            QString replaced = token.text;
            const int n = matcher.replace(replaced);
            count += n;
            out += n == 0 ? token.raw : escape_html(replaced);
        } else {
            out += token.raw;
        }
    }
    QString text = markup_text(out);
    if (const int n = matcher.replace(text); n > 0) {
        count += n;
        out = body + QStringLiteral("<p>") + escape_html(text).replace(u'\n', QStringLiteral("</p><p>")) +
              QStringLiteral("</p></body>");
    }
    if (count > 0)
        markup = out;
    return count;
}

// The resources what a page or a form holds is drawn with: its own (a page's inherited from its page tree),
// or else `inherited`, those of what paints it.
QPDFObjectHandle resources_of(QPDFObjectHandle object, QPDFObjectHandle inherited) {
    QPDFObjectHandle own;
    if (object.isStream())
        own = object.getDict().getKey("/Resources");
    else if (pdf_text::has_name(object, "/Type", "/Page"))
        own = QPDFPageObjectHelper(object).getAttribute("/Resources", false);
    else
        own = object.getKey("/Resources");
    return own.isDictionary() ? own : inherited;
}

// The resources an appearance is read with: its own, or else the form's default resources.
QPDFObjectHandle appearance_resources(QPDF& pdf, QPDFObjectHandle resources) {
    if (resources.isDictionary())
        return resources;
    QPDFObjectHandle form = pdf.getRoot().getKey("/AcroForm");
    return form.isDictionary() ? form.getKey("/DR") : QPDFObjectHandle::newNull();
}

// Visits `root` and every item that `visit` hands back as children of what it visits, in the order a
// recursive walk would take them, with a work list of its own, so that no chain of objects, however long,
// can exhaust the stack.
template <typename Item, typename Visit> void walk_depth_first(Item root, Visit visit) {
    std::vector<Item> work{std::move(root)};
    std::vector<Item> children;
    while (!work.empty()) {
        Item item = std::move(work.back());
        work.pop_back();
        children.clear();
        visit(item, children);
        work.insert(work.end(), children.rbegin(), children.rend());
    }
}

// Walks every object reachable from the trailer once, taking note of the strings and streams that can carry
// an original, and removes on the way what goes whatever it holds; then (apply) has the texts detected and
// every original replaced.
class Scrubber {
public:
    struct Options {
        const TextAnonymizer* anonymizer = nullptr; // detection of the text entries (cleaning a source)
        bool clean = false;      // scripts and the document's embedded files removed, and counted
        bool page_forms = false; // the forms that pages draw rewritten too (scrubbing an output)
    };

    Scrubber(QPDF& pdf, const MappingRows& rows, Options options)
        : pdf_(pdf), rows_(rows), options_(options) {}

    void walk() {
        if (options_.clean)
            remove_document_scripts();
        walk_depth_first(
            Pending{pdf_.getTrailer(), QPDFObjGen(), false, false, false, QPDFObjectHandle::newNull()},
            [this](const Pending& item, std::vector<Pending>& children) { visit_one(item, children); });
        if (options_.clean)
            remove_document_files();
    }

    // The texts detection is asked about, each once, in the order asked.
    QStringList texts() const {
        QStringList out;
        QSet<QString> seen;
        const auto add = [&](const QString& text) {
            if (!text.isEmpty() && !seen.contains(text)) {
                seen.insert(text);
                out << text;
            }
        };
        for (const Slot& slot : slots_) {
            if (slot.kind == Kind::Markup) {
                add(markup_text(slot.readable));
            } else if (slot.kind == Kind::Uri) {
                for (const QString& part : uri_parts(slot.readable))
                    if (!is_uri_separator(part))
                        add(part);
            } else if (slot.kind == Kind::Text) {
                add(slot.readable);
            }
        }
        for (const StreamSlot& slot : streams_)
            if (slot.what == StreamSlot::Markup)
                add(markup_text(stream_text(decoded_or_empty(slot.stream))));
        return out;
    }

    void apply() {
        // Every text is detected before any is rewritten: the session's rows read afterwards hold every
        // finding, so that an original found in one place is replaced in all the others.
        QHash<QString, QString> detected;
        const TextAnonymizer* anonymizer = options_.anonymizer;
        if (anonymizer && anonymizer->anonymize_text)
            for (const QString& text : texts())
                detected.insert(text, anonymizer->anonymize_text(text));
        rows_used_ = anonymizer && anonymizer->session_rows ? anonymizer->session_rows() : rows_;
        const OriginalMatcher matcher(rows_used_);
        for (Slot& slot : slots_)
            rewrite(slot, detected, matcher);
        if (!matcher.empty())
            read_fonts();
        for (StreamSlot& slot : streams_)
            rewrite(slot, matcher);
        drop_stale_appearances();
    }

    int replaced() const { return replaced_; }
    int scripts() const { return static_cast<int>(scripts_.size()) + direct_scripts_; }
    int embedded_files() const { return static_cast<int>(embedded_.size()); }
    const MappingRows& rows_used() const { return rows_used_; }

private:
    enum class Kind { Plain, Text, Uri, Markup };
    struct Slot {
        QPDFObjectHandle container; // the dictionary or array that holds the string
        std::string key;            // in a dictionary
        int index = -1;             // in an array
        QPDFObjectHandle value;
        QPDFObjGen owner; // the nearest indirect object that holds it
        Kind kind = Kind::Plain;
        QString readable;
    };
    struct StreamSlot {
        enum What { Content, Markup, Script } what = Content;
        QPDFObjectHandle stream;
        QPDFObjGen owner;
        bool appearance = false;    // drawn as (part of) an annotation's appearance
        QPDFObjectHandle resources; // content: the resources it is drawn with
    };
    struct Pending {
        QPDFObjectHandle obj;
        QPDFObjGen owner;
        bool text;                  // an array of a text entry: its strings are text
        bool appearance;            // part of an annotation's appearance
        bool appearance_dict;       // an appearance dictionary (or one of its state dictionaries)
        QPDFObjectHandle resources; // the resources of the nearest page or form above it
    };

    static std::string decoded_or_empty(QPDFObjectHandle stream) {
        try {
            return pdf_text::decoded_data(stream);
        } catch (const std::exception&) {
            return {};
        }
    }

    void count_script(QPDFObjectHandle action) {
        if (action.isIndirect())
            scripts_.insert(action.getObjGen());
        else
            ++direct_scripts_;
    }

    // The document's named scripts run when it opens; they go before the walk, which would otherwise take
    // them for strings of an ordinary name tree.
    void remove_document_scripts() {
        QPDFObjectHandle root = pdf_.getRoot();
        QPDFObjectHandle names = root.getKey("/Names");
        if (names.isDictionary() && names.hasKey("/JavaScript")) {
            std::vector<std::pair<QPDFObjectHandle, int>> work{{names.getKey("/JavaScript"), 0}};
            std::set<QPDFObjGen> seen;
            while (!work.empty()) {
                auto [node, depth] = work.back();
                work.pop_back();
                if (!node.isDictionary() || depth > MAX_NAME_TREE_DEPTH ||
                    (node.isIndirect() && !seen.insert(node.getObjGen()).second))
                    continue;
                for (QPDFObjectHandle item : node.getKey("/Names").isArray()
                                                 ? node.getKey("/Names").getArrayAsVector()
                                                 : std::vector<QPDFObjectHandle>{})
                    if (is_script(item))
                        count_script(item);
                if (node.getKey("/Kids").isArray())
                    for (QPDFObjectHandle kid : node.getKey("/Kids").getArrayAsVector())
                        work.emplace_back(kid, depth + 1);
            }
            names.removeKey("/JavaScript");
        }
        // An XML form carries its own scripts and a copy of the field values.
        QPDFObjectHandle form = root.getKey("/AcroForm");
        if (form.isDictionary() && form.hasKey("/XFA"))
            form.removeKey("/XFA");
    }

    // The files were taken out of their file specifications on the way; the list of them goes too.
    void remove_document_files() {
        QPDFObjectHandle names = pdf_.getRoot().getKey("/Names");
        if (names.isDictionary() && names.hasKey("/EmbeddedFiles"))
            names.removeKey("/EmbeddedFiles");
    }

    void drop_keys(QPDFObjectHandle dict) {
        for (const char* key : DROPPED_KEYS) {
            if (!dict.hasKey(key))
                continue;
            if (std::string(key) == "/EF") {
                QPDFObjectHandle files = dict.getKey(key);
                if (files.isDictionary())
                    for (const std::string& name : files.getKeys())
                        if (files.getKey(name).isStream())
                            embedded_.insert(files.getKey(name).getObjGen());
            }
            dict.removeKey(key);
        }
    }

    static Kind kind_of(const std::string& key, QPDFObjectHandle dict) {
        if (key == "/URI")
            return Kind::Uri;
        if (key == "/RC")
            return Kind::Markup;
        if (TEXT_KEYS.count(key) && !(key == "/Contents" && is_signature(dict)))
            return Kind::Text;
        return Kind::Plain;
    }

    void add_slot(QPDFObjectHandle container, const std::string& key, int index, QPDFObjectHandle value,
                  QPDFObjGen owner, Kind kind) {
        if (value.isIndirect() && !visited_.insert(value.getObjGen()).second)
            return;
        Slot slot{container, key, index, value, owner, kind, {}};
        slot.readable = kind == Kind::Uri ? uri_text(value.getStringValue())
                                          : QString::fromStdString(value.getUTF8Value());
        slots_.push_back(std::move(slot));
    }

    void visit_one(const Pending& item, std::vector<Pending>& children) {
        QPDFObjectHandle obj = item.obj;
        QPDFObjGen owner = item.owner;
        if (obj.isIndirect()) {
            if (!visited_.insert(obj.getObjGen()).second)
                return;
            owner = obj.getObjGen();
        }
        if (item.appearance_dict && obj.isDictionary()) {
            // An appearance's states: each a stream, or a dictionary of streams.
            for (const std::string& key : obj.getKeys()) {
                QPDFObjectHandle value = obj.getKey(key);
                if (value.isStream() || value.isDictionary())
                    children.push_back({value, owner, false, true, value.isDictionary(), item.resources});
            }
            return;
        }
        const bool appearance = item.appearance || item.appearance_dict;
        if (obj.isArray()) {
            visit_array(obj, owner, item, appearance, children);
            return;
        }
        if (!obj.isDictionary() && !obj.isStream())
            return;
        QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
        drop_keys(dict);
        const QPDFObjectHandle resources = resources_of(obj, item.resources);
        if (obj.isStream()) {
            if (appearance)
                streams_.push_back(
                    {StreamSlot::Content, obj, owner, true, appearance_resources(pdf_, resources)});
            else if (options_.page_forms && pdf_text::has_name(dict, "/Subtype", "/Form"))
                streams_.push_back({StreamSlot::Content, obj, owner, false, resources});
        } else if (!appearance && (dict.hasKey("/AP") || (dict.hasKey("/Subtype") && dict.hasKey("/Rect")))) {
            annotations_.push_back(obj);
        }
        for (const std::string& key : dict.getKeys()) {
            QPDFObjectHandle value = dict.getKey(key);
            if (options_.clean && (is_script(value) || key == "/JS")) {
                // A script action, or the script of a rendition: nothing else runs them.
                count_script(is_script(value) ? value : obj);
                dict.removeKey(key);
                continue;
            }
            if (value.isString()) {
                if (!is_date_entry(key, value))
                    add_slot(dict, key, -1, value, owner, kind_of(key, dict));
            } else if (key == "/AP" && !obj.isStream() && !appearance) {
                children.push_back({value, owner, false, false, true, QPDFObjectHandle::newNull()});
            } else if (key == "/RC" && value.isStream()) {
                add_stream(value, StreamSlot::Markup, owner);
            } else if (key == "/JS" && value.isStream()) {
                add_stream(value, StreamSlot::Script, owner);
            } else {
                children.push_back({value, owner, TEXT_KEYS.count(key) > 0 && value.isArray(), appearance,
                                    false, resources});
            }
        }
    }

    void visit_array(QPDFObjectHandle array, QPDFObjGen owner, const Pending& item, bool appearance,
                     std::vector<Pending>& children) {
        if (options_.clean)
            for (int i = array.getArrayNItems() - 1; i >= 0; --i)
                if (is_script(array.getArrayItem(i))) {
                    count_script(array.getArrayItem(i));
                    array.eraseItem(i);
                }
        const int n = array.getArrayNItems();
        for (int i = 0; i < n; ++i) {
            QPDFObjectHandle value = array.getArrayItem(i);
            if (value.isString())
                add_slot(array, {}, i, value, owner, item.text ? Kind::Text : Kind::Plain);
            else
                children.push_back(
                    {value, owner, item.text && value.isArray(), appearance, false, item.resources});
        }
    }

    void add_stream(QPDFObjectHandle stream, StreamSlot::What what, QPDFObjGen owner) {
        if (stream.isIndirect() && !visited_.insert(stream.getObjGen()).second)
            return;
        streams_.push_back({what, stream, owner, false, QPDFObjectHandle::newNull()});
    }

    void mark_changed(QPDFObjGen owner) {
        if (owner.isIndirect())
            changed_.insert(owner);
    }

    void rewrite(Slot& slot, const QHash<QString, QString>& detected, const OriginalMatcher& matcher) {
        QString text = slot.readable;
        int count = 0;
        if (slot.kind == Kind::Markup) {
            count = replace_in_markup(text, matcher);
        } else {
            if (slot.kind == Kind::Text) {
                text = detected.value(slot.readable, slot.readable);
            } else if (slot.kind == Kind::Uri) {
                text.clear();
                for (const QString& part : uri_parts(slot.readable))
                    text += detected.value(part, part);
            }
            count = (text != slot.readable ? 1 : 0) + matcher.replace(text);
        }
        if (text == slot.readable)
            return;
        replaced_ += std::max(count, 1);
        QPDFObjectHandle replacement = slot.kind == Kind::Uri
                                           ? QPDFObjectHandle::newString(encode_uri(text))
                                           : QPDFObjectHandle::newUnicodeString(text.toStdString());
        if (slot.value.isIndirect()) {
            // Replaced where it lives, for every object that refers to it.
            pdf_.replaceObject(slot.value.getObjGen(), replacement);
            mark_changed(slot.value.getObjGen());
        } else if (slot.index >= 0) {
            slot.container.setArrayItem(slot.index, replacement);
        } else {
            slot.container.replaceKey(slot.key, replacement);
        }
        mark_changed(slot.owner);
    }

    void rewrite(StreamSlot& slot, const OriginalMatcher& matcher) {
        try {
            if (slot.what == StreamSlot::Content) {
                const ContentReplacement done = replace_in_content(
                    slot.stream, slot.resources, fonts_, matcher, [&](const std::string& base) {
                        // Added to the stream's own resources only, which no other content reads instead.
                        QPDFObjectHandle own = slot.stream.getDict().getKey("/Resources");
                        return own.isDictionary() ? standard_fonts_.name_in(own, base) : std::string();
                    });
                replaced_ += done.replaced;
                // What the rewriting could not reach (a name drawn piece by piece, say) leaves the
                // appearance unfit to show.
                if (slot.appearance &&
                    (done.left > 0 ||
                     content_holds(
                         pdf_text::read_content(pdf_text::decoded_data(slot.stream), slot.resources, fonts_),
                         matcher)))
                    stale_.insert(slot.stream.getObjGen());
                return;
            }
            QString text = stream_text(pdf_text::decoded_data(slot.stream));
            const int count =
                slot.what == StreamSlot::Markup ? replace_in_markup(text, matcher) : matcher.replace(text);
            if (count == 0)
                return;
            replaced_ += count;
            pdf_text::store_content(slot.stream, text.toStdString());
            mark_changed(slot.owner);
        } catch (const std::exception&) {
            // An appearance that cannot be read here may still be drawn elsewhere.
            if (slot.appearance)
                stale_.insert(slot.stream.getObjGen());
        }
    }

    // Whether an appearance, one of its states or a form they draw is one of the stale streams (an
    // appearance may be shared by several annotations, a form by several appearances).
    bool shows_stale(QPDFObjectHandle appearance) const {
        std::vector<std::pair<QPDFObjectHandle, int>> work{{appearance, 0}};
        std::set<QPDFObjGen> seen;
        while (!stale_.empty() && !work.empty()) {
            auto [obj, depth] = work.back();
            work.pop_back();
            if (depth > MAX_APPEARANCE_DEPTH || (obj.isIndirect() && !seen.insert(obj.getObjGen()).second))
                continue;
            if (obj.isStream()) {
                if (stale_.count(obj.getObjGen()))
                    return true;
                QPDFObjectHandle resources = obj.getDict().getKey("/Resources");
                QPDFObjectHandle forms = resources.isDictionary() ? resources.getKey("/XObject") : resources;
                if (forms.isDictionary())
                    for (const std::string& key : forms.getKeys())
                        work.emplace_back(forms.getKey(key), depth + 1);
            } else if (obj.isDictionary()) {
                for (const std::string& key : obj.getKeys())
                    work.emplace_back(obj.getKey(key), depth + 1);
            }
        }
        return false;
    }

    // An annotation's appearance shows its texts, or its field's value: when one of those held an original,
    // or the appearance still shows one, the old picture goes (a viewer draws it again from the texts).
    void drop_stale_appearances() {
        bool widget_dropped = false;
        for (QPDFObjectHandle annotation : annotations_) {
            bool stale = shows_stale(annotation.getKey("/AP"));
            QPDFObjectHandle node = annotation;
            for (int depth = 0; !stale && depth < MAX_FIELD_DEPTH && node.isDictionary(); ++depth) {
                stale = node.isIndirect() && changed_.count(node.getObjGen());
                node = node.getKey("/Parent");
            }
            if (!stale || !annotation.hasKey("/AP"))
                continue;
            annotation.removeKey("/AP");
            widget_dropped = widget_dropped || pdf_text::has_name(annotation, "/Subtype", "/Widget");
        }
        QPDFObjectHandle form = pdf_.getRoot().getKey("/AcroForm");
        if (widget_dropped && form.isDictionary())
            form.replaceKey("/NeedAppearances", QPDFObjectHandle::newBool(true));
    }

    // Every content stream is read once before any is rewritten: a font's glyphs are known only once all
    // that it draws has been seen.
    void read_fonts() {
        for (const StreamSlot& slot : streams_) {
            if (slot.what != StreamSlot::Content)
                continue;
            try {
                pdf_text::read_content(pdf_text::decoded_data(slot.stream), slot.resources, fonts_);
            } catch (const std::exception&) {
                // Judged when it is rewritten.
            }
        }
    }

    QPDF& pdf_;
    const MappingRows& rows_;
    const Options options_;
    pdf_text::FontCache fonts_;
    pdf_text::StandardFonts standard_fonts_{pdf_};
    MappingRows rows_used_;
    std::set<QPDFObjGen> visited_;
    std::set<QPDFObjGen> changed_;
    std::vector<Slot> slots_;
    std::vector<StreamSlot> streams_;
    std::vector<QPDFObjectHandle> annotations_;
    std::set<QPDFObjGen> stale_; // appearance streams that still show an original, or cannot be read
    std::set<QPDFObjGen> scripts_;
    int direct_scripts_ = 0;
    std::set<QPDFObjGen> embedded_;
    int replaced_ = 0;
};

// ---- Reading back

class Reader {
public:
    Reader(QPDF& pdf, const MappingRows& page_rows, const MappingRows& outside_rows)
        : pdf_(pdf), page_(page_rows), outside_(outside_rows) {}

    QStringList run() {
        walk_depth_first(
            Pending{pdf_.getTrailer(), QStringLiteral("trailer"), Kind::Other, false,
                    QPDFObjectHandle::newNull()},
            [this](const Pending& item, std::vector<Pending>& children) { visit_one(item, children); });
        return found_;
    }

private:
    enum class Kind { Other, Content, Text, File };
    struct Pending {
        QPDFObjectHandle obj;
        QString where;
        Kind kind;
        bool appearance;            // inside an annotation's appearance: read with the outside rows
        QPDFObjectHandle resources; // the resources of the nearest page or form above it
    };

    void report(const QString& where) {
        if (!found_.contains(where))
            found_ << where;
    }

    void check_string(QPDFObjectHandle value, const QString& where) {
        const QString text = QString::fromStdString(value.getUTF8Value());
        if (outside_.holds(text) || outside_.holds(uri_text(value.getStringValue())) ||
            (where == QStringLiteral("/RC") && outside_.holds(markup_text(text))))
            report(where);
    }

    // Judges content read as a viewer reads it, or, when it cannot be read, on its bytes as a whole.
    void check_content(const std::string& data, QPDFObjectHandle resources, const OriginalMatcher& matcher,
                       const QString& where) {
        if (matcher.empty())
            return;
        try {
            if (content_holds(pdf_text::read_content(data, resources, fonts_), matcher))
                report(where);
        } catch (const std::exception&) {
            if (matcher.holds_bytes(data))
                report(where);
        }
    }

    // A page's content streams are read as one, as a viewer reads them, and not again one by one.
    void check_page(QPDFObjectHandle page, QPDFObjectHandle resources) {
        for (QPDFObjectHandle stream : pdf_text::content_streams(page))
            if (stream.isIndirect())
                visited_.insert(stream.getObjGen());
        std::string data;
        try {
            data = pdf_text::page_content(page);
        } catch (const std::exception&) {
            return; // page content that no viewer can decode shows nothing
        }
        check_content(data, resources, page_, QStringLiteral("/Contents"));
    }

    void check_stream(QPDFObjectHandle stream, const QString& where, Kind kind, bool appearance,
                      QPDFObjectHandle resources) {
        QPDFObjectHandle dict = stream.getDict();
        if (pdf_text::has_name(dict, "/Type", "/Metadata") || pdf_text::has_name(dict, "/Subtype", "/XML"))
            kind = Kind::Text;
        else if (pdf_text::has_name(dict, "/Type", "/EmbeddedFile"))
            kind = Kind::File;
        else if (pdf_text::has_name(dict, "/Subtype", "/Form"))
            kind = Kind::Content;
        if (kind == Kind::Other)
            return;
        std::string bytes;
        try {
            bytes = pdf_text::decoded_data(stream);
        } catch (const std::exception&) {
            // Data that cannot be decoded here may still be readable elsewhere: an embedded file or metadata
            // is judged unsafe, page content that no viewer can decode shows nothing.
            if (kind != Kind::Content)
                report(where);
            return;
        }
        if (kind != Kind::Content) {
            const QString text = stream_text(bytes);
            if (outside_.holds_bytes(bytes) || outside_.holds(text) || outside_.holds(markup_text(text)))
                report(where);
            return;
        }
        if (appearance)
            check_content(bytes, appearance_resources(pdf_, resources), outside_, where);
        else
            check_content(bytes, resources, page_, where);
    }

    void visit_one(const Pending& item, std::vector<Pending>& children) {
        QPDFObjectHandle obj = item.obj;
        if (obj.isIndirect() && !visited_.insert(obj.getObjGen()).second)
            return;
        if (obj.isString()) {
            check_string(obj, item.where);
            return;
        }
        if (obj.isArray()) {
            const int n = obj.getArrayNItems();
            for (int i = 0; i < n; ++i)
                children.push_back(
                    {obj.getArrayItem(i), item.where, item.kind, item.appearance, item.resources});
            return;
        }
        if (!obj.isDictionary() && !obj.isStream())
            return;
        QPDFObjectHandle dict = obj.isStream() ? obj.getDict() : obj;
        const QPDFObjectHandle resources = resources_of(obj, item.resources);
        if (obj.isStream())
            check_stream(obj, item.where, item.kind, item.appearance, resources);
        else if (pdf_text::has_name(obj, "/Type", "/Page"))
            check_page(obj, resources);
        for (const std::string& key : dict.getKeys()) {
            // Appearance dictionaries pass their kind on to their states; embedded-file dictionaries too.
            Kind child = obj.isStream() || item.kind == Kind::Text ? Kind::Other : item.kind;
            bool appearance = item.appearance;
            if (key == "/Contents") {
                child = Kind::Content;
            } else if (key == "/AP") {
                child = Kind::Content;
                appearance = true;
            } else if (key == "/RC" || key == "/JS" || key == "/Metadata") {
                child = Kind::Text;
            } else if (key == "/EF") {
                child = Kind::File;
            }
            QPDFObjectHandle value = dict.getKey(key);
            if (value.isString() && is_date_entry(key, value))
                continue;
            // An appearance is drawn with its own resources, never with those of the page.
            children.push_back({value, QString::fromStdString(key), child, appearance,
                                key == "/AP" ? QPDFObjectHandle::newNull() : resources});
        }
    }

    QPDF& pdf_;
    const OriginalMatcher page_;
    const OriginalMatcher outside_;
    pdf_text::FontCache fonts_;
    std::set<QPDFObjGen> visited_;
    QStringList found_;
};

// Answers from a table made once; a text not in it comes back as it is.
TextAnonymizer table_anonymizer(QHash<QString, QString> table, std::optional<MappingRows> rows) {
    TextAnonymizer out;
    auto shared = std::make_shared<const QHash<QString, QString>>(std::move(table));
    out.anonymize_text = [shared](const QString& text) { return shared->value(text, text); };
    if (rows)
        out.session_rows = [rows = std::move(*rows)] { return rows; };
    return out;
}

void open(QPDF& pdf, const QString& path) {
    pdf.setSuppressWarnings(true);
    pdf.processFile(QFile::encodeName(path).constData());
}

} // namespace

int scrub(QPDF& pdf, const MappingRows& rows) {
    Scrubber scrubber(pdf, rows, {nullptr, false, true});
    scrubber.walk();
    scrubber.apply();
    return scrubber.replaced();
}

SourceCleanup clean_source(QPDF& pdf, const TextAnonymizer& anonymizer, const MappingRows& rows) {
    SourceCleanup cleanup;
    // Hidden layers first: an annotation that belongs to one goes before its texts are looked at.
    const PageCleanup pages = clean_pages(pdf);
    Scrubber scrubber(pdf, rows, {&anonymizer, true, false});
    scrubber.walk();
    scrubber.apply();
    cleanup.replaced = scrubber.replaced();
    cleanup.scripts = scrubber.scripts();
    cleanup.embedded_files = scrubber.embedded_files();
    cleanup.hidden_layers = pages.hidden_layers;
    cleanup.pictures = pages.pictures;
    cleanup.outside_rows = scrubber.rows_used();
    return cleanup;
}

QStringList outside_texts(const QString& pdf_path) {
    try {
        QPDF pdf;
        open(pdf, pdf_path);
        // The same walk as clean_source's, without its layers: it may ask about an annotation the cleaning
        // drops, never miss one it keeps.
        const MappingRows none;
        Scrubber scrubber(pdf, none, {nullptr, true, false});
        scrubber.walk();
        return scrubber.texts();
    } catch (const std::exception&) {
        return {};
    }
}

TextAnonymizer snapshot_text_anonymizer(const QStringList& texts, const TextAnonymizer& live) {
    QHash<QString, QString> table;
    if (live.anonymize_text)
        for (const QString& text : texts)
            if (!table.contains(text))
                table.insert(text, live.anonymize_text(text));
    std::optional<MappingRows> rows;
    if (live.session_rows)
        rows = live.session_rows();
    TextAnonymizer out = table_anonymizer(std::move(table), std::move(rows));
    if (!live.anonymize_text)
        out.anonymize_text = nullptr;
    return out;
}

TextAnonymizer prepare_text_anonymizer(const QString& pdf_path, const TextAnonymizer& live) {
    return snapshot_text_anonymizer(outside_texts(pdf_path), live);
}

CleanedSource::CleanedSource(const QString& source_pdf_path, const QString& output_path,
                             const TextAnonymizer& anonymizer, const MappingRows& rows)
    : path_(source_pdf_path) {
    // Errors of the caller's detector and session reach the caller; a source that qpdf cannot read or
    // write is left to the page writers as it is.
    std::exception_ptr caller_error;
    TextAnonymizer guarded;
    if (anonymizer.anonymize_text)
        guarded.anonymize_text = [&](const QString& text) {
            try {
                return anonymizer.anonymize_text(text);
            } catch (...) {
                caller_error = std::current_exception();
                throw;
            }
        };
    if (anonymizer.session_rows)
        guarded.session_rows = [&] {
            try {
                return anonymizer.session_rows();
            } catch (...) {
                caller_error = std::current_exception();
                throw;
            }
        };
    try {
        QPDF pdf;
        open(pdf, source_pdf_path);
        cleanup_ = clean_source(pdf, guarded, rows);
        try {
            folder_ = std::make_unique<StagingFolder>(output_path);
        } catch (const std::exception&) {
            folder_ = std::make_unique<StagingFolder>(
                QDir(QDir::tempPath()).filePath(QStringLiteral("source.pdf")));
        }
        const QString copy = folder_->path() + QStringLiteral("/source.pdf");
        // The page writers read the streams as they were stored; the copy is for this process alone, and
        // the outputs made from it do not depend on when or where it was written.
        pdf_writer_internal::write_qpdf(pdf, copy, pdf_writer_internal::StreamStorage::AsStored);
        path_ = copy;
        cleaned_ = true;
    } catch (...) {
        if (caller_error)
            std::rethrow_exception(caller_error);
        privacy_log().warning(
            QStringLiteral("Cannot clean %1 outside its page text; it is written from as it is")
                .arg(source_pdf_path));
        folder_.reset();
        path_ = source_pdf_path;
        cleaned_ = false;
        cleanup_ = SourceCleanup();
        cleanup_.outside_rows = anonymizer.session_rows ? anonymizer.session_rows() : rows;
    }
}

CleanedSource::~CleanedSource() = default;

QStringList CleanedSource::warnings(const QString& strategy) const {
    const bool reflowed = strategy == QStringLiteral("reflow-fallback");
    QStringList out;
    if (!cleaned_ && !reflowed)
        out << QStringLiteral("Commenti, collegamenti, allegati e script del PDF non esaminati: il file non "
                              "è leggibile per intero.");
    if (cleanup_.scripts > 0)
        out << QStringLiteral("Azioni JavaScript rimosse dal PDF: %1.").arg(cleanup_.scripts);
    if (cleanup_.embedded_files > 0)
        out << QStringLiteral("File incorporati rimossi dal PDF: %1.").arg(cleanup_.embedded_files);
    if (cleanup_.hidden_layers > 0)
        out << QStringLiteral("Livelli nascosti rimossi dal PDF: %1.").arg(cleanup_.hidden_layers);
    if (cleanup_.pictures > 0 && !reflowed)
        out << QStringLiteral("Immagini non esaminate nelle pagine di testo: %1. I dati personali che "
                              "mostrano restano visibili.")
                   .arg(cleanup_.pictures);
    return out;
}

QStringList remaining_originals(const QString& pdf_path, const MappingRows& page_rows,
                                const MappingRows& outside_rows) {
    const auto any = [](const MappingRows& rows) {
        return std::any_of(rows.begin(), rows.end(),
                           [](const MappingRow& row) { return !row.original.isEmpty(); });
    };
    if (!any(page_rows) && !any(outside_rows))
        return {};
    try {
        QPDF pdf;
        open(pdf, pdf_path);
        return Reader(pdf, page_rows, outside_rows).run();
    } catch (const std::exception& e) {
        return {QStringLiteral("unreadable file: %1").arg(QString::fromUtf8(e.what()))};
    }
}

QStringList remaining_originals(const QString& pdf_path, const MappingRows& rows) {
    return remaining_originals(pdf_path, rows, rows);
}

} // namespace velarion::pdf_privacy
