#include "core/document_writers/pdf_text_replacement.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>
#include <map>
#include <memory>
#include <optional>
#include <set>

namespace velarion::pdf_text {
namespace {

// Gaps between two glyphs of a line, in ems of the larger font: wider than this is a blank between words.
constexpr double WORD_GAP = 0.15;
// Off the baseline by more than this, or back by more, the next glyph starts another line.
constexpr double LINE_OFFSET = 0.5;
// Ahead by more than this on the same baseline: another column or cell, not the next word.
constexpr double COLUMN_GAP = 3.0;
// The blank an alias keeps before the next word when it takes some of the room up to it.
constexpr double KEPT_BLANK = 0.3;
// A blank the font has no glyph for is drawn as a move of this many ems.
constexpr double BLANK_WIDTH = 0.28;
// How far up and down the lines that bound an alias's room at a line end are looked for.
constexpr double BLOCK_REACH = 20.0;
// Object replacement character: stands for a glyph whose characters are not known, never matched.
constexpr char16_t UNKNOWN = 0xFFFC;

bool is_word_char(QChar c) {
    return c.isLetterOrNumber() || c == u'_';
}

bool is_blank(QChar c) {
    return c.isSpace();
}

double dot(const QPointF& a, const QPointF& b) {
    return a.x() * b.x() + a.y() * b.y();
}

double cross(const QPointF& a, const QPointF& b) {
    return a.x() * b.y() - a.y() * b.x();
}

// Ligatures stand for their letters when matched.
QString expanded(const QString& text) {
    QString out;
    for (const QChar c : text) {
        switch (c.unicode()) {
        case 0xFB00:
            out += QStringLiteral("ff");
            break;
        case 0xFB01:
            out += QStringLiteral("fi");
            break;
        case 0xFB02:
            out += QStringLiteral("fl");
            break;
        case 0xFB03:
            out += QStringLiteral("ffi");
            break;
        case 0xFB04:
            out += QStringLiteral("ffl");
            break;
        case 0xFB05:
        case 0xFB06:
            out += QStringLiteral("st");
            break;
        default:
            out += c;
        }
    }
    return out;
}

QString collapse_blanks(const QString& text) {
    QString out;
    bool blank = false;
    for (const QChar c : text.trimmed()) {
        if (is_blank(c)) {
            if (!blank)
                out += u' ';
            blank = true;
        } else {
            out += c;
            blank = false;
        }
    }
    return out;
}

QString lower(const QString& text) {
    QString out = text;
    for (QChar& c : out)
        c = c.toLower();
    return out;
}

enum class Gap { None, Blank, Break };

Gap gap_between(const ShownGlyph& a, const ShownGlyph& b) {
    if (!a.placed || !b.placed)
        return Gap::Break;
    if (dot(a.direction, b.direction) < 0.99)
        return Gap::Break;
    const double em = std::max({a.em, b.em, 1e-6});
    const QPointF v = b.origin - a.end;
    const double along = dot(v, a.direction);
    const double off = std::abs(cross(a.direction, v));
    if (off > LINE_OFFSET * em || along < -LINE_OFFSET * em || along > COLUMN_GAP * em)
        return Gap::Break;
    return along > WORD_GAP * em ? Gap::Blank : Gap::None;
}

} // namespace

ShownText shown_text(const ContentUnit& unit, QChar line_break) {
    ShownText out;
    const auto& glyphs = unit.glyphs;
    out.break_before.assign(glyphs.size(), false);
    const auto append = [&](QChar c, int glyph) {
        if (is_blank(c)) {
            if (out.written.isEmpty() || out.written.back() == u' ')
                return;
            c = u' ';
        }
        out.written += c;
        out.glyph.push_back(glyph);
    };
    for (size_t i = 0; i < glyphs.size(); ++i) {
        if (i > 0) {
            const Gap gap = gap_between(glyphs[i - 1], glyphs[i]);
            if (gap == Gap::Break)
                out.break_before[i] = true;
            if (gap != Gap::None)
                append(gap == Gap::Break ? line_break : QChar(u' '), -1);
        }
        const QString text = expanded(glyphs[i].text);
        if (text.isEmpty())
            append(QChar(UNKNOWN), static_cast<int>(i));
        for (const QChar c : text)
            append(c, static_cast<int>(i));
    }
    return out;
}

namespace {

// ---- Writing operators

std::string number_text(double value, int decimals = 3) {
    char buffer[64];
    const auto written =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    std::string text(buffer, written.ec == std::errc() ? written.ptr : buffer);
    if (text.find('.') != std::string::npos) {
        while (text.back() == '0')
            text.pop_back();
        if (text.back() == '.')
            text.pop_back();
    }
    return text.empty() || text == "-0" ? "0" : text;
}

// A string operand: literal (blanks, letters and high bytes as they are, parentheses, backslashes and
// control bytes escaped) unless control bytes make up much of it, as in two-byte codes.
std::string string_text(const std::string& bytes) {
    const auto control = [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u < 32 || u == 127;
    };
    const auto controls = std::count_if(bytes.begin(), bytes.end(), control);
    if (controls * 4 <= static_cast<std::ptrdiff_t>(bytes.size())) {
        std::string out = "(";
        for (const char c : bytes) {
            if (c == '(' || c == ')' || c == '\\') {
                out += '\\';
                out += c;
            } else if (control(c)) {
                const auto u = static_cast<unsigned char>(c);
                out += '\\';
                out += static_cast<char>('0' + (u >> 6));
                out += static_cast<char>('0' + ((u >> 3) & 7));
                out += static_cast<char>('0' + (u & 7));
            } else {
                out += c;
            }
        }
        return out + ")";
    }
    static const char HEX[] = "0123456789ABCDEF";
    std::string out = "<";
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        out += HEX[u >> 4];
        out += HEX[u & 15];
    }
    return out + ">";
}

// One piece of a rewritten show operator: codes to draw, a move of the pen (a TJ number), or an operator
// written between two arrays.
struct Piece {
    enum Kind { Codes, Move, Operator } kind = Codes;
    std::string text; // Codes: the bytes; Operator: the operator with its operands
    double move = 0.0;
};

// Writes pieces as TJ arrays (a lone string as Tj) and operators; the pen's move at the end is left out when
// the pen is placed again before anything else is drawn.
std::string write_pieces(const std::vector<Piece>& pieces, bool pen_matters_after) {
    std::string out;
    std::string array;
    std::string codes; // consecutive codes, written as one string
    int strings = 0;
    bool moves = false;
    double pending_move = 0.0;
    const auto flush_codes = [&] {
        if (!codes.empty()) {
            array += string_text(codes) + " ";
            ++strings;
        }
        codes.clear();
    };
    const auto flush_move = [&] {
        if (std::abs(pending_move) > 1e-7) {
            array += number_text(pending_move) + " ";
            moves = true;
        }
        pending_move = 0.0;
    };
    const auto close = [&](bool last) {
        flush_codes();
        if (last && !pen_matters_after)
            pending_move = 0.0;
        flush_move();
        if (strings == 1 && !moves) {
            out += array + "Tj\n";
        } else if (!array.empty()) {
            // Appended piece by piece: GCC 12 at -O3 takes "[" + a temporary string for an overlapping copy.
            out += '[';
            out.append(array, 0, array.size() - 1);
            out += "]TJ\n";
        }
        array.clear();
        strings = 0;
        moves = false;
    };
    for (const Piece& piece : pieces) {
        switch (piece.kind) {
        case Piece::Codes:
            if (std::abs(pending_move) > 1e-7) {
                flush_codes();
                flush_move();
            }
            codes += piece.text;
            break;
        case Piece::Move:
            pending_move += piece.move;
            break;
        case Piece::Operator:
            close(false);
            out += piece.text + "\n";
            break;
        }
    }
    close(true);
    return out;
}

// ---- Matches and where their aliases go

struct Match {
    int first = 0; // glyphs first … last
    int last = 0;
    QString text; // what is drawn instead: the alias, with the characters of partly matched glyphs
};

// One line's share of a match: the glyphs it drops and the alias text it draws at its first glyph.
struct Segment {
    int first = 0;
    int last = 0;
    QString text;
};

std::vector<Segment> segments_of(const Match& match, const ShownText& shown) {
    std::vector<Segment> segments;
    for (int g = match.first; g <= match.last; ++g) {
        if (segments.empty() || shown.break_before[static_cast<size_t>(g)])
            segments.push_back({g, g, {}});
        segments.back().last = g;
    }
    const QStringList parts = share_words(match.text, static_cast<int>(segments.size()));
    for (size_t i = 0; i < segments.size(); ++i)
        segments[i].text = parts[static_cast<qsizetype>(i)];
    return segments;
}

class Rewriter {
public:
    Rewriter(const ContentUnit& unit, const Originals& originals, const StandardFontName& name)
        : unit_(unit), originals_(originals), standard_name_(name), shown_(shown_text(unit)) {
        line_start_.resize(unit.glyphs.size());
        for (size_t i = 0; i < unit.glyphs.size(); ++i)
            line_start_[i] = i == 0 || shown_.break_before[i] ? static_cast<int>(i) : line_start_[i - 1];
    }

    UnitRewrite run() {
        find_matches();
        for (const Match& match : matches_)
            place(match);
        rewrite_properties();
        UnitRewrite result;
        result.replaced = replaced_;
        result.left = left_;
        result.in_other_font = in_other_font_;
        if (replaced_ > 0)
            result.data = assemble();
        return result;
    }

private:
    void find_matches() {
        const QString& text = shown_.written;
        std::vector<bool> taken(static_cast<size_t>(text.size()), false);
        for (const TextMatch& found : originals_.find(text)) {
            const qsizetype at = std::clamp<qsizetype>(found.start, 0, text.size());
            const qsizetype end = std::clamp<qsizetype>(found.end, at, text.size());
            int first = -1;
            int last = -1;
            for (qsizetype i = at; i < end; ++i) {
                const int g = shown_.glyph[static_cast<size_t>(i)];
                if (g < 0)
                    continue;
                if (first < 0)
                    first = g;
                last = g;
            }
            if (first < 0)
                continue;
            // A glyph that is only partly inside (a ligature) goes whole: its other characters are drawn
            // again around the alias.
            qsizetype from = at;
            while (from > 0 && shown_.glyph[static_cast<size_t>(from - 1)] == first)
                --from;
            qsizetype to = end;
            while (to < text.size() && shown_.glyph[static_cast<size_t>(to)] == last)
                ++to;
            if (std::any_of(taken.begin() + from, taken.begin() + to, [](bool t) { return t; }))
                continue;
            std::fill(taken.begin() + from, taken.begin() + to, true);
            matches_.push_back(
                {first, last, text.mid(from, at - from) + found.alias + text.mid(end, to - end)});
        }
        std::sort(matches_.begin(), matches_.end(),
                  [](const Match& a, const Match& b) { return a.first < b.first; });
    }

    // The pieces that draw `text` in the text state's font, with the pen moves standing for blanks it has
    // no glyph for, and their advance. A word the font lacks a glyph of is drawn whole in the standard font
    // that looks most like it; nothing when that cannot draw it either.
    struct Drawn {
        std::vector<Piece> pieces;
        double advance = 0.0;
        bool in_standard_font = false;
    };
    std::optional<Drawn> draw(const TextState& state, const QString& text) {
        Drawn drawn;
        const PdfFont& own = *state.font;
        const PdfFont* current = &own;
        std::string codes;
        const auto flush = [&] {
            if (!codes.empty())
                drawn.pieces.push_back({Piece::Codes, codes, 0.0});
            codes.clear();
        };
        const auto select = [&](const PdfFont* font, const std::string& resource) {
            if (font == current)
                return;
            flush();
            drawn.pieces.push_back(
                {Piece::Operator,
                 QPDFObjectHandle::newName(resource).unparse() + " " + number_text(state.size, 6) + " Tf",
                 0.0});
            current = font;
        };
        const auto add = [&](const PdfFont& font, std::uint32_t code) {
            const std::string bytes = font.bytes(code);
            codes += bytes;
            const GlyphCode glyph{code, 0, static_cast<int>(bytes.size())};
            drawn.advance += font.width(code) * state.size + state.char_spacing +
                             (PdfFont::takes_word_spacing(glyph) ? state.word_spacing : 0.0);
        };
        const QList<uint> chars = text.toUcs4();
        qsizetype at = 0;
        while (at < chars.size()) {
            if (QChar::isSpace(chars[at])) {
                if (const auto code = current->code_for(U' ')) {
                    add(*current, *code);
                } else {
                    flush();
                    drawn.pieces.push_back({Piece::Move, {}, -BLANK_WIDTH * 1000.0});
                    drawn.advance += BLANK_WIDTH * state.size;
                }
                ++at;
                continue;
            }
            qsizetype end = at;
            while (end < chars.size() && !QChar::isSpace(chars[end]))
                ++end;
            const auto codes_in = [&](const PdfFont& font) {
                std::vector<std::uint32_t> found;
                for (qsizetype i = at; i < end; ++i) {
                    const auto code = font.code_for(chars[i]);
                    if (!code)
                        return std::optional<std::vector<std::uint32_t>>();
                    found.push_back(*code);
                }
                return std::optional<std::vector<std::uint32_t>>(std::move(found));
            };
            std::optional<std::vector<std::uint32_t>> word = codes_in(own);
            const PdfFont* font = &own;
            std::string resource = state.font_name;
            if (!word) {
                if (state.font_name.empty())
                    return std::nullopt;
                const std::string base = own.standard_look_alike();
                font = standard_font(base).get();
                word = codes_in(*font);
                if (!word)
                    return std::nullopt;
                resource = standard_name_(base);
                drawn.in_standard_font = true;
            }
            if (font != current && resource.empty())
                return std::nullopt;
            select(font, resource);
            for (const std::uint32_t code : *word)
                add(*font, code);
            at = end;
        }
        if (current != &own)
            select(&own, state.font_name);
        flush();
        return drawn;
    }

    std::shared_ptr<PdfFont> standard_font(const std::string& base) {
        std::shared_ptr<PdfFont>& slot = standard_fonts_[base];
        if (!slot)
            slot = PdfFont::standard(base);
        return slot;
    }

    static bool places_pen(const std::string& name) {
        return name == "Td" || name == "TD" || name == "Tm" || name == "T*" || name == "'" || name == "\"" ||
               name == "BT" || name == "ET";
    }

    // An operator that places the line anew, and the first glyph drawn from that place.
    struct Placement {
        int op = 0;
        int glyph = 0;
    };

    // The last glyph of what follows `last` on its line: glyphs drawn on from the pen, and glyphs placed anew
    // on the same baseline (word by word, or block by block) at the same scale. Moving the pen after `last`
    // and each placement in `placements` by the same distance moves all of it.
    int run_end(int last, std::vector<Placement>& placements) const {
        placements.clear();
        int end = last;
        const ShownGlyph& from = unit_.glyphs[static_cast<size_t>(last)];
        const double scale = from.unit / unit_.states[static_cast<size_t>(from.state)].horizontal_scaling;
        // Whether the line matrix in force already carries the move (set from one that did).
        bool carried = false;
        for (size_t j = static_cast<size_t>(last) + 1; j < unit_.glyphs.size(); ++j) {
            const ShownGlyph& g = unit_.glyphs[j];
            const double g_scale = g.unit / unit_.states[static_cast<size_t>(g.state)].horizontal_scaling;
            if (gap_between(unit_.glyphs[j - 1], g) == Gap::Break || std::abs(g_scale - scale) > 1e-6 * scale)
                break;
            std::vector<Placement> found;
            bool stop = false;
            bool now_carried = carried;
            for (int i = unit_.glyphs[j - 1].op + 1; i <= g.op && !stop; ++i) {
                const std::string& name = unit_.ops[static_cast<size_t>(i)].name;
                if (name == "cm" || (i == g.op && (name == "'" || name == "\"")) || name == "T*") {
                    stop = true;
                } else if (name == "BT") {
                    now_carried = false;
                } else if (name == "Tm" || ((name == "Td" || name == "TD") && !now_carried)) {
                    found.push_back({i, static_cast<int>(j)});
                    now_carried = true;
                }
            }
            if (stop)
                break;
            carried = now_carried;
            placements.insert(placements.end(), found.begin(), found.end());
            end = static_cast<int>(j);
        }
        return end;
    }

    // How far, in user space, something drawn on the line of glyph `line` may reach beyond the end of glyph
    // `end`: up to the next glyph on that line outside `skip_first` … `skip_last`, less a blank, or at a
    // line end up to where the lines around it end.
    double room_beyond(int line, int end, int skip_first, int skip_last) const {
        const ShownGlyph& first = unit_.glyphs[static_cast<size_t>(line)];
        const QPointF dir = first.direction;
        const double em = std::max(first.em, 1e-6);
        const double reach = dot(unit_.glyphs[static_cast<size_t>(end)].end - first.origin, dir);
        std::optional<double> next;
        double block_end = reach;
        for (size_t i = 0; i < unit_.glyphs.size(); ++i) {
            const ShownGlyph& g = unit_.glyphs[i];
            if ((static_cast<int>(i) >= skip_first && static_cast<int>(i) <= skip_last) || !g.placed ||
                dot(g.direction, dir) < 0.99)
                continue;
            const QPointF v = g.origin - first.origin;
            const double along = dot(v, dir);
            const double off = std::abs(cross(dir, v));
            if (off < LINE_OFFSET * em) {
                if (along > reach - 0.1 * em && (!next || along < *next))
                    next = along;
            } else if (off < BLOCK_REACH * em) {
                // A line nearby that starts where this one does or further left bounds the text block.
                const ShownGlyph& start = unit_.glyphs[static_cast<size_t>(line_start_[i])];
                if (dot(start.origin - first.origin, dir) <= 0.1 * em)
                    block_end = std::max(block_end, dot(g.end - first.origin, dir));
            }
        }
        if (next)
            return std::max(0.0, *next - reach - KEPT_BLANK * em);
        return std::max(0.0, block_end - reach);
    }

    void place(const Match& match) {
        const std::vector<Segment> segments = segments_of(match, shown_);
        std::vector<std::pair<int, std::vector<Piece>>> insertions;
        std::vector<std::pair<int, Piece>> after;
        std::map<int, double> run_shift = run_shift_;
        std::map<int, double> moves;
        int other_font = 0;
        for (const Segment& segment : segments) {
            const ShownGlyph& first = unit_.glyphs[static_cast<size_t>(segment.first)];
            const ShownGlyph& last = unit_.glyphs[static_cast<size_t>(segment.last)];
            const TextState& state = unit_.states[static_cast<size_t>(first.state)];
            const TextState& last_state = unit_.states[static_cast<size_t>(last.state)];
            if (!state.font || first.unit <= 0.0 || last.unit <= 0.0)
                return fail();
            for (int g = segment.first; g <= segment.last; ++g) {
                const TextState& s =
                    unit_.states[static_cast<size_t>(unit_.glyphs[static_cast<size_t>(g)].state)];
                if (s.size == 0.0)
                    return fail();
            }
            Drawn drawn;
            if (!segment.text.isEmpty()) {
                std::optional<Drawn> made = draw(state, segment.text);
                if (!made)
                    return fail();
                drawn = std::move(*made);
                if (drawn.in_standard_font)
                    ++other_font;
            }
            // In units of `advance`: the original's width, and how the alias fits.
            const double width = std::max(0.0, dot(last.end - first.origin, first.direction)) / first.unit;
            double scale = 1.0;
            double shift = 0.0; // how far what follows on the line moves
            std::vector<Placement> placements;
            const int end = run_end(segment.last, placements);
            if (end > segment.last) {
                // What follows is drawn on from the pen: it moves up or back with the alias's end, as far as
                // the line has room.
                double& shifted = run_shift[end];
                if (drawn.advance <= width) {
                    shift = drawn.advance - width;
                } else {
                    const double room =
                        (room_beyond(segment.first, end, segment.first, end) - std::max(0.0, shifted)) /
                        first.unit;
                    shift = std::min(drawn.advance - width, std::max(0.0, room));
                    if (drawn.advance - width > shift)
                        scale = (width + shift) / drawn.advance;
                }
                shifted += shift * first.unit;
            } else if (drawn.advance > width) {
                const double room =
                    room_beyond(segment.first, segment.last, segment.first, segment.last) / first.unit;
                if (drawn.advance > width + room)
                    scale = (width + room) / drawn.advance;
            }

            std::vector<Piece> insertion;
            if (!segment.text.isEmpty()) {
                if (scale < 1.0)
                    insertion.push_back({Piece::Operator,
                                         number_text(state.horizontal_scaling * 100.0 * scale, 4) + " Tz",
                                         0.0});
                insertion.insert(insertion.end(), drawn.pieces.begin(), drawn.pieces.end());
                if (scale < 1.0)
                    insertion.push_back(
                        {Piece::Operator, number_text(state.horizontal_scaling * 100.0, 4) + " Tz", 0.0});
                // Back to where the alias began: the dropped glyphs that follow keep the pen's way.
                insertion.push_back({Piece::Move, {}, drawn.advance * scale * 1000.0 / state.size});
            }
            insertions.emplace_back(segment.first, std::move(insertion));
            if (shift != 0.0) {
                after.emplace_back(
                    segment.last,
                    Piece{Piece::Move, {}, -shift * first.unit * 1000.0 / (last_state.size * last.unit)});
                // What is placed anew moves the same way, in its own text space.
                for (const Placement& placement : placements) {
                    const ShownGlyph& g = unit_.glyphs[static_cast<size_t>(placement.glyph)];
                    const double g_scale =
                        g.unit / unit_.states[static_cast<size_t>(g.state)].horizontal_scaling;
                    moves[placement.op] += shift * first.unit / g_scale;
                }
            }
        }
        for (int g = match.first; g <= match.last; ++g)
            dropped_.insert(g);
        for (auto& [glyph, insertion] : insertions)
            insertions_[glyph] = std::move(insertion);
        for (auto& [glyph, piece] : after)
            after_[glyph].push_back(std::move(piece));
        run_shift_ = std::move(run_shift);
        for (const auto& [op, by] : moves)
            move_by_[op] += by;
        ++replaced_;
        if (other_font > 0)
            ++in_other_font_;
    }

    void fail() { ++left_; }

    // Marked-content properties: the texts a viewer reads instead of the glyphs (ActualText), alternate and
    // expansion texts, and whatever other text they hold.
    void rewrite_properties() {
        for (size_t i = 0; i < unit_.ops.size(); ++i) {
            const ContentOp& op = unit_.ops[i];
            if ((op.name != "BDC" && op.name != "DP") || op.operands.size() < 2 ||
                !op.operands.back().is_dictionary())
                continue;
            QPDFObjectHandle copy = object_of(op.operands.back());
            bool changed = false;
            for (const std::string& key : copy.getKeys()) {
                QPDFObjectHandle value = copy.getKey(key);
                if (!value.isString())
                    continue;
                QString text = QString::fromStdString(value.getUTF8Value());
                if (const int n = originals_.replace(text); n > 0) {
                    copy.replaceKey(key, QPDFObjectHandle::newUnicodeString(text.toStdString()));
                    replaced_ += n;
                    changed = true;
                }
            }
            if (changed) {
                std::string written;
                for (size_t k = 0; k + 1 < op.operands.size(); ++k)
                    written += raw_text(unit_.data, op.operands[k]) + " ";
                written += copy.unparse() + " " + op.name;
                replaced_ops_[static_cast<int>(i)] = written;
            }
        }
    }

    // Whether the pen's place after operator `index` is used before the next operator that places it.
    bool pen_matters_after(size_t index) const {
        for (size_t j = index + 1; j < unit_.ops.size(); ++j) {
            const std::string& name = unit_.ops[j].name;
            if (name == "Tj" || name == "TJ")
                return true;
            if (places_pen(name))
                return false;
        }
        return false;
    }

    std::string rewrite_show(size_t index, int first_glyph, int end_glyph) const {
        const ContentOp& op = unit_.ops[index];
        std::string out;
        if (op.name == "'")
            out += "T*\n";
        else if (op.name == "\"" && op.operands.size() >= 3)
            out += raw_text(unit_.data, op.operands[op.operands.size() - 3]) + " Tw " +
                   raw_text(unit_.data, op.operands[op.operands.size() - 2]) + " Tc T*\n";
        std::vector<Piece> pieces;
        // The glyphs come in the order of the operator's strings.
        int g = first_glyph;
        const auto add_string = [&](int element, const std::string& bytes) {
            for (; g < end_glyph && unit_.glyphs[static_cast<size_t>(g)].element == element; ++g) {
                const ShownGlyph& glyph = unit_.glyphs[static_cast<size_t>(g)];
                if (const auto it = insertions_.find(g); it != insertions_.end())
                    pieces.insert(pieces.end(), it->second.begin(), it->second.end());
                if (dropped_.count(g)) {
                    const TextState& state = unit_.states[static_cast<size_t>(glyph.state)];
                    pieces.push_back({Piece::Move, {}, -glyph.advance * 1000.0 / state.size});
                } else {
                    pieces.push_back({Piece::Codes,
                                      bytes.substr(static_cast<size_t>(glyph.code.offset),
                                                   static_cast<size_t>(glyph.code.length)),
                                      0.0});
                }
                if (const auto it = after_.find(g); it != after_.end())
                    pieces.insert(pieces.end(), it->second.begin(), it->second.end());
            }
        };
        const Operand& shown = op.operands.back();
        if (op.name == "TJ") {
            for (size_t i = 0; i < shown.items.size(); ++i) {
                const Operand& item = shown.items[i];
                if (item.is_number())
                    pieces.push_back({Piece::Move, {}, item.number});
                else if (item.is_string())
                    add_string(static_cast<int>(i), item.value);
            }
        } else {
            add_string(static_cast<int>(op.operands.size()) - 1, shown.value);
        }
        return out + write_pieces(pieces, pen_matters_after(index));
    }

    // A Td, TD or Tm operator that places the line `by` further along its baseline, in text space.
    static std::string moved_placement(const ContentOp& op, double by) {
        std::vector<double> v;
        for (const Operand& operand : op.operands)
            v.push_back(operand.is_number() ? operand.number : 0.0);
        if (op.name == "Tm" && v.size() >= 6) {
            const size_t at = v.size() - 6;
            return number_text(v[at], 6) + " " + number_text(v[at + 1], 6) + " " + number_text(v[at + 2], 6) +
                   " " + number_text(v[at + 3], 6) + " " + number_text(v[at + 4] + v[at] * by, 4) + " " +
                   number_text(v[at + 5] + v[at + 1] * by, 4) + " Tm\n";
        }
        const double tx = v.size() >= 2 ? v[v.size() - 2] : 0.0;
        const double ty = v.size() >= 2 ? v[v.size() - 1] : 0.0;
        return number_text(tx + by, 4) + " " + number_text(ty, 4) + " " + op.name + "\n";
    }

    std::string assemble() const {
        // The glyphs of each show operator, which are shown one operator after another.
        std::map<int, std::pair<int, int>> glyphs_of_op;
        for (size_t g = 0; g < unit_.glyphs.size(); ++g) {
            auto [it, inserted] =
                glyphs_of_op.try_emplace(unit_.glyphs[g].op, static_cast<int>(g), static_cast<int>(g) + 1);
            if (!inserted)
                it->second.second = static_cast<int>(g) + 1;
        }
        std::set<int> changed_ops;
        for (int g : dropped_)
            changed_ops.insert(unit_.glyphs[static_cast<size_t>(g)].op);
        for (const auto& entry : replaced_ops_)
            changed_ops.insert(entry.first);
        for (const auto& entry : move_by_)
            changed_ops.insert(entry.first);
        std::string out;
        size_t at = 0;
        for (int index : changed_ops) {
            const ContentOp& op = unit_.ops[static_cast<size_t>(index)];
            out.append(unit_.data, at, op.begin - at);
            // The operator before may end without a blank ("Tf[<01>]TJ").
            if (!out.empty() && !std::isspace(static_cast<unsigned char>(out.back())))
                out += '\n';
            if (const auto it = replaced_ops_.find(index); it != replaced_ops_.end()) {
                out += it->second;
            } else if (const auto moved = move_by_.find(index); moved != move_by_.end()) {
                out += moved_placement(op, moved->second);
            } else {
                const auto [first, end] = glyphs_of_op.at(index);
                out += rewrite_show(static_cast<size_t>(index), first, end);
            }
            at = op.end;
        }
        out.append(unit_.data, at, std::string::npos);
        return out;
    }

    const ContentUnit& unit_;
    const Originals& originals_;
    const StandardFontName& standard_name_;
    const ShownText shown_;
    std::vector<int> line_start_; // per glyph: the first glyph of its line
    std::vector<Match> matches_;
    std::set<int> dropped_;
    std::map<int, std::vector<Piece>> insertions_; // what is drawn instead, before a dropped glyph
    std::map<int, std::vector<Piece>> after_;      // pen moves after a glyph: what follows on its line moves
    std::map<int, double> run_shift_; // per run (by its last glyph): how far it moved, in user space
    std::map<int, double> move_by_;   // Td, TD, Tm operators moved along the baseline by so much
    std::map<int, std::string> replaced_ops_;
    std::map<std::string, std::shared_ptr<PdfFont>> standard_fonts_;
    int replaced_ = 0;
    int left_ = 0;
    int in_other_font_ = 0;
};

} // namespace

QStringList share_words(const QString& text, int parts) {
    if (parts <= 1)
        return {text};
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    const auto k = static_cast<qsizetype>(parts);
    const qsizetype n = words.size();
    QStringList out;
    for (qsizetype i = 0; i < k; ++i) {
        const qsizetype from = n >= k ? i * n / k : std::min(i, n);
        const qsizetype to = n >= k ? (i + 1) * n / k : std::min(i + 1, n);
        out << words.mid(from, to - from).join(u' ');
    }
    return out;
}

RowOriginals::RowOriginals(const MappingRows& rows) {
    for (const MappingRow& row : rows) {
        const QString written = collapse_blanks(expanded(row.original));
        const QString key = lower(written);
        if (key.isEmpty())
            continue;
        QStringList words;
        for (const QString& word : key.split(u' ', Qt::SkipEmptyParts))
            words << QRegularExpression::escape(word);
        rows_.push_back({key, written, row.alias,
                         QRegularExpression(words.join(QStringLiteral("\\s+")),
                                            QRegularExpression::CaseInsensitiveOption |
                                                QRegularExpression::UseUnicodePropertiesOption)});
    }
    std::stable_sort(rows_.begin(), rows_.end(),
                     [](const Row& a, const Row& b) { return a.key.size() > b.key.size(); });
}

std::vector<TextMatch> RowOriginals::find(const QString& written) const {
    std::vector<TextMatch> found;
    const QString text = lower(written);
    for (const Row& row : rows_) {
        const qsizetype length = row.key.size();
        for (qsizetype at = text.indexOf(row.key); at >= 0; at = text.indexOf(row.key, at + 1)) {
            const qsizetype end = at + length;
            // Written as the original is, it is replaced wherever it shows; in another case only as a word
            // of its own (a name in capitals, not some other word that holds its letters).
            if (QStringView(written).mid(at, length) != row.written) {
                if (is_word_char(row.key.front()) && at > 0 && is_word_char(text[at - 1]))
                    continue;
                if (is_word_char(row.key.back()) && end < text.size() && is_word_char(text[end]))
                    continue;
            }
            found.push_back({at, end, row.alias});
        }
    }
    return found;
}

int RowOriginals::replace(QString& text) const {
    int n = 0;
    for (const Row& row : rows_) {
        for (auto it = row.loose.globalMatch(text); it.hasNext(); it.next())
            ++n;
        text.replace(row.loose, row.alias);
    }
    return n;
}

UnitRewrite rewrite_unit(const ContentUnit& unit, const Originals& originals,
                         const StandardFontName& standard_font_name) {
    if (originals.empty())
        return {};
    return Rewriter(unit, originals, standard_font_name).run();
}

StandardFonts::StandardFonts(QPDF& pdf) : pdf_(pdf) {}

std::string StandardFonts::name_in(QPDFObjectHandle resources, const std::string& base_font) {
    QPDFObjectHandle fonts = resources.getKey("/Font");
    if (!fonts.isDictionary()) {
        fonts = QPDFObjectHandle::newDictionary();
        resources.replaceKey("/Font", fonts);
    }
    QPDFObjectHandle font = font_for(base_font);
    for (const std::string& key : fonts.getKeys())
        if (fonts.getKey(key).isSameObjectAs(font))
            return key;
    for (int n = 1;; ++n) {
        const std::string name = "/VelarionStd" + std::to_string(n);
        if (!fonts.hasKey(name)) {
            fonts.replaceKey(name, font);
            return name;
        }
    }
}

QPDFObjectHandle StandardFonts::font_for(const std::string& base_font) {
    QPDFObjectHandle& slot = fonts_[base_font];
    if (!slot.isInitialized() || slot.isNull())
        slot = pdf_.makeIndirectObject(QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /" +
                                                               base_font + " /Encoding /WinAnsiEncoding >>"));
    return slot;
}

} // namespace velarion::pdf_text
