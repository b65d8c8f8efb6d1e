/*
 * Turns a Word package into plain text, Markdown and HTML in a single walk over the body of its
 * main part. The package relationships lead to that part, which is accepted only with the expected
 * content type; its own relationships lead to the styles, whose names decide which paragraphs are
 * headings. The package object bounds what is expanded from the archive, and the body reader
 * bounds what merged table cells multiply, each with a running total for the whole read. Problems
 * found on the way are thrown as exceptions, so the caller gets a complete document or none.
 */
#include "core/document_readers/docx_reader.h"

#include "pytext/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QStringList>

#include <pugixml.hpp>
#include <zip.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velarion {

namespace {

const QString kHeadingPrefix = QStringLiteral("heading");
const QString kCellSeparator = QStringLiteral(" | ");

// Identifies Word's vocabulary whatever prefix a part uses for it; the prefix itself is looked up
// on each part's root element.
const char* const kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
const char* const kOfficeDocumentRel =
    "http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument";
const char* const kStylesRel = "http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles";
// The main document of a Strict Open XML package (Word's "Strict Open XML Document" format).
const char* const kStrictOfficeDocumentRel =
    "http://purl.oclc.org/ooxml/officeDocument/relationships/officeDocument";
// Compared for equality, so templates and macro-enabled documents, which have content types of
// their own, are refused.
const QString kWordMainContentType =
    QStringLiteral("application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml");

QString quoted(const QString& s) {
    return QLatin1Char('\'') + s + QLatin1Char('\'');
}

// The reader's own errors all leave through here. Because it does not return, callers can go on to
// use the value they have just checked.
[[noreturn]] void fail(const QString& message) {
    throw DocxReadError(message.toStdString());
}

// Only whole multiples are shown in MB, so a limit is not rounded in a message: 2097152 gives "2
// MB", 1572864 gives "1572864 byte".
QString size_text(std::uint64_t bytes) {
    constexpr std::uint64_t mb = 1024 * 1024;
    if (bytes >= mb && bytes % mb == 0)
        return QStringLiteral("%1 MB").arg(static_cast<qulonglong>(bytes / mb));
    return QStringLiteral("%1 byte").arg(static_cast<qulonglong>(bytes));
}

// The package: a ZIP archive opened read-only for the duration of one read. A member is expanded into memory
// only up to the limits, whatever size the archive states for it: the stated size may lie.
class Package {
public:
    Package(const QString& path, const docx_reader_internal::Limits& limits) : path_(path), limits_(limits) {
        const QFileInfo info(path);
        // An empty file is an empty ZIP to libzip but no package.
        if (!info.isFile() || info.size() == 0)
            fail(QStringLiteral("Package not found at ") + quoted(path));
        int error = 0;
        zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error);
        if (!archive)
            fail(QStringLiteral("Package not found at ") + quoted(path));
        archive_.reset(archive);
    }

    // The bytes of the member `name` (a part name without its leading slash), or nothing.
    std::optional<std::string> read(const QString& name) {
        // The exact name is tried first and then one that differs only in case, since part names
        // ignore case while ZIP entries do not. If two entries differ only by case, the exact one
        // is taken.
        const QByteArray utf8 = name.toUtf8();
        zip_int64_t index = zip_name_locate(archive_.get(), utf8.constData(), 0);
        if (index < 0)
            index = zip_name_locate(archive_.get(), utf8.constData(), ZIP_FL_NOCASE);
        if (index < 0)
            return std::nullopt;
        zip_stat_t st;
        zip_stat_init(&st);
        // The size field means something only when its flag is set; without it there would be
        // nothing to check the expanded data against.
        if (zip_stat_index(archive_.get(), static_cast<zip_uint64_t>(index), 0, &st) != 0 ||
            !(st.valid & ZIP_STAT_SIZE))
            fail(QStringLiteral("Cannot read %1 in %2").arg(quoted(name), quoted(path_)));
        // The stated size is checked before anything is expanded, so the reservation below cannot
        // exceed the limit for a part.
        check_size(name, st.size);
        // Closes the member on each way out, including the exceptions thrown in the loop, and does
        // so before the archive itself is closed.
        std::unique_ptr<zip_file_t, decltype(&zip_fclose)> file(
            zip_fopen_index(archive_.get(), static_cast<zip_uint64_t>(index), 0), &zip_fclose);
        if (!file)
            fail(QStringLiteral("Cannot read %1 in %2: %3")
                     .arg(quoted(name), quoted(path_), QString::fromUtf8(zip_strerror(archive_.get()))));
        std::string data;
        data.reserve(static_cast<size_t>(st.size));
        char chunk[64 * 1024];
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), chunk, sizeof chunk);
            if (got < 0)
                fail(QStringLiteral("Cannot read %1 in %2: %3")
                         .arg(quoted(name), quoted(path_), QString::fromUtf8(zip_file_strerror(file.get()))));
            if (got == 0)
                break;
            // Checked again before each append, with the bytes really received. A member that
            // states 10 bytes but expands without end stops at the limit, with at most one chunk
            // beyond it in memory.
            check_size(name, data.size() + static_cast<std::uint64_t>(got));
            data.append(chunk, static_cast<size_t>(got));
        }
        // A member within the limits must still match its stated size; otherwise damaged content
        // could be taken for the whole part.
        if (data.size() != st.size)
            fail(QStringLiteral("Cannot read %1 in %2: the member holds %3 bytes instead of %4")
                     .arg(quoted(name), quoted(path_))
                     .arg(static_cast<qulonglong>(data.size()))
                     .arg(static_cast<qulonglong>(st.size)));
        // Added only after a complete read. A part read twice counts twice, because the total
        // measures the expansion work and not the distinct parts.
        expanded_ += data.size();
        return data;
    }

    // For parts that the document cannot do without: a missing member, which the plain read
    // reports as nothing, becomes an error here.
    std::string require(const QString& name) {
        auto data = read(name);
        if (!data)
            fail(QStringLiteral("There is no item named %1 in the archive %2")
                     .arg(quoted(name), quoted(path_)));
        return std::move(*data);
    }

private:
    // `size` bytes of the member `name` on top of what the package has expanded so far.
    void check_size(const QString& name, std::uint64_t size) const {
        if (size > limits_.part_bytes)
            fail(QStringLiteral("file %1: la parte %2 supera %3 una volta decompressa")
                     .arg(quoted(path_), quoted(name), size_text(limits_.part_bytes)));
        // Written as a subtraction because adding a huge stated size to the total could wrap
        // around. With 100 bytes allowed and 70 used, 30 more pass and 31 fail. The subtraction
        // cannot wrap either, since the total grows only by sizes that have passed this check.
        if (size > limits_.package_bytes - expanded_)
            fail(QStringLiteral("file %1: le parti lette superano in tutto %2 una volta decompresse")
                     .arg(quoted(path_), size_text(limits_.package_bytes)));
    }

    // Discarding closes the archive without writing anything back, which suits a read-only
    // package.
    struct Closer {
        void operator()(zip_t* z) const { zip_discard(z); }
    };
    QString path_;
    docx_reader_internal::Limits limits_;
    std::uint64_t expanded_ = 0;
    std::unique_ptr<zip_t, Closer> archive_;
};

// The parser copies the buffer into the document, so the data may be a temporary that ends with
// the call.
void parse_xml(pugi::xml_document& doc, const std::string& data, const QString& part) {
    // Blank-only text must survive: a run's text can be a single space.
    const pugi::xml_parse_result result =
        doc.load_buffer(data.data(), data.size(), pugi::parse_default | pugi::parse_ws_pcdata);
    if (!result)
        fail(QStringLiteral("XML syntax error in %1: %2 at offset %3")
                 .arg(quoted(part), QString::fromUtf8(result.description()))
                 .arg(static_cast<qlonglong>(result.offset)));
}

// Drops a namespace prefix: "x:Override" gives "Override", and a name without a colon is returned
// whole.
QString local_name(const char* name) {
    const char* colon = std::strrchr(name, ':');
    return QString::fromUtf8(colon ? colon + 1 : name);
}

// Gives an empty node when there is no element. An empty pugixml node can be searched like a real
// one and yields nothing, so callers need no check of their own.
pugi::xml_node first_element(const pugi::xml_document& doc) {
    for (pugi::xml_node n = doc.first_child(); n; n = n.next_sibling())
        if (n.type() == pugi::node_element)
            return n;
    return {};
}

// "/word/document.xml" from a relationship target and the folder of the part that holds the relationship.
QString resolve_part_name(const QString& base_folder, const QString& target) {
    // A target with a leading slash counts from the package root, others from the given folder:
    // "/word" with "../custom/a.xml" gives "/custom/a.xml". A ".." at the root is dropped, so the
    // name cannot climb above the package.
    QString joined = target.startsWith(QLatin1Char('/')) ? target : base_folder + QLatin1Char('/') + target;
    QStringList kept;
    for (const QString& segment : joined.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        if (segment == QLatin1String("."))
            continue;
        if (segment == QLatin1String("..")) {
            if (!kept.isEmpty())
                kept.removeLast();
            continue;
        }
        kept.append(segment);
    }
    return QLatin1Char('/') + kept.join(QLatin1Char('/'));
}

// "/word/document.xml" gives "/word". A part at the root gives an empty folder, to which the name
// resolver adds the slash itself.
QString folder_of(const QString& part_name) {
    const qsizetype slash = part_name.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QString() : part_name.left(slash);
}

// "/word/document.xml" gives "/word/_rels/document.xml.rels", the place where a package keeps the
// relationships of that part.
QString rels_name_of(const QString& part_name) {
    const qsizetype slash = part_name.lastIndexOf(QLatin1Char('/'));
    return part_name.left(slash + 1) + QStringLiteral("_rels/") + part_name.mid(slash + 1) +
           QStringLiteral(".rels");
}

// The target part of the first internal relationship of `type` in the relationships part `rels_part`.
std::optional<QString> related_part(Package& package, const QString& rels_part, const QString& source_folder,
                                    const char* type) {
    const auto data = package.read(rels_part.mid(1));
    // A part without relationships simply has no such member, so this means that nothing is
    // related and is not an error. A member that exists but cannot be parsed does throw.
    if (!data)
        return std::nullopt;
    pugi::xml_document doc;
    parse_xml(doc, *data, rels_part.mid(1));
    for (pugi::xml_node rel : first_element(doc).children()) {
        if (rel.type() != pugi::node_element || local_name(rel.name()) != QLatin1String("Relationship"))
            continue;
        if (std::strcmp(rel.attribute("Type").value(), type) != 0)
            continue;
        // An external target lies outside the package, so it names no member that could be read.
        if (QString::fromUtf8(rel.attribute("TargetMode").value())
                .compare(QLatin1String("External"), Qt::CaseInsensitive) == 0)
            continue;
        return resolve_part_name(source_folder, QString::fromUtf8(rel.attribute("Target").value()));
    }
    return std::nullopt;
}

// The package's content types ("[Content_Types].xml"), which every package must have.
class ContentTypes {
public:
    explicit ContentTypes(Package& package) {
        const QString name = QStringLiteral("[Content_Types].xml");
        parse_xml(doc_, package.require(name), name);
    }

    // An entry for the part itself goes before the default for its extension, so the order of the
    // two loops matters: a main document normally has its own entry while "xml" has a general
    // default. The part name keeps its leading slash here, as the entries write it. The result is
    // empty when neither loop finds a match.
    QString of(const QString& part_name) const {
        const pugi::xml_node types = first_element(doc_);
        for (pugi::xml_node n : types.children()) {
            if (n.type() == pugi::node_element && local_name(n.name()) == QLatin1String("Override") &&
                QString::fromUtf8(n.attribute("PartName").value()).compare(part_name, Qt::CaseInsensitive) ==
                    0)
                return QString::fromUtf8(n.attribute("ContentType").value());
        }
        const QString extension = part_name.mid(part_name.lastIndexOf(QLatin1Char('.')) + 1);
        for (pugi::xml_node n : types.children()) {
            if (n.type() == pugi::node_element && local_name(n.name()) == QLatin1String("Default") &&
                QString::fromUtf8(n.attribute("Extension").value()).compare(extension, Qt::CaseInsensitive) ==
                    0)
                return QString::fromUtf8(n.attribute("ContentType").value());
        }
        return QString();
    }

private:
    pugi::xml_document doc_;
};

// WordprocessingML names with the prefix the document binds to its namespace, made once per part.
struct WordNames {
    // pugixml compares names as they are written, prefix included, and does not resolve
    // namespaces. The prefix is therefore taken from the root's declaration: "xmlns:x" gives "x:"
    // and a plain "xmlns" gives none. If the root does not declare the namespace, the usual "w:"
    // remains.
    explicit WordNames(const pugi::xml_node& root) {
        std::string prefix = "w:";
        for (pugi::xml_attribute a : root.attributes()) {
            if (std::strcmp(a.value(), kWordNamespace) != 0)
                continue;
            const std::string name = a.name();
            if (name == "xmlns")
                prefix.clear();
            else if (name.rfind("xmlns:", 0) == 0)
                prefix = name.substr(6) + ":";
            break;
        }
        // The names are built once, so that the walk over the body only compares strings.
        auto q = [&](const char* local) { return prefix + local; };
        body = q("body"), p = q("p"), tbl = q("tbl"), tr = q("tr"), tc = q("tc"), r = q("r"), t = q("t");
        tab = q("tab"), ptab = q("ptab"), br = q("br"), cr = q("cr"), no_break_hyphen = q("noBreakHyphen");
        hyperlink = q("hyperlink"), p_pr = q("pPr"), p_style = q("pStyle"), val = q("val"), type = q("type");
        tc_pr = q("tcPr"), grid_span = q("gridSpan"), v_merge = q("vMerge"), tr_pr = q("trPr");
        grid_before = q("gridBefore"), style = q("style"), name = q("name"), style_id = q("styleId");
        is_default = q("default");
    }
    std::string body, p, tbl, tr, tc, r, t, tab, ptab, br, cr, no_break_hyphen, hyperlink, p_pr, p_style, val,
        type, tc_pr, grid_span, v_merge, tr_pr, grid_before, style, name, style_id, is_default;
};

// Paragraph style names by style id, and the name of the default paragraph style.
struct ParagraphStyles {
    QHash<QString, QString> names_by_id;
    QString default_name;
};

// A document without a styles part is still readable: the result is empty, no style name is found,
// and its paragraphs come out as ordinary text.
ParagraphStyles read_styles(Package& package, const QString& document_part) {
    ParagraphStyles styles;
    const auto part =
        related_part(package, rels_name_of(document_part), folder_of(document_part), kStylesRel);
    if (!part)
        return styles;
    const auto data = package.read(part->mid(1));
    if (!data)
        return styles;
    pugi::xml_document doc;
    parse_xml(doc, *data, part->mid(1));
    const pugi::xml_node root = first_element(doc);
    // The styles part is a separate XML document and may bind another prefix than the main part,
    // so it gets its own set of names.
    const WordNames w(root);
    for (pugi::xml_node style : root.children(w.style.c_str())) {
        const pugi::xml_attribute type = style.attribute(w.type.c_str());
        // A style that states no type is kept as a paragraph style; character, table and numbering
        // styles are skipped.
        if (type && std::strcmp(type.value(), "paragraph") != 0)
            continue;
        // Paragraphs refer to a style by its id, but headings are recognized by name: Word
        // translates the ids of built-in styles in some languages, while their stored names stay
        // "heading 1" and so on.
        const QString name = QString::fromUtf8(style.child(w.name.c_str()).attribute(w.val.c_str()).value());
        const QString id = QString::fromUtf8(style.attribute(w.style_id.c_str()).value());
        if (!id.isEmpty())
            styles.names_by_id.insert(id, name);
        const pugi::xml_attribute is_default = style.attribute(w.is_default.c_str());
        if (is_default) {
            const QString v = QString::fromUtf8(is_default.value()).toLower();
            // The last default of the type wins.
            if (v == QLatin1String("1") || v == QLatin1String("true") || v == QLatin1String("on"))
                styles.default_name = name;
        }
    }
    return styles;
}

// The largest number of grid columns a Word table can have.
constexpr qint64 kMaxTableColumns = 63;

// Gets text out of the elements of the body. One instance must serve the whole document, because
// the budget for copied cells adds up over all its tables. It keeps references to the names,
// styles, path and limits it is given, so these must outlive it.
class BodyReader {
public:
    BodyReader(const WordNames& w, const ParagraphStyles& styles, const QString& path,
               const docx_reader_internal::Limits& limits)
        : w_(w), styles_(styles), path_(path), limits_(limits) {}

    // Joins the text and the characters that stand for special elements, in document order. Other
    // children, such as drawings, field codes and deleted text, have different names and add
    // nothing.
    QString run_text(const pugi::xml_node& run) const {
        QString text;
        for (pugi::xml_node child : run.children()) {
            if (child.type() != pugi::node_element)
                continue;
            const char* name = child.name();
            if (name == w_.t) {
                text += QString::fromUtf8(child.text().get());
            } else if (name == w_.tab || name == w_.ptab) {
                text += QLatin1Char('\t');
            } else if (name == w_.br) {
                // Page and column breaks end no line of the text.
                const char* type = child.attribute(w_.type.c_str()).value();
                // A break without a type is a line break, and pugixml returns an empty string for
                // the missing attribute, hence the first test.
                if (*type == '\0' || std::strcmp(type, "textWrapping") == 0)
                    text += QLatin1Char('\n');
            } else if (name == w_.cr) {
                text += QLatin1Char('\n');
            } else if (name == w_.no_break_hyphen) {
                text += QLatin1Char('-');
            }
        }
        return text;
    }

    // Takes the runs of the paragraph and those directly inside its hyperlinks, in document order,
    // so a link's words stay in their place in the sentence. The link's target is not part of the
    // text.
    QString paragraph_text(const pugi::xml_node& p) const {
        QString text;
        for (pugi::xml_node child : p.children()) {
            if (child.type() != pugi::node_element)
                continue;
            if (child.name() == w_.r) {
                text += run_text(child);
            } else if (child.name() == w_.hyperlink) {
                for (pugi::xml_node run : child.children(w_.r.c_str()))
                    text += run_text(run);
            }
        }
        return text;
    }

    QString paragraph_style_name(const pugi::xml_node& p) const {
        // Either child may be missing; the lookup on an empty node gives another empty node, so
        // the chain needs no checks between its steps.
        const pugi::xml_node style = p.child(w_.p_pr.c_str()).child(w_.p_style.c_str());
        if (style) {
            const auto it =
                styles_.names_by_id.constFind(QString::fromUtf8(style.attribute(w_.val.c_str()).value()));
            if (it != styles_.names_by_id.constEnd())
                return *it;
        }
        // Used both for a paragraph that names no style and for one whose style id is unknown.
        return styles_.default_name;
    }

    // One line per paragraph of the cell; an empty paragraph keeps its line until the caller
    // strips the ends.
    QString cell_text(const pugi::xml_node& tc) const {
        QStringList paragraphs;
        for (pugi::xml_node p : tc.children(w_.p.c_str()))
            paragraphs.append(paragraph_text(p));
        return paragraphs.join(QLatin1Char('\n'));
    }

    // The cells of each row as a uniform grid lists them: a cell spanning n grid columns appears n times, and
    // a cell continuing a vertical merge shows the content of the cell that starts the merge. The copies are
    // not in the file, so their number and their text are bounded for the whole document.
    std::vector<QStringList> table_rows(const pugi::xml_node& tbl) {
        // What the next row needs to know about a cell: the grid column where it starts, its width
        // in columns and the text it shows.
        struct GridCell {
            qint64 offset;
            qint64 span;
            QString text;
        };
        std::vector<QStringList> rows;
        // The row directly above is enough even for a merge over many rows, because a continuing
        // cell stores the text it took over and so hands it on to the row below.
        std::vector<GridCell> previous;
        for (pugi::xml_node tr : tbl.children(w_.tr.c_str())) {
            std::vector<GridCell> current;
            QStringList cells;
            // Columns left out before the first cell shift the offsets, so that cells still line
            // up with the row above, but they add no cells to the result. Missing, unreadable and
            // negative values count as 0.
            const qint64 skipped =
                std::max<qint64>(0, int_val(tr.child(w_.tr_pr.c_str()).child(w_.grid_before.c_str()), 0));
            if (skipped > kMaxTableColumns)
                fail(QStringLiteral("file %1: una riga di tabella salta %2 colonne, più delle %3 di una "
                                    "tabella di Word")
                         .arg(quoted(path_))
                         .arg(skipped)
                         .arg(kMaxTableColumns));
            // Offsets only pair a cell with the one above it; 64 bits hold any sum of capped spans.
            qint64 offset = skipped;
            for (pugi::xml_node tc : tr.children(w_.tc.c_str())) {
                const pugi::xml_node props = tc.child(w_.tc_pr.c_str());
                // A span is at least 1, which makes the offsets grow with each cell; the search in
                // the row above depends on that.
                const qint64 span = std::max<qint64>(1, int_val(props.child(w_.grid_span.c_str()), 1));
                if (span > kMaxTableColumns)
                    fail(
                        QStringLiteral("file %1: una cella di tabella si estende su %2 colonne, più delle %3 "
                                       "di una tabella di Word")
                            .arg(quoted(path_))
                            .arg(span)
                            .arg(kMaxTableColumns));
                const pugi::xml_node vmerge = props.child(w_.v_merge.c_str());
                // A vertical merge mark without a value means that the cell continues; only
                // "restart" begins a new merge.
                const bool continues =
                    vmerge && std::strcmp(vmerge.attribute(w_.val.c_str()).value(), "restart") != 0;
                QString text;
                qint64 repeat = span;
                // One of the repeated cells is in the file, so a new cell of span 3 costs 2
                // copies. A continuing cell shows nothing of its own, so if the cell above has
                // span 3, all 3 count.
                qint64 copies = span - 1;
                // Null when no cell of the row above starts at this column, as in the first row;
                // the cell is then read as an ordinary one with its own text.
                const GridCell* above = continues ? cell_at(previous, offset) : nullptr;
                if (above) {
                    text = above->text;
                    repeat = above->span;
                    copies = repeat;
                } else {
                    text = cell_text(tc);
                }
                // Charged before the copies are made, so going over the budget stops the read
                // before the list grows.
                spend(copies, text.size());
                for (qint64 i = 0; i < repeat; ++i)
                    cells.append(text);
                // Stores the cell's own span, even where the text was repeated by the span above,
                // so that the offsets follow this row's own layout.
                current.push_back({offset, span, text});
                offset += span;
            }
            rows.push_back(cells);
            previous = std::move(current);
        }
        return rows;
    }

private:
    // A missing element, a missing value and text that is not a whole number all give the
    // fallback. The sign and size are left to the callers, which raise low values and refuse those
    // above the column limit.
    qint64 int_val(const pugi::xml_node& node, qint64 fallback) const {
        if (!node)
            return fallback;
        bool ok = false;
        const qint64 v = QString::fromUtf8(node.attribute(w_.val.c_str()).value()).toLongLong(&ok);
        return ok ? v : fallback;
    }

    // Counts `copies` copies of a cell text of `length` characters against the document's budget.
    void spend(qint64 copies, qint64 length) {
        // Both totals are checked after each cell. As a cell adds at most 63 copies, they cannot
        // get far beyond the limits before the read fails.
        copied_cells_ += copies;
        copied_chars_ += copies * length;
        if (copied_cells_ > limits_.copied_cells)
            fail(QStringLiteral("file %1: le celle unite delle tabelle si ripetono più di %2 volte")
                     .arg(quoted(path_))
                     .arg(limits_.copied_cells));
        if (copied_chars_ > limits_.copied_chars)
            fail(QStringLiteral("file %1: le celle unite delle tabelle ripetono più di %2 caratteri di testo")
                     .arg(quoted(path_))
                     .arg(limits_.copied_chars));
    }

    template <typename Cells>
    // The cell of a row that starts at grid column `offset`. A row's offsets grow strictly from cell to cell,
    // so a binary search keeps rows of many cells from costing the square of their length.
    static const typename Cells::value_type* cell_at(const Cells& cells, qint64 offset) {
        // The search gives the first cell at or after the offset, so equality must still be
        // tested: with cells at 0, 2 and 3, offset 1 finds the cell at 2, which is no match.
        const auto it = std::lower_bound(cells.begin(), cells.end(), offset,
                                         [](const auto& cell, qint64 o) { return cell.offset < o; });
        return it != cells.end() && it->offset == offset ? &*it : nullptr;
    }

    const WordNames& w_;
    const ParagraphStyles& styles_;
    const QString& path_;
    const docx_reader_internal::Limits& limits_;
    qint64 copied_cells_ = 0;
    qint64 copied_chars_ = 0;
};

} // namespace

namespace docx_reader_internal {

// Returns 0 for a style that is no heading, otherwise a level from 1 to 6. The digits of the whole
// name are read as one number: "Heading 2" gives 2, "heading 12" gives 6, "heading 0" gives 1, and
// "heading" without a digit gives 1.
int heading_level(const QString& style_name) {
    const QString lowered = style_name.toLower();
    if (!lowered.startsWith(kHeadingPrefix))
        return 0;
    bool any_digit = false;
    long long value = 0;
    for (const QChar c : lowered) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            continue;
        any_digit = true;
        // Beyond 6 the exact value no longer matters; stop growing so that no length overflows.
        if (value <= 6)
            value = value * 10 + (c.unicode() - u'0');
    }
    if (!any_digit)
        return 1;
    return static_cast<int>(std::clamp<long long>(value, 1, 6));
}

QString escape_markdown_table_cell(const QString& text) {
    QString out = text;
    // An unescaped bar inside a cell would be taken for the border of the next one. The plain and
    // HTML forms use the text without this change.
    out.replace(QLatin1Char('|'), QStringLiteral("\\|"));
    return out;
}

Limits default_limits() {
    return {};
}

LoadedDocument load_docx_document(const QString& path, const Limits& limits) {
    // The package goes first: the lookups below all read through it and add to the same total of
    // expanded bytes.
    Package package(path, limits);
    const ContentTypes content_types(package);
    // The relationships of the package itself start at the root, hence the empty folder: the
    // target "word/document.xml" becomes "/word/document.xml".
    const auto document_part =
        related_part(package, QStringLiteral("/_rels/.rels"), QString(), kOfficeDocumentRel);
    if (!document_part) {
        // This second lookup only chooses the message: a Strict document gets advice on how to
        // save it again, anything else is reported as not being a Word file.
        if (related_part(package, QStringLiteral("/_rels/.rels"), QString(), kStrictOfficeDocumentRel))
            fail(QStringLiteral(
                     "file %1: è un documento Word in formato Strict Open XML, che non viene letto; "
                     "salvalo come documento Word (.docx) standard e riprova")
                     .arg(quoted(path)));
        fail(QStringLiteral("file %1 is not a Word file: it has no main document part").arg(quoted(path)));
    }
    const QString content_type = content_types.of(*document_part);
    if (content_type != kWordMainContentType)
        fail(QStringLiteral("file %1 is not a Word file, content type is %2")
                 .arg(quoted(path), quoted(content_type)));

    // The nodes used below are handles into this document, so it must stay alive until the walk is
    // over.
    pugi::xml_document doc;
    parse_xml(doc, package.require(document_part->mid(1)), document_part->mid(1));
    const ParagraphStyles styles = read_styles(package, *document_part);
    const pugi::xml_node root = first_element(doc);
    const WordNames w(root);
    BodyReader reader(w, styles, path, limits);

    QStringList plain_parts;
    QStringList markdown_parts;
    QString html;
    // Takes the direct children of the body in order, which keeps paragraphs and tables in their
    // sequence; other elements, such as the section properties, match neither branch. A missing
    // body gives an empty document.
    for (pugi::xml_node block : root.child(w.body.c_str()).children()) {
        if (block.type() != pugi::node_element)
            continue;
        if (block.name() == w.p) {
            const QString text = pytext::strip(reader.paragraph_text(block));
            // A paragraph with only blanks is left out of all three forms, so they keep the same
            // sequence of blocks.
            if (text.isEmpty())
                continue;
            const int level = heading_level(reader.paragraph_style_name(block));
            plain_parts.append(text);
            // The same level drives both forms: level 2 gives "## text" in Markdown and an h2
            // element in HTML.
            if (level > 0) {
                markdown_parts.append(QString(level, QLatin1Char('#')) + QLatin1Char(' ') + text);
                html += QStringLiteral("<h%1>").arg(level) + escape_html(text) +
                        QStringLiteral("</h%1>").arg(level);
            } else {
                markdown_parts.append(text);
                html += QStringLiteral("<p>") + escape_html(text) + QStringLiteral("</p>");
            }
        } else if (block.name() == w.tbl) {
            const std::vector<QStringList> rows = reader.table_rows(block);
            // Skipped before the opening tag is written, so a table without rows leaves no empty
            // element in the HTML.
            if (rows.empty())
                continue;
            html += QStringLiteral("<table>");
            for (const QStringList& raw_cells : rows) {
                QStringList cells;
                QStringList escaped;
                html += QStringLiteral("<tr>");
                for (const QString& raw : raw_cells) {
                    // Stripped once and then used for all three forms; the bar is escaped only for
                    // Markdown and the markup characters only for HTML.
                    const QString cell = pytext::strip(raw);
                    cells.append(cell);
                    escaped.append(escape_markdown_table_cell(cell));
                    html += QStringLiteral("<td>") + escape_html(cell) + QStringLiteral("</td>");
                }
                html += QStringLiteral("</tr>");
                // Each row becomes one entry of the plain text, such as "a | b", and one of the
                // Markdown, "| a | b |". The HTML keeps the cells as elements of their own.
                plain_parts.append(cells.join(kCellSeparator));
                markdown_parts.append(QStringLiteral("| ") + escaped.join(kCellSeparator) +
                                      QStringLiteral(" |"));
            }
            html += QStringLiteral("</table>");
        }
    }

    LoadedDocument loaded;
    loaded.plain_text = pytext::strip(plain_parts.join(QLatin1Char('\n')));
    // Markdown blocks are set apart by a blank line, since a single line break would let
    // neighbouring paragraphs run together.
    loaded.markdown_text = pytext::strip(markdown_parts.join(QStringLiteral("\n\n")));
    loaded.rich_text_html = html;
    loaded.source_format = QStringLiteral("docx");
    loaded.source_path = path;
    // Set for each document that gets this far; it is what makes the preserved mode available for
    // it.
    loaded.preserve_format_supported = true;
    return loaded;
}

} // namespace docx_reader_internal

LoadedDocument load_docx_document(const QString& path) {
    return docx_reader_internal::load_docx_document(path, docx_reader_internal::default_limits());
}

// Does the complete read, with its checks and limits, and keeps only the plain text; the same
// errors are thrown.
QString read_docx(const QString& path) {
    return load_docx_document(path).plain_text;
}

} // namespace velarion
