/*
 * Loads the components that turn token vectors and token attributes into tags and lemmas, and
 * holds much of the code that applies them: a linear token classifier, edit trees, an English rule
 * lemmatizer and attribute rules. The msgpack loaders check types, ranges and references up front
 * and throw a LoadError naming the component. The matching code can then walk the tables without
 * repeating those checks and reports a miss through its return value. Morphology strings are
 * compared as plain text, so rules and patterns pass through normalize_morph first. Table keys are
 * numeric string keys, so loading and lookup must derive them the same way.
 */
#include "components.h"

#include "cpu/pool.h"
#include "kernels.h"
#include "msgpack_util.h"
#include "nlp/pipeline.h"
#include "unicode_text.h"

#include "pytext/text.h"

#include <QMap>

#include <algorithm>

namespace nlp {

namespace {

// Because this never returns, callers can use a value right after the failed-check branch without
// an else. The two-argument arg() fills both places in one pass, so a percent sign inside the
// component name is not taken for a placeholder.
[[noreturn]] void fail(const QString& component, const QString& what) {
    throw LoadError(QStringLiteral("component '%1': %2").arg(component, what).toStdString());
}

// Negative numbers, floats and strings all give nullopt, so callers need no separate sign check.
std::optional<std::uint64_t> as_uint(const msgpack::object& o) {
    if (o.type == msgpack::type::POSITIVE_INTEGER)
        return o.via.u64;
    return std::nullopt;
}

// An empty list is accepted and gives an empty result. One element that is not a string fails the
// whole load; nothing is skipped.
QStringList string_list(const msgpack::object& o, const QString& component, const QString& what) {
    if (o.type != msgpack::type::ARRAY)
        fail(component, QStringLiteral("%1 is not a list of strings").arg(what));
    QStringList out;
    for (std::uint32_t i = 0; i < o.via.array.size; ++i) {
        if (!mp::is_str(o.via.array.ptr[i]))
            fail(component, QStringLiteral("%1 is not a list of strings").arg(what));
        out << mp::to_qstring(o.via.array.ptr[i]);
    }
    return out;
}

} // namespace

// Accepts a single architecture and builds the layer tree for it, with the token-vector part
// resolved from the section's ".tok2vec" subsection. The softmax leaf is also kept in its own
// field, because TokenClassifier::load finds its parameters through that pointer.
TaggerSpec tagger_spec(const Config& config, const QString& section, const QString& component) {
    const QString arch = config.registered_name(section);
    if (arch != QLatin1String("spacy.Tagger.v2"))
        fail(component,
             QStringLiteral("architecture \"%1\" in [%2] is not supported (supported: \"spacy.Tagger.v2\")")
                 .arg(arch.isEmpty() ? QStringLiteral("(none)") : arch, section));
    TaggerSpec s;
    s.tok2vec = tok2vec_source(config, section + QStringLiteral(".tok2vec"), component);
    s.softmax = leaf("softmax");
    // The tree must hold the same leaf object as s.softmax, not a second one: the node map is
    // keyed by layer address, and a fresh leaf here would make the lookup in load fail.
    s.root = chain({s.tok2vec.layer, wrap("with_array", s.softmax)});
    return s;
}

// Binds the output layer to its weights. The node map must contain spec.softmax, otherwise at()
// throws std::out_of_range rather than a load error. A negative classes value means the caller has
// no label count to compare, and the size from the file is taken as it is.
void TokenClassifier::load(const TaggerSpec& spec, const ModelFile& file,
                           const std::map<const LayerSpec*, std::size_t>& nodes, int tok2vec_width,
                           int classes) {
    const std::size_t node = nodes.at(spec.softmax.get());
    const auto n_out = file.dim(node, "nO");
    // The upper bound of 1048576 also keeps the later cast to int lossless.
    if (!n_out || *n_out < 1 || *n_out > (1 << 20))
        file.fail("the output layer has no valid number of classes");
    if (classes >= 0 && *n_out != classes)
        file.fail("the output layer has " + std::to_string(*n_out) + " classes for " +
                  std::to_string(classes) + " labels");
    classes_ = static_cast<int>(*n_out);
    width_ = tok2vec_width;
    // The expected shape is one row of width_ weights per class, so a file whose layer was built
    // for another token-vector width does not fit the requested shape.
    W_ = file.param(node, "W", {classes_, width_}).data;
    b_ = file.param(node, "b", {classes_}).data;
}

// Expects n rows of width_ floats, one after another, and returns the index of the highest-scoring
// class per token. Raw linear scores are enough, since softmax keeps their order. On a tie the
// lowest class index wins, because max_element returns the first maximum.
std::vector<int> TokenClassifier::predict(const float* tokvecs, int n, int threads) const {
    std::vector<int> out(n, 0);
    // Rounds up, so kTokenBlock + 1 tokens make two blocks, the second with one row, and zero
    // tokens make none.
    const int blocks = (n + kTokenBlock - 1) / kTokenBlock;
    // Each task writes only out[begin] to out[begin + rows - 1] and has its own score buffer, so
    // the tasks share no written element and need no lock. The vector must keep its size while
    // they run.
    cpu::run_tasks(blocks, threads, [&](int b) {
        const int begin = b * kTokenBlock;
        const int rows = std::min(n, begin + kTokenBlock) - begin;
        std::vector<float> scores(static_cast<std::size_t>(rows) * classes_);
        kernels::linear(tokvecs + static_cast<std::size_t>(begin) * width_, rows, width_, W_.data(),
                        b_.data(), classes_, scores.data());
        for (int r = 0; r < rows; ++r) {
            // The cast comes before the multiplication so that the offset is computed in size_t
            // and cannot overflow int.
            const float* s = scores.data() + static_cast<std::size_t>(r) * classes_;
            out[begin + r] = static_cast<int>(std::max_element(s, s + classes_) - s);
        }
    });
    return out;
}

// Brings a feature string into one canonical order so that equal analyses compare equal as text.
// For example, "Number=Sing|Case=Nom,Acc" becomes "Case=Acc,Nom|Number=Sing". Both "_" and an
// empty input give an empty string, a part without "=" is dropped, and when a field occurs twice
// the later one replaces the earlier.
QString normalize_morph(const QString& features) {
    if (features.isEmpty() || features == QLatin1String("_"))
        return {};
    QMap<QString, QString> fields;
    for (const QString& feat : features.split(u'|', Qt::SkipEmptyParts)) {
        const qsizetype eq = feat.indexOf(u'=');
        if (eq < 0)
            continue;
        // Empty parts are kept here, so a field with nothing after "=" survives as "Field=".
        QStringList values = feat.mid(eq + 1).split(u',');
        std::sort(values.begin(), values.end(), pytext::cp_less);
        fields.insert(feat.left(eq), values.join(u','));
    }
    QStringList parts;
    for (auto it = fields.cbegin(); it != fields.cend(); ++it)
        parts << it.key() + u'=' + it.value();
    // The map has already ordered the fields by key, but the final order is that of the whole
    // "key=value" text. The two can differ: "A" sorts before "A1" as a key, yet "A1=x" comes
    // before "A=x" because the digit has a lower code than the equals sign.
    std::sort(parts.begin(), parts.end(), pytext::cp_less);
    return parts.join(u'|');
}

// Returns everything after the first "=" of the first field whose full name matches, so several
// values come back as one comma-separated string. A missing field and a field with no value both
// give an empty result, and callers cannot tell them apart by isEmpty().
QString morph_value(const QString& morph, const QString& field) {
    for (const QString& feat : morph.split(u'|', Qt::SkipEmptyParts)) {
        const qsizetype eq = feat.indexOf(u'=');
        if (eq >= 0 && QStringView(feat).left(eq) == field)
            return feat.mid(eq + 1);
    }
    return {};
}

// ---- edit trees

namespace {
// Marks an absent subtree. It is larger than any valid index, so it has to be tested before an
// index is compared or followed.
constexpr std::uint32_t kNoTree = 0xffffffffu;

// Edit-tree lengths count code points. In UTF-16 a character outside the basic plane takes two
// units, and cutting by length could split it.
std::u32string to_u32(const QString& s) {
    const QList<uint> ucs = s.toUcs4();
    return std::u32string(ucs.begin(), ucs.end());
}
QString from_u32(const std::u32string& s) {
    return QString::fromUcs4(s.data(), static_cast<qsizetype>(s.size()));
}
} // namespace

// Reads the trees in file order, since their position is the index by which other trees and
// callers of apply refer to them. A node is either a replacement of one exact string by another or
// a match node that splits the form into prefix, kept middle and suffix. String keys are resolved
// to text here, so applying a tree needs no string store.
EditTrees EditTrees::from_bytes(const QByteArray& bytes, const StringStore& strings,
                                const QString& component) {
    // The handle owns the unpacked objects, so it has to outlive every pointer taken from it
    // below.
    const msgpack::object_handle handle = mp::unpack(bytes, component + QStringLiteral("/trees"));
    const msgpack::object* trees = mp::map_find(handle.get(), "trees");
    if (!trees || trees->type != msgpack::type::ARRAY)
        fail(component, QStringLiteral("the trees file holds no trees"));
    EditTrees out;
    const std::uint32_t count = trees->via.array.size;
    auto field = [&](const msgpack::object& tree, const char* key) -> std::uint64_t {
        const msgpack::object* v = mp::map_find(tree, key);
        const auto u = v ? as_uint(*v) : std::nullopt;
        if (!u)
            fail(component, QStringLiteral("edit tree field \"%1\" is missing or not a number").arg(key));
        return *u;
    };
    auto text = [&](std::uint64_t key) {
        const auto s = strings.find(key);
        if (!s)
            fail(component,
                 QStringLiteral("an edit tree names the string %1, which vocab/strings.json lacks").arg(key));
        return *s;
    };
    for (std::uint32_t i = 0; i < count; ++i) {
        const msgpack::object& tree = trees->via.array.ptr[i];
        Node node;
        // The presence of "orig" alone decides the kind of node; a tree without it must have all
        // four match fields.
        if (mp::map_find(tree, "orig")) {
            node.orig = text(field(tree, "orig"));
            node.subst = text(field(tree, "subst"));
        } else {
            node.match = true;
            const std::uint64_t vals[4] = {field(tree, "prefix_len"), field(tree, "suffix_len"),
                                           field(tree, "prefix_tree"), field(tree, "suffix_tree")};
            // Tree 3 may name trees 0 to 2 or none. As every link points to a lower index, the
            // recursion in apply cannot run in a circle. The check also makes the narrowing casts
            // below lossless.
            for (int k = 2; k < 4; ++k) {
                // A tree refers only to trees added before it.
                if (vals[k] != kNoTree && vals[k] >= i)
                    fail(component,
                         QStringLiteral("edit tree %1 refers to a tree that does not precede it").arg(i));
            }
            // Lengths stop at 65535, far below the range of the 32-bit fields they are cast to.
            if (vals[0] > 0xffff || vals[1] > 0xffff)
                fail(component, QStringLiteral("edit tree %1 has an invalid length").arg(i));
            node.prefix_len = static_cast<std::uint32_t>(vals[0]);
            node.suffix_len = static_cast<std::uint32_t>(vals[1]);
            node.prefix_tree = static_cast<std::uint32_t>(vals[2]);
            node.suffix_tree = static_cast<std::uint32_t>(vals[3]);
        }
        out.nodes_.push_back(std::move(node));
    }
    return out;
}

// Appends the rewritten form to out, going prefix, middle, suffix. When it returns false, out may
// already hold part of the text, so the caller must throw it away. An index past the end counts as
// a tree that does not fit, and the depth limit bounds stack use on long chains of subtrees.
bool EditTrees::apply(std::uint32_t tree, const std::u32string& form, std::u32string& out, int depth) const {
    if (tree >= nodes_.size() || depth > 256)
        return false;
    const Node& node = nodes_[tree];
    if (!node.match) {
        // A replacement must cover the whole piece it is given; a partial match makes the entire
        // tree fail.
        if (form != to_u32(node.orig))
            return false;
        out += to_u32(node.subst);
        return true;
    }
    // Prefix and suffix may not overlap. Without this check the unsigned subtractions below could
    // wrap around.
    if (std::size_t(node.prefix_len) + node.suffix_len > form.size())
        return false;
    // Take a node with prefix_len 0, suffix_len 3, no prefix tree and a suffix tree that replaces
    // "ing" by nothing. For "walking" suffix_start is 7 - 3 = 4, the middle "walk" is copied, the
    // suffix adds nothing, and the result is "walk".
    const std::size_t suffix_start = form.size() - node.suffix_len;
    // Without a prefix tree the prefix characters are left out of the result, not copied. The same
    // holds for the suffix below.
    if (node.prefix_tree != kNoTree &&
        !apply(node.prefix_tree, form.substr(0, node.prefix_len), out, depth + 1))
        return false;
    out += form.substr(node.prefix_len, suffix_start - node.prefix_len);
    if (node.suffix_tree != kNoTree && !apply(node.suffix_tree, form.substr(suffix_start), out, depth + 1))
        return false;
    return true;
}

// Gives nullopt when the tree does not fit the form, so the partial output of the recursive
// version never reaches the caller.
std::optional<QString> EditTrees::apply(std::uint32_t tree, const QString& form) const {
    std::u32string out;
    if (!apply(tree, to_u32(form), out, 0))
        return std::nullopt;
    return from_u32(out);
}

// ---- rule lemmatizer

RuleTables RuleTables::from_bytes(const QByteArray& bytes, const QString& component) {
    // Picks three tables out of the lookups file and ignores the others. The exceptions and the
    // index may be missing, but the rules may not.
    const msgpack::object_handle handle =
        mp::unpack(bytes, component + QStringLiteral("/lookups/lookups.bin"));
    const msgpack::object& root = handle.get();
    if (root.type != msgpack::type::MAP)
        fail(component, QStringLiteral("the lookups file is not a mapping of tables"));
    RuleTables t;
    // Set per entry rather than per table, so a "lemma_rules" table that is present but empty is
    // refused like a missing one.
    bool has_rules = false;
    for (std::uint32_t i = 0; i < root.via.map.size; ++i) {
        const msgpack::object_kv& kv = root.via.map.ptr[i];
        if (!mp::is_str(kv.key))
            fail(component, QStringLiteral("the lookups file has a table name that is not a string"));
        const QString name = mp::to_qstring(kv.key);
        if (name != QLatin1String("lemma_rules") && name != QLatin1String("lemma_exc") &&
            name != QLatin1String("lemma_index"))
            continue;
        if (kv.val.type != msgpack::type::MAP)
            fail(component, QStringLiteral("lookups table \"%1\" is not a mapping").arg(name));
        for (std::uint32_t j = 0; j < kv.val.via.map.size; ++j) {
            const msgpack::object_kv& entry = kv.val.via.map.ptr[j];
            std::uint64_t key = 0;
            // Keys may be stored as numbers or as text. Text goes through string_key, the same
            // function english_rule_lemma uses for its lookup, so both spellings lead to the same
            // entry.
            if (const auto u = as_uint(entry.key))
                key = *u;
            else if (mp::is_str(entry.key))
                key = string_key(mp::to_qstring(entry.key));
            else
                fail(component,
                     QStringLiteral("lookups table \"%1\" has a key that is not a string key").arg(name));
            const msgpack::object& v = entry.val;
            const QString what = QStringLiteral("an entry of lookups table \"%1\"").arg(name);
            if (name == QLatin1String("lemma_rules")) {
                has_rules = true;
                if (v.type != msgpack::type::ARRAY)
                    fail(component, QStringLiteral("%1 is not a list of rules").arg(what));
                // Rules keep the order of the file, which matters because the lemmatizer takes the
                // first accepted form. If a key occurs twice, its rules are appended to the
                // earlier ones.
                auto& rules = t.rules[key];
                for (std::uint32_t r = 0; r < v.via.array.size; ++r) {
                    const QStringList pair = string_list(v.via.array.ptr[r], component, what);
                    if (pair.size() != 2)
                        fail(component, QStringLiteral("%1 has a rule that is not a pair").arg(what));
                    rules.emplace_back(pair[0], pair[1]);
                }
            } else if (name == QLatin1String("lemma_exc")) {
                if (v.type != msgpack::type::MAP)
                    fail(component, QStringLiteral("%1 is not a mapping").arg(what));
                auto& exc = t.exceptions[key];
                for (std::uint32_t r = 0; r < v.via.map.size; ++r) {
                    if (!mp::is_str(v.via.map.ptr[r].key))
                        fail(component, QStringLiteral("%1 has a key that is not a string").arg(what));
                    exc.insert(mp::to_qstring(v.via.map.ptr[r].key),
                               string_list(v.via.map.ptr[r].val, component, what));
                }
            } else {
                const QStringList forms = string_list(v, component, what);
                // Unlike the rules, a repeated key replaces the earlier set of forms.
                t.index[key] = QSet<QString>(forms.begin(), forms.end());
            }
        }
    }
    if (!has_rules)
        fail(component, QStringLiteral("the rule lemmatizer needs the lookups table \"lemma_rules\""));
    return t;
}

namespace {

// Tells whether the word is already its own lemma, so that no suffix rule should touch it. Expects
// the part of speech in lower case.
bool english_base_form(const QString& univ_pos, const QString& morph) {
    const QString number = morph_value(morph, QStringLiteral("Number"));
    const QString verb_form = morph_value(morph, QStringLiteral("VerbForm"));
    const QString degree = morph_value(morph, QStringLiteral("Degree"));
    if (univ_pos == QLatin1String("noun") && number == QLatin1String("Sing"))
        return true;
    if (univ_pos == QLatin1String("verb") && verb_form == QLatin1String("Inf"))
        return true;
    // A finite present verb counts as a base form only if it carries no Number:
    // "Tense=Pres|VerbForm=Fin" qualifies, but with "Number=Sing" added it does not.
    if (univ_pos == QLatin1String("verb") && verb_form == QLatin1String("Fin") &&
        morph_value(morph, QStringLiteral("Tense")) == QLatin1String("Pres") && number.isEmpty())
        return true;
    if (univ_pos == QLatin1String("adj") && degree == QLatin1String("Pos"))
        return true;
    // These values settle the matter for every part of speech, including ones not named above.
    return verb_form == QLatin1String("Inf") || verb_form == QLatin1String("None") ||
           degree == QLatin1String("Pos");
}

} // namespace

// Works in stages: words that need no rules return early, then suffix rules propose forms,
// exceptions go in front of them, unindexed forms serve as a fallback, and the unchanged text is
// the last resort. With the verb rules "ing" to "" and "ing" to "e" and an index holding "make",
// "Making" yields "mak" as a fallback and "make" as an accepted form, so the lemma is "make".
QString english_rule_lemma(const RuleTables& tables, const QString& text, const QString& pos,
                           const QString& morph) {
    const QString univ_pos = pos.toLower();
    if (univ_pos.isEmpty() || univ_pos == QLatin1String("eol") || univ_pos == QLatin1String("space"))
        return text::lower(text);
    if (english_base_form(univ_pos, morph))
        return text::lower(text);
    const std::uint64_t key = string_key(univ_pos);
    const auto index_it = tables.index.find(key);
    const auto exc_it = tables.exceptions.find(key);
    const auto rules_it = tables.rules.find(key);
    // An entry that exists but is empty counts as no data for this part of speech.
    const bool any = (index_it != tables.index.end() && !index_it->second.isEmpty()) ||
                     (exc_it != tables.exceptions.end() && !exc_it->second.isEmpty()) ||
                     (rules_it != tables.rules.end() && !rules_it->second.empty());
    // Proper nouns without any table data keep their capitals; other words are lowercased.
    if (!any)
        return univ_pos == QLatin1String("propn") ? text : text::lower(text);
    // A static empty set gives the reference below something lasting to bind to, without copying
    // the index.
    static const QSet<QString> no_index;
    const QSet<QString>& index = index_it != tables.index.end() ? index_it->second : no_index;
    const QString string = text::lower(text);
    QStringList forms, oov_forms;
    if (rules_it != tables.rules.end()) {
        for (const auto& [old, replacement] : rules_it->second) {
            if (!string.endsWith(old))
                continue;
            const QString form = string.left(string.size() - old.size()) + replacement;
            if (form.isEmpty())
                continue;
            // A form is accepted if the index knows it or if it is not purely alphabetic, as the
            // index is not consulted for the latter. Other forms are only a fallback, so with no
            // index every alphabetic form lands there.
            if (index.contains(form) || !text::is_alpha(form)) {
                if (!forms.contains(form))
                    forms << form;
            } else {
                oov_forms << form;
            }
        }
    }
    // Exceptions are looked up by the lowercased word and prepended, so they beat the rules. Each
    // one goes to the very front, so of two new exceptions the one listed second ends up first.
    // One that a rule already produced keeps its place.
    if (exc_it != tables.exceptions.end()) {
        for (const QString& form : exc_it->second.value(string)) {
            if (!forms.contains(form))
                forms.prepend(form);
        }
    }
    if (forms.isEmpty())
        forms = oov_forms;
    // Falls back to the text in its original case, not the lowercased copy.
    return forms.isEmpty() ? text : forms.first();
}

// ---- attribute ruler

namespace {

// The order carries meaning: values below kFirstFlag are text attributes and those from it onwards
// are yes/no flags. pattern_value relies on this split, so a new attribute has to go on the right
// side of it.
enum ViewAttr {
    kOrth,
    kLower,
    kNorm,
    kTag,
    kPos,
    kMorph,
    kDep,
    kLemma,
    kFirstFlag,
    kIsSpace = kFirstFlag,
    kIsPunct,
    kIsAlpha,
    kIsDigit,
    kLikeNum,
    kIsStop,
    kLikeEmail
};

// Names are matched without regard to case, and ORTH and TEXT lead to the same attribute. An
// unknown name gives nullopt, which parse_pattern turns into a load error.
std::optional<int> view_attr(const QString& name) {
    static const QHash<QString, int> names = {
        {QStringLiteral("ORTH"), kOrth},        {QStringLiteral("TEXT"), kOrth},
        {QStringLiteral("LOWER"), kLower},      {QStringLiteral("NORM"), kNorm},
        {QStringLiteral("TAG"), kTag},          {QStringLiteral("POS"), kPos},
        {QStringLiteral("MORPH"), kMorph},      {QStringLiteral("DEP"), kDep},
        {QStringLiteral("LEMMA"), kLemma},      {QStringLiteral("IS_SPACE"), kIsSpace},
        {QStringLiteral("IS_PUNCT"), kIsPunct}, {QStringLiteral("IS_ALPHA"), kIsAlpha},
        {QStringLiteral("IS_DIGIT"), kIsDigit}, {QStringLiteral("LIKE_NUM"), kLikeNum},
        {QStringLiteral("IS_STOP"), kIsStop},   {QStringLiteral("LIKE_EMAIL"), kLikeEmail},
    };
    const auto it = names.constFind(name.toUpper());
    if (it == names.constEnd())
        return std::nullopt;
    return *it;
}

// Presents every attribute as a string, flags as "1" or "0", so that a pattern test is a single
// set lookup. The two flag strings are static because the function returns a reference.
const QString& view_value(const Token& t, int attr) {
    static const QString one = QStringLiteral("1"), zero = QStringLiteral("0");
    switch (attr) {
    case kOrth:
        return t.text();
    case kLower:
        return t.lower();
    case kNorm:
        return t.norm();
    case kTag:
        return t.tag();
    case kPos:
        return t.pos();
    case kMorph:
        return t.morph();
    case kDep:
        return t.dep();
    case kLemma:
        return t.lemma();
    }
    bool flag = false;
    switch (attr) {
    case kIsSpace:
        flag = t.is_space;
        break;
    case kIsPunct:
        flag = t.is_punct;
        break;
    case kIsAlpha:
        flag = t.is_alpha;
        break;
    case kIsDigit:
        flag = t.is_digit;
        break;
    case kLikeNum:
        flag = t.like_num;
        break;
    case kIsStop:
        flag = t.is_stop;
        break;
    case kLikeEmail:
        // Worked out from the text at each call, whereas the other flags are read from the token.
        flag = like_email(t.text());
        break;
    }
    return flag ? one : zero;
}

// A pattern value as the token's attribute text: strings as they are (analyses in their normal form),
// booleans and 0/1 for flags.
QString pattern_value(const msgpack::object& v, int attr, const QString& component, const QString& name) {
    // Flags become the same "1" and "0" that view_value returns. A number above 1 or a string such
    // as "true" is refused instead of being converted.
    if (attr >= kFirstFlag) {
        if (v.type == msgpack::type::BOOLEAN)
            return v.via.boolean ? QStringLiteral("1") : QStringLiteral("0");
        if (v.type == msgpack::type::POSITIVE_INTEGER && v.via.u64 <= 1)
            return v.via.u64 ? QStringLiteral("1") : QStringLiteral("0");
        fail(component, QStringLiteral("pattern attribute %1 needs true or false").arg(name));
    }
    if (!mp::is_str(v))
        fail(component, QStringLiteral("pattern attribute %1 needs a string").arg(name));
    const QString s = mp::to_qstring(v);
    // Normalizing makes the order of features in the pattern irrelevant, provided the token's own
    // morph is in that form too.
    return attr == kMorph ? normalize_morph(s) : s;
}

// Turns each token mapping into a list of tests that must all hold. An empty mapping gives no
// tests and so matches any token, while an empty pattern is an error.
TokenPattern parse_pattern(const msgpack::object& p, const QString& component) {
    if (p.type != msgpack::type::ARRAY || p.via.array.size == 0)
        fail(component, QStringLiteral("a pattern is not a non-empty list of token patterns"));
    TokenPattern out;
    for (std::uint32_t i = 0; i < p.via.array.size; ++i) {
        const msgpack::object& tok = p.via.array.ptr[i];
        if (tok.type != msgpack::type::MAP)
            fail(component, QStringLiteral("a token pattern is not a mapping"));
        std::vector<TokenPattern::Test> tests;
        for (std::uint32_t j = 0; j < tok.via.map.size; ++j) {
            const msgpack::object_kv& kv = tok.via.map.ptr[j];
            if (!mp::is_str(kv.key))
                fail(component, QStringLiteral("a token pattern has a key that is not a string"));
            const QString name = mp::to_qstring(kv.key);
            const auto attr = view_attr(name);
            if (!attr)
                fail(component, QStringLiteral("the token pattern key \"%1\" is not supported").arg(name));
            TokenPattern::Test test;
            test.attr = *attr;
            // A mapping as value must hold exactly one operator. A plain value becomes a set of
            // one, with the operator left at its default, and is tested for membership like IN.
            if (kv.val.type == msgpack::type::MAP) {
                if (kv.val.via.map.size != 1 || !mp::is_str(kv.val.via.map.ptr[0].key))
                    fail(component, QStringLiteral("the pattern of %1 is not supported").arg(name));
                const QString op = mp::to_qstring(kv.val.via.map.ptr[0].key);
                if (op == QLatin1String("IN"))
                    test.op = 1;
                else if (op == QLatin1String("NOT_IN"))
                    test.op = 2;
                else
                    fail(component,
                         QStringLiteral("the pattern operator \"%1\" of %2 is not supported (supported: "
                                        "\"IN\", \"NOT_IN\")")
                             .arg(op, name));
                const msgpack::object& list = kv.val.via.map.ptr[0].val;
                if (list.type != msgpack::type::ARRAY)
                    fail(component, QStringLiteral("%1 %2 needs a list").arg(name, op));
                // An empty list is allowed: IN then matches no token and NOT_IN matches every one.
                for (std::uint32_t k = 0; k < list.via.array.size; ++k)
                    test.values.insert(pattern_value(list.via.array.ptr[k], test.attr, component, name));
            } else {
                test.values.insert(pattern_value(kv.val, test.attr, component, name));
            }
            tests.push_back(std::move(test));
        }
        out.tokens.push_back(std::move(tests));
    }
    return out;
}

} // namespace

// Tests the pattern against the tokens beginning at start and never reads past the document's end,
// since a pattern that would overrun it does not match.
bool TokenPattern::matches(const std::vector<Token>& doc, std::size_t start) const {
    if (start + tokens.size() > doc.size())
        return false;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        for (const Test& t : tokens[i]) {
            const bool in = t.values.contains(view_value(doc[start + i], t.attr));
            // Operator 2 fails when the value is in the set; any other operator fails when it is
            // not.
            if (t.op == 2 ? in : !in)
                return false;
        }
    }
    return true;
}

// Reads the rules in file order. Each entry pairs alternative patterns with the attributes to set
// and an optional index telling which token of the match is meant.
std::vector<AttributeRule> attribute_rules_from_bytes(const QByteArray& bytes, const QString& component) {
    const msgpack::object_handle handle = mp::unpack(bytes, component + QStringLiteral("/patterns"));
    const msgpack::object& root = handle.get();
    if (root.type != msgpack::type::ARRAY)
        fail(component, QStringLiteral("the patterns file is not a list"));
    std::vector<AttributeRule> out;
    for (std::uint32_t i = 0; i < root.via.array.size; ++i) {
        const msgpack::object& entry = root.via.array.ptr[i];
        const msgpack::object* patterns = mp::map_find(entry, "patterns");
        const msgpack::object* attrs = mp::map_find(entry, "attrs");
        const msgpack::object* index = mp::map_find(entry, "index");
        if (!patterns || patterns->type != msgpack::type::ARRAY || !attrs ||
            attrs->type != msgpack::type::MAP)
            fail(component, QStringLiteral("entry %1 of the patterns file lacks patterns or attrs").arg(i));
        AttributeRule rule;
        // The index is read before the patterns because each of them is checked against it. The
        // limits of -1024 and 1023 keep the casts to int lossless; without an index the rule keeps
        // its default.
        if (index) {
            if (index->type == msgpack::type::POSITIVE_INTEGER && index->via.u64 < 1024)
                rule.index = static_cast<int>(index->via.u64);
            else if (index->type == msgpack::type::NEGATIVE_INTEGER && index->via.i64 >= -1024)
                rule.index = static_cast<int>(index->via.i64);
            else
                fail(component, QStringLiteral("entry %1 of the patterns file has an invalid index").arg(i));
        }
        for (std::uint32_t j = 0; j < patterns->via.array.size; ++j) {
            TokenPattern p = parse_pattern(patterns->via.array.ptr[j], component);
            const int len = static_cast<int>(p.tokens.size());
            // A pattern of three tokens allows -3 to 2. Every pattern of the entry must be long
            // enough, as they share one index.
            if (rule.index >= len || rule.index < -len)
                fail(component,
                     QStringLiteral("entry %1 of the patterns file sets token %2 of a pattern of %3 tokens")
                         .arg(i)
                         .arg(rule.index)
                         .arg(len));
            rule.patterns.push_back(std::move(p));
        }
        // Attribute names are matched in any case, but an unsupported one is reported in its
        // original spelling. Any attribute outside the four fails the load rather than being
        // ignored.
        for (std::uint32_t j = 0; j < attrs->via.map.size; ++j) {
            const msgpack::object_kv& kv = attrs->via.map.ptr[j];
            if (!mp::is_str(kv.key) || !mp::is_str(kv.val))
                fail(
                    component,
                    QStringLiteral("entry %1 of the patterns file sets an attribute to a non-string").arg(i));
            const QString name = mp::to_qstring(kv.key).toUpper();
            const QString value = mp::to_qstring(kv.val);
            if (name == QLatin1String("TAG"))
                rule.tag = value;
            else if (name == QLatin1String("POS"))
                rule.pos = value;
            else if (name == QLatin1String("MORPH"))
                rule.morph = normalize_morph(value);
            else if (name == QLatin1String("LEMMA"))
                rule.lemma = value;
            else
                fail(component,
                     QStringLiteral("setting the attribute \"%1\" is not supported (supported: TAG, POS, "
                                    "MORPH, LEMMA)")
                         .arg(mp::to_qstring(kv.key)));
        }
        out.push_back(std::move(rule));
    }
    return out;
}

// A loose test on the start of the text: one or more allowed ASCII characters, an "@", then at
// least one more allowed character. "a.b@c" passes, "@b" and "a@" do not, and "a+b@c" fails
// because the scan stops at the plus sign. What follows the first character after "@" is not
// examined.
bool like_email(const QString& text) {
    auto allowed = [](QChar c) {
        const char16_t u = c.unicode();
        return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '.' ||
               u == '_' || u == '-';
    };
    qsizetype i = 0;
    while (i < text.size() && allowed(text.at(i)))
        ++i;
    if (i == 0 || i >= text.size() || text.at(i) != u'@')
        return false;
    return i + 1 < text.size() && allowed(text.at(i + 1));
}

} // namespace nlp
