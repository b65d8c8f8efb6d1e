/*
 * Finds personal data in text: named entities are taken over from the artifacts, the other kinds
 * are searched for in the text itself. E-mail addresses, web addresses and IBANs start from a
 * cheap anchor, walk the characters around it and then check what they collected. Dates, card
 * numbers and IP addresses are regex patterns with a validate_result that may reject a match, and
 * phone numbers are searched window by window as separate tasks. The factories at the end join
 * each text search to the context words of a language, and predefined_recognizers gathers the
 * whole set. Offsets in results are UTF-16 indices into the analysed text.
 */
#include "analysis/predefined_recognizers.h"

#include "analysis/regex_match.h"

#include <phonenumbers/phonenumbermatch.h>
#include <phonenumbers/phonenumbermatcher.h>
#include <phonenumbers/phonenumberutil.h>

#include <QHash>
#include <QRegularExpression>

#include <algorithm>
#include <optional>

namespace analysis {

namespace {

const QString kLangs[] = {QStringLiteral("it"), QStringLiteral("en"), QStringLiteral("de"),
                          QStringLiteral("fr"), QStringLiteral("es")};

// Per-language word lists; an unknown language takes the English one.
QStringList words_for(const QString& language, const QHash<QString, QStringList>& table) {
    // The table must hold an "en" entry: without one an unknown language would get an empty list.
    const auto it = table.find(language);
    return it != table.end() ? *it : table.value(QStringLiteral("en"));
}

// Combining marks count as word characters, so that a letter written as a base plus an accent is
// not taken for the end of a word.
bool is_word_char(QChar c) {
    return c.isLetterOrNumber() || c == u'_' || c.isMark();
}

// Utf-8 byte offsets of libphonenumber's matches mapped to QString indices of the same text.
std::vector<qsizetype> utf8_to_utf16_map(const QString& text) {
    // One entry per UTF-8 byte plus a last one for the end, so that an exclusive end offset can be
    // looked up too. All bytes of a character map to its first UTF-16 unit: for "é1" bytes 0 and 1
    // give 0, byte 2 gives 1, and entry 3 is the end, 2.
    std::vector<qsizetype> map;
    map.reserve(static_cast<size_t>(text.size()) + 1);
    for (qsizetype i = 0; i < text.size();) {
        const char16_t c = text.at(i).unicode();
        int bytes = 0, units = 1;
        // A surrogate pair is one character of four bytes but two units of the QString, so both
        // halves are stepped over together. Counted one by one they would add six bytes and shift
        // every later offset.
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() &&
            QChar::isLowSurrogate(text.at(i + 1).unicode())) {
            bytes = 4;
            units = 2;
        } else if (c < 0x80) {
            bytes = 1;
        } else if (c < 0x800) {
            bytes = 2;
        } else {
            bytes = 3; // includes a lone surrogate, which the encoder writes as U+FFFD
        }
        for (int b = 0; b < bytes; ++b)
            map.push_back(i);
        i += units;
    }
    map.push_back(text.size());
    return map;
}

// The matcher joins a run of digits into candidates of up to 420 digits and parses each with patterns that
// backtrack over the whole candidate, which makes a long run of digits cost milliseconds per kilobyte. No
// number lies inside such a run (every candidate taken from it is too long, and the inner numbers the
// matcher looks for start after a separator), so the run is blanked out: the same number of UTF-16 units,
// so offsets into the window keep their meaning.
constexpr qsizetype kMaxPhoneDigitRun = 32;

QString blank_long_digit_runs(QString window) {
    const qsizetype n = window.size();
    for (qsizetype i = 0; i < n;) {
        if (!window.at(i).isDigit()) {
            ++i;
            continue;
        }
        qsizetype j = i;
        while (j < n && window.at(j).isDigit())
            ++j;
        // A run of exactly 32 digits stays, one of 33 is blanked whole. Blanking only a part would
        // leave a shorter run that the matcher could take for a number.
        if (j - i > kMaxPhoneDigitRun)
            for (qsizetype k = i; k < j; ++k)
                window[k] = u' ';
        i = j;
    }
    return window;
}

} // namespace

// A label that is not in the table gives an empty string, which SpacyRecognizer::analyze takes as
// the sign to skip the entity. Several labels may share a type: LOC, GPE and FAC all become
// LOCATION.
QString map_ner_label(const QString& label) {
    static const QHash<QString, QString> map = {
        {QStringLiteral("PER"), QStringLiteral("PERSON")},
        {QStringLiteral("PERSON"), QStringLiteral("PERSON")},
        {QStringLiteral("LOC"), QStringLiteral("LOCATION")},
        {QStringLiteral("GPE"), QStringLiteral("LOCATION")},
        {QStringLiteral("FAC"), QStringLiteral("LOCATION")},
        {QStringLiteral("ORG"), QStringLiteral("ORGANIZATION")},
        {QStringLiteral("NORP"), QStringLiteral("NRP")},
        {QStringLiteral("DATE"), QStringLiteral("DATE_TIME")},
        {QStringLiteral("TIME"), QStringLiteral("DATE_TIME")},
    };
    return map.value(label);
}

// ---- named entities ----

SpacyRecognizer::SpacyRecognizer(QString supported_language, double score)
    : EntityRecognizer({QStringLiteral("DATE_TIME"), QStringLiteral("NRP"), QStringLiteral("LOCATION"),
                        QStringLiteral("PERSON"), QStringLiteral("ORGANIZATION")},
                       std::move(supported_language), QStringLiteral("SpacyRecognizer")),
      score_(score) {}

// The text is not read: the spans come ready from the artifacts. An entity is passed on only when
// its label maps to a type, the caller asked for that type and its span is not empty; the score is
// the same for all of them.
std::vector<RecognizerResult> SpacyRecognizer::analyze(const QString&, const QStringList& entities,
                                                       const NlpArtifacts& artifacts) const {
    std::vector<RecognizerResult> out;
    for (const ArtifactEntity& e : artifacts.entities) {
        const QString type = map_ner_label(e.label);
        if (type.isEmpty() || !entities.contains(type) || e.end <= e.start)
            continue;
        out.push_back(RecognizerResult{type, e.start, e.end, score_, {}, false});
    }
    return out;
}

// ---- checks ----

bool luhn_valid(const QString& digits) {
    // Without digits the sum would be 0 and pass the test below, so empty input is refused first.
    if (digits.isEmpty())
        return false;
    int sum = 0;
    bool twice = false;
    // Goes from right to left because the doubling is counted from the last digit, which itself
    // stays single. For "18" the 8 counts as it is and the 1 as 2: the sum is 10, so the number is
    // valid.
    for (qsizetype i = digits.size() - 1; i >= 0; --i) {
        const int d = digits.at(i).unicode() - u'0';
        if (d < 0 || d > 9)
            return false;
        int v = twice ? d * 2 : d;
        // Taking 9 from a two-digit product gives the sum of its digits: 7 doubled is 14, and 14 -
        // 9 = 5 = 1 + 4.
        if (v > 9)
            v -= 9;
        sum += v;
        twice = !twice;
    }
    return sum % 10 == 0;
}

namespace {
// Full length of an IBAN by country, with the country code and check digits included.
// IbanRecognizer::analyze uses it to know how many characters to collect, iban_valid to refuse a
// code of another length, so both must read the same table.
const QHash<QString, int>& iban_lengths() {
    static const QHash<QString, int> t = {
        {"AD", 24}, {"AE", 23}, {"AL", 28}, {"AT", 20}, {"AZ", 28}, {"BA", 20}, {"BE", 16}, {"BG", 22},
        {"BH", 22}, {"BI", 27}, {"BR", 29}, {"BY", 28}, {"CH", 21}, {"CR", 22}, {"CY", 28}, {"CZ", 24},
        {"DE", 22}, {"DJ", 27}, {"DK", 18}, {"DO", 28}, {"EE", 20}, {"EG", 29}, {"ES", 24}, {"FI", 18},
        {"FK", 18}, {"FO", 18}, {"FR", 27}, {"GB", 22}, {"GE", 22}, {"GI", 23}, {"GL", 18}, {"GR", 27},
        {"GT", 28}, {"HN", 28}, {"HR", 21}, {"HU", 28}, {"IE", 22}, {"IL", 23}, {"IQ", 23}, {"IS", 26},
        {"IT", 27}, {"JO", 30}, {"KW", 30}, {"KZ", 20}, {"LB", 28}, {"LC", 32}, {"LI", 21}, {"LT", 20},
        {"LU", 20}, {"LV", 21}, {"LY", 25}, {"MC", 27}, {"MD", 24}, {"ME", 22}, {"MK", 19}, {"MN", 20},
        {"MR", 27}, {"MT", 31}, {"MU", 30}, {"NI", 28}, {"NL", 18}, {"NO", 15}, {"OM", 23}, {"PK", 24},
        {"PL", 28}, {"PS", 29}, {"PT", 25}, {"QA", 29}, {"RO", 24}, {"RS", 22}, {"RU", 33}, {"SA", 24},
        {"SC", 31}, {"SD", 18}, {"SE", 24}, {"SI", 19}, {"SK", 24}, {"SM", 27}, {"SO", 23}, {"ST", 25},
        {"SV", 28}, {"TL", 23}, {"TN", 24}, {"TR", 26}, {"UA", 29}, {"VA", 22}, {"VG", 24}, {"XK", 20},
        {"YE", 30},
    };
    return t;
}
} // namespace

bool iban_valid(const QString& compact_in) {
    const QString compact = compact_in.toUpper();
    if (compact.size() < 5)
        return false;
    // An unknown country gives -1, which no size equals, so it is refused by the comparison below.
    // That comparison also ensures the characters at 2 and 3 exist.
    const int len = iban_lengths().value(compact.left(2), -1);
    if (len != compact.size())
        return false;
    if (!compact.at(2).isDigit() || !compact.at(3).isDigit())
        return false;
    // The test reads the code as one long decimal number, with the first four characters moved to
    // the end and the letters A to Z written as 10 to 35. The remainder of that number divided by
    // 97 must be 1.
    const QString moved = compact.mid(4) + compact.left(4);
    // The number is far too long for an int, so only the remainder is carried along. It stays
    // below 97, and the largest value met on the way is 96 * 100 + 35 = 9635.
    int rem = 0;
    for (QChar c : moved) {
        const char16_t u = c.unicode();
        if (u >= u'0' && u <= u'9') {
            rem = (rem * 10 + (u - u'0')) % 97;
        } else if (u >= u'A' && u <= u'Z') {
            const int v = u - u'A' + 10;
            // A letter stands for two decimal digits, so the remainder so far moves up two places
            // instead of one: with 5 carried, a "B" (11) gives 511, and 511 % 97 = 26.
            rem = (rem * 100 + v) % 97;
        } else {
            return false;
        }
    }
    return rem == 1;
}

bool ipv4_valid(const QString& text) {
    const QStringList parts = text.split(u'.');
    if (parts.size() != 4)
        return false;
    for (const QString& p : parts) {
        if (p.isEmpty() || p.size() > 3)
            return false;
        // A leading zero is refused because such a part may be read as octal elsewhere; a single
        // "0" is still fine.
        if (p.size() > 1 && p.at(0) == u'0')
            return false;
        for (QChar c : p)
            if (c < u'0' || c > u'9')
                return false;
        // At this point the part is one to three ASCII digits, so toInt can neither fail nor
        // overflow and the upper bound is all that is left to test.
        if (p.toInt() > 255)
            return false;
    }
    return true;
}

bool ipv6_valid(const QString& text_in) {
    QString text = text_in;
    int groups_needed = 8;
    const qsizetype last_colon = text.lastIndexOf(u':');
    if (last_colon >= 0 && text.indexOf(u'.', last_colon) > last_colon) {
        if (!ipv4_valid(text.mid(last_colon + 1)))
            return false;
        text = text.left(last_colon + 1) + QStringLiteral("0"); // the tail stands for two groups
        // The IPv4 tail fills two of the eight groups, but the "0" put in its place is counted as
        // one, so seven is the full count.
        groups_needed = 7;
    }
    const qsizetype dbl = text.indexOf(QLatin1String("::"));
    // The second search starts only one character further on, so the overlapping pair in ":::" is
    // found and refused as well.
    if (dbl >= 0 && text.indexOf(QLatin1String("::"), dbl + 1) >= 0)
        return false;
    // Adds the groups of one side to `count`. An empty side is allowed, since "::" may open or
    // close the address, but an empty group is not: a single colon at the start or end of a side
    // makes split return one, and the address is refused.
    const auto check_groups = [](const QString& part, int& count) {
        if (part.isEmpty())
            return true;
        for (const QString& g : part.split(u':')) {
            if (g.isEmpty() || g.size() > 4)
                return false;
            for (QChar c : g)
                if (!c.isDigit() && !(c.toLower() >= u'a' && c.toLower() <= u'f'))
                    return false;
            ++count;
        }
        return true;
    };
    int count = 0;
    if (dbl < 0) {
        if (!check_groups(text, count))
            return false;
        return count == groups_needed;
    }
    // Both sides add to the same count. The elision must stand for at least one group, so the
    // total has to stay below the full number: "1:2:3:4:5:6:7::" has seven of eight and passes,
    // while eight written groups plus a "::" do not.
    if (!check_groups(text.left(dbl), count) || !check_groups(text.mid(dbl + 2), count))
        return false;
    // At least one group besides the elision, so a bare "::" in prose is not an address.
    return count >= 1 && count < groups_needed;
}

// ---- phone numbers ----

PhoneRecognizer::PhoneRecognizer(QString supported_language, QStringList regions, QStringList context)
    : EntityRecognizer({QStringLiteral("PHONE_NUMBER")}, std::move(supported_language),
                       QStringLiteral("PhoneRecognizer")),
      regions_(std::move(regions)), context_(std::move(context)) {}

namespace {

// The phone matcher converts its whole input again for every candidate, so it is given bounded windows (cut
// at blanks where possible); each keeps the numbers that start inside it, with room on both sides. The
// windows depend on the text alone, and each is searched on its own.
class PhoneWork : public RecognizerWork {
public:
    // The left margin shows the matcher what stands before a number at the window's start, and the
    // right one lets a number that starts near the end be read on past it. Numbers that start in a
    // margin are found too, and run drops them.
    static constexpr qsizetype kWindow = 1024, kLeft = 16, kRight = 64;

    PhoneWork(const QString& text, const QStringList& regions, const QStringList& context)
        : text_(text), regions_(regions), context_(context) {
        // The matcher only starts at digits, '+' or '(': texts without digits cost nothing.
        if (std::none_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
            return;
        const qsizetype n = text.size();
        // The windows are half-open, lie side by side and cover the whole text, so a number's
        // start belongs to exactly one of them and is reported from there only.
        for (qsizetype pos = 0; pos < n;) {
            qsizetype end = std::min(n, pos + kWindow);
            if (end < n) {
                // Only the second half of the window is looked at, so a text without blanks is not scanned
                // back to its start for every window.
                const qsizetype half = pos + kWindow / 2 + 1;
                // The range takes in the character at `end` itself, so a blank there leaves the
                // window at full size. The cut falls just before the blank: a window from 0 looks
                // at 513 to 1024, and with its last blank at 900 becomes [0, 900). Since `half`
                // lies beyond `pos`, each window moves on.
                const qsizetype blank = QStringView(text).sliced(half, end + 1 - half).lastIndexOf(u' ');
                if (blank >= 0)
                    end = half + blank;
            }
            windows_.emplace_back(pos, end);
            pos = end;
        }
        // One slot per window, all made before a task runs: run writes only to the slot of its own
        // task, so tasks do not touch each other's results and the vector never moves under them.
        found_.resize(windows_.size());
    }

    // Zero for a text without ASCII digits, since the constructor then returns before it makes a
    // window.
    int tasks() const override { return static_cast<int>(windows_.size()); }

    void run(int task) override {
        using i18n::phonenumbers::PhoneNumberMatch;
        using i18n::phonenumbers::PhoneNumberMatcher;
        using i18n::phonenumbers::PhoneNumberUtil;
        const auto [pos, end] = windows_[static_cast<std::size_t>(task)];
        std::vector<RecognizerResult>& out = found_[static_cast<std::size_t>(task)];
        const PhoneNumberUtil& util = *PhoneNumberUtil::GetInstance();
        const qsizetype n = text_.size();
        const qsizetype from = std::max<qsizetype>(0, pos - kLeft);
        // The UTF-8 copy and the offset map must both come from this blanked window, not from
        // text_. A digit outside ASCII takes more than one byte, the blank in its place takes one,
        // so a map of the original text would be out of step after it.
        const QString window = blank_long_digit_runs(text_.mid(from, std::min(n, end + kRight) - from));
        const std::string utf8 = window.toStdString();
        const std::vector<qsizetype> map = utf8_to_utf16_map(window);
        // A number written without a country code can only be read under an assumed region, so the
        // window is searched once for each. A number valid under several regions is then found
        // several times, and results removes the repeats.
        for (const QString& region : regions_) {
            // The last argument limits how many candidates may fail before the matcher gives up.
            // It is set so high that a window full of numbers of other kinds is still searched to
            // its end.
            PhoneNumberMatcher matcher(util, utf8, region.toStdString(), PhoneNumberMatcher::VALID, 1 << 30);
            PhoneNumberMatch match;
            while (matcher.HasNext() && matcher.Next(&match)) {
                const size_t b = static_cast<size_t>(match.start());
                const size_t e = b + match.length();
                // The last entry of the map is the window's end, so `e` may be at most map.size()
                // - 1. Since `b` is never above `e`, this one test covers both lookups.
                if (e >= map.size())
                    continue;
                const qsizetype s = from + map[b], en = from + map[e];
                // Matches that start in a margin are left to the neighbouring window. With the
                // window [900, 1900) the search begins at 884, and a number found at 890 is
                // dropped here, while one at 1895 is kept even if it runs on past 1900.
                if (en <= s || s < pos || s >= end)
                    continue;
                // Taken from the original text at the mapped offsets. A leading "+" or "00" means
                // that the number names its own country, which scores higher than a number that is
                // valid only under the assumed region.
                const QString raw = text_.mid(s, en - s);
                const bool international = raw.startsWith(u'+') || raw.startsWith(QLatin1String("00"));
                out.push_back(RecognizerResult{QStringLiteral("PHONE_NUMBER"), s, en,
                                               international ? 0.75 : 0.4, context_, false});
            }
        }
    }

    std::vector<RecognizerResult> results() override {
        // The results are moved out of found_, so this is to be called once, after all the tasks
        // have run. The slots are joined in window order, whatever order the tasks finished in.
        std::vector<RecognizerResult> out;
        for (std::vector<RecognizerResult>& found : found_)
            out.insert(out.end(), std::make_move_iterator(found.begin()),
                       std::make_move_iterator(found.end()));
        return remove_duplicates(std::move(out));
    }

private:
    // References, not copies: the text and the recognizer that owns the regions and context words
    // must outlive this work.
    const QString& text_;
    const QStringList& regions_;
    const QStringList& context_;
    std::vector<std::pair<qsizetype, qsizetype>> windows_;
    std::vector<std::vector<RecognizerResult>> found_;
};

} // namespace

// The pieces offered by the caller are ignored, because PhoneWork cuts its own windows; that way
// the result does not depend on how the text was divided. The returned work refers to `text` and
// to this recognizer.
std::unique_ptr<RecognizerWork> PhoneRecognizer::plan(const QString& text, const std::vector<qsizetype>&,
                                                      const QStringList&, const NlpArtifacts&) const {
    return std::make_unique<PhoneWork>(text, regions_, context_);
}

std::vector<RecognizerResult> PhoneRecognizer::analyze(const QString& text, const QStringList& entities,
                                                       const NlpArtifacts& artifacts) const {
    // Runs the same work as a planned analysis, so both ways give the same results. The single
    // piece is only there to fill the parameter, which plan does not read.
    return run_here(*plan(text, {0}, entities, artifacts));
}

// ---- e-mail addresses ----

EmailRecognizer::EmailRecognizer(QString supported_language, QStringList context)
    : EntityRecognizer({QStringLiteral("EMAIL_ADDRESS")}, std::move(supported_language),
                       QStringLiteral("EmailRecognizer")),
      context_(std::move(context)) {}

// Starts from each "@" and looks to both sides: backwards by hand for the local part, forwards
// with a pattern for the domain. A text without an "@" costs one scan.
std::vector<RecognizerResult> EmailRecognizer::analyze(const QString& text, const QStringList&,
                                                       const NlpArtifacts&) const {
    // Tied to the start of the window, which is the character after the "@". The repetition is
    // greedy and gives back only what it must, so group 1 is the last label that follows a dot:
    // "it" in "a.b.it".
    static const QRegularExpression domain_re(QStringLiteral("\\A\\w+(?:[-.]\\w+)*\\.(\\w+)"),
                                              QRegularExpression::UseUnicodePropertiesOption);
    // The specials an address's local part may hold, less "/", "?", "&" and "=": those delimit the parts of
    // a web address, so that an address in a link's query ("…?to=mario@example.it") is found as itself.
    static const QString local_specials = QStringLiteral("!#$%'*+-^_`{|}~.");
    std::vector<RecognizerResult> out;
    // End of the last address reported. The next local part reaches back to here at most, so two
    // results cannot overlap.
    qsizetype last_end = 0;
    for (qsizetype at = text.indexOf(u'@'); at >= 0; at = text.indexOf(u'@', at + 1)) {
        if (at < last_end)
            continue;
        // Local part: up to 64 characters before the "@"; it must start at a word boundary on a word char.
        qsizetype s = at;
        // The walk takes at most 64 characters. It also stops at the first one that is neither a
        // word character nor an allowed special, such as a blank or the "=" of a query.
        while (s > last_end && at - s < 64) {
            const QChar c = text.at(s - 1);
            if (is_word_char(c) || local_specials.contains(c))
                --s;
            else
                break;
        }
        while (s < at && !is_word_char(text.at(s)) && !local_specials.contains(text.at(s)))
            ++s;
        // The local part may not start or end with a dot.
        while (s < at && text.at(s) == u'.')
            ++s;
        // Nothing usable before the "@", or a dot right in front of it. last_end stays as it was,
        // so a later "@" may still use these characters.
        if (s >= at || text.at(at - 1) == u'.')
            continue;
        if (!is_word_char(text.at(s)) && s > 0 && is_word_char(text.at(s - 1)))
            continue;
        // The window ends between two characters, never inside a surrogate pair: the engine refuses a
        // subject with half a pair.
        qsizetype window_size = std::min<qsizetype>(255, text.size() - at - 1);
        if (window_size > 0 && text.at(at + window_size).isHighSurrogate())
            --window_size;
        const QString window = text.mid(at + 1, window_size);
        const QRegularExpressionMatch m = checked_match(domain_re, window);
        if (!m.hasMatch())
            continue;
        qsizetype e = at + 1 + m.capturedEnd(0);
        // A match can end inside a word, for instance where the 255-character window cut it. The
        // address is then dropped and not reported with a clipped domain.
        if (e < text.size() && is_word_char(text.at(e)))
            continue;
        const QString tld = m.captured(1);
        const bool tld_ok =
            tld.size() >= 2 && std::all_of(tld.begin(), tld.end(), [](QChar c) { return c.isLetter(); });
        if (!tld_ok)
            continue;
        out.push_back(RecognizerResult{QStringLiteral("EMAIL_ADDRESS"), s, e, kMaxScore, context_, false});
        last_end = e;
    }
    return out;
}

// ---- web addresses ----

UrlRecognizer::UrlRecognizer(QString supported_language, QStringList context)
    : EntityRecognizer({QStringLiteral("URL")}, std::move(supported_language),
                       QStringLiteral("UrlRecognizer")),
      context_(std::move(context)) {}

namespace {

// Characters that at the end of an address usually belong to the sentence around it. AddressRun
// strips them all first, and address_end then gives back the closing brackets that have a partner
// inside the address.
const QString kUrlTrailing = QStringLiteral(".,;:!?)]");

// Quotes, angle brackets and braces tend to enclose an address, so they end it. Round and square
// ones are let through, since paths and IPv6 hosts may contain them; address_end settles which of
// those at the end belong.
bool is_url_char(QChar c) {
    if (c.isSpace() || c.category() == QChar::Other_Control)
        return false;
    return !QStringLiteral("<>\"'`«»“”‘’{}|\\^").contains(c);
}

// One stretch of address characters and what every address start inside it shares: where the stretch
// ends, its tail of trailing punctuation, and running counts of brackets. Starts are visited left to right,
// so each question about the stretch costs time in proportion to what was not looked at before, and a long
// stretch holding many starts is not walked again for every one of them.
class AddressRun {
public:
    AddressRun(const QString& text, qsizetype from) : text_(text), from_(from) {
        qsizetype e = from;
        // Goes round again only after a " / " that has an address character behind it, so the
        // stretch cannot end in a blank: "x.it / a b" runs up to and including the "a".
        for (;;) {
            while (e < text.size() && is_url_char(text.at(e)))
                ++e;
            // A path slash that the normalizer set apart with blanks still belongs to the address.
            if (e + 3 < text.size() && QStringView(text).sliced(e, 3) == u" / " &&
                is_url_char(text.at(e + 3)))
                e += 3;
            else
                break;
        }
        end_ = e;
        tail_ = end_;
        // Everything from tail_ to end_ is trailing punctuation. It is stripped once for the
        // stretch; how much of it an address gets back depends on where that address starts and is
        // decided in address_end.
        while (tail_ > from && kUrlTrailing.contains(text.at(tail_ - 1)))
            --tail_;
        // The positions are collected from left to right, so the three lists are sorted, which the
        // binary searches in address_end and last_dot rely on.
        for (qsizetype k = tail_; k < end_; ++k) {
            const QChar c = text.at(k);
            if (c == u')')
                tail_parens_.push_back(k);
            else if (c == u']')
                tail_brackets_.push_back(k);
            else if (c == u'.')
                tail_dots_.push_back(k);
        }
    }

    qsizetype end() const { return end_; }

    // The end of the address starting at `s` whose scheme or "www." ends at `body`: the stretch less its
    // trailing punctuation, except a closing bracket that closes one opened inside the address.
    qsizetype address_end(qsizetype s, qsizetype body) {
        // Callers must come with growing `s`: the counts are only ever reduced from the left and
        // cannot be extended back to an earlier start.
        move_counts_to(s);
        const qsizetype tail = std::max(tail_, body);
        Counts c = counts_;
        c.add(text_, tail_, tail);
        qsizetype e = tail;
        const auto keep_closing = [&](const std::vector<qsizetype>& closings, qsizetype open,
                                      qsizetype closed) {
            // Stripping from the right stops at the rightmost closing bracket that leaves no more closed
            // than opened: with k of them kept, that is the k-th one of the tail when k >= 1.
            const qsizetype k = open - closed;
            const auto first = std::lower_bound(closings.begin(), closings.end(), tail);
            const qsizetype available = closings.end() - first;
            if (k >= 1 && available > 0)
                e = std::max(e, *(first + std::min(k, available) - 1) + 1);
        };
        // Round and square brackets are judged apart and the one that reaches further wins, so an
        // address ending in "[(a)]" keeps both closings.
        keep_closing(tail_parens_, c.open_paren, c.close_paren);
        keep_closing(tail_brackets_, c.open_bracket, c.close_bracket);
        return e;
    }

    // Whether the host (from `body` to the first "/" or ":", at most to `e`) can be one.
    bool host_ok(qsizetype body, qsizetype e, bool with_scheme) {
        if (with_scheme) {
            // After a scheme the host may also be a bracketed IPv6 literal ("https://[2001:db8::1]:8443/").
            return e > body && (text_.at(body).isLetterOrNumber() || text_.at(body) == u'[');
        }
        const qsizetype host_end = std::min(e, separator_from(body));
        const qsizetype dot = last_dot(body, host_end);
        return dot > body && host_end - dot - 1 >= 2;
    }

private:
    struct Counts {
        qsizetype open_paren = 0, close_paren = 0, open_bracket = 0, close_bracket = 0;
        // With a `sign` of -1 the range is taken out of the counts again, which move_counts_to
        // uses when the start moves right.
        void add(const QString& text, qsizetype from, qsizetype to, qsizetype sign = 1) {
            for (qsizetype k = from; k < to; ++k) {
                const QChar c = text.at(k);
                open_paren += sign * (c == u'(');
                close_paren += sign * (c == u')');
                open_bracket += sign * (c == u'[');
                close_bracket += sign * (c == u']');
            }
        }
    };

    // counts_ := the brackets from `s` to the tail.
    void move_counts_to(qsizetype s) {
        // The first call counts from `s` up to the tail. Later ones subtract only what lies
        // between the previous start and the new one, so a stretch is read about twice in all,
        // however many starts it holds.
        if (counted_from_ < 0)
            counts_.add(text_, std::min(s, tail_), tail_);
        else
            counts_.add(text_, counted_from_, std::min(s, tail_), -1);
        counted_from_ = std::max(s, counted_from_);
    }

    // The first "/" or ":" at or after `from`, or the end of the stretch.
    qsizetype separator_from(qsizetype from) {
        // The last answer stays true for a `from` between where that search began and the
        // separator it found, since there is none in between. After a search from 10 that found
        // 30, a call with 20 returns 30 at once and one with 31 searches again.
        if (separator_searched_from_ < 0 || from < separator_searched_from_ || from > separator_) {
            separator_searched_from_ = from;
            separator_ = from;
            while (separator_ < end_ && text_.at(separator_) != u'/' && text_.at(separator_) != u':')
                ++separator_;
        }
        return separator_;
    }

    // The last "." in [from, to), or -1.
    qsizetype last_dot(qsizetype from, qsizetype to) {
        qsizetype dot = -1;
        // When the host reaches to the tail or into it, the dots of the tail are already listed:
        // lower_bound gives the first one at or after `to`, so the one before it is the last
        // inside the range.
        if (to >= tail_) {
            const auto after = std::lower_bound(tail_dots_.begin(), tail_dots_.end(), to);
            if (after != tail_dots_.begin()) {
                dot = *std::prev(after);
            } else {
                // No tail dot lies before `to`, so the answer is the last dot in front of the
                // tail. It is the same for each such call and is searched for once.
                if (!before_tail_searched_) {
                    before_tail_searched_ = true;
                    for (qsizetype k = tail_; k > from_ && before_tail_dot_ < 0; --k)
                        if (text_.at(k - 1) == u'.')
                            before_tail_dot_ = k - 1;
                }
                dot = before_tail_dot_;
            }
        } else {
            // The host ends at a separator before the tail. The scan stops at `from` and is
            // remembered by its end; a later start with the same end lies further right, so a dot
            // not found now will not turn up then.
            if (dot_searched_to_ != to) {
                dot_searched_to_ = to;
                dot_before_ = -1;
                for (qsizetype k = to; k > from && dot_before_ < 0; --k)
                    if (text_.at(k - 1) == u'.')
                        dot_before_ = k - 1;
            }
            dot = dot_before_;
        }
        // A remembered dot may lie before this start, in an earlier part of the stretch, and then
        // this host has none.
        return dot >= from ? dot : -1;
    }

    const QString& text_;
    qsizetype from_;
    qsizetype end_ = 0;
    qsizetype tail_ = 0;
    std::vector<qsizetype> tail_parens_, tail_brackets_, tail_dots_;
    Counts counts_;
    // In this and the fields below -1 means not yet counted or searched, and for the two dot
    // positions also that there is none.
    qsizetype counted_from_ = -1;
    qsizetype separator_searched_from_ = -1, separator_ = 0;
    bool before_tail_searched_ = false;
    qsizetype before_tail_dot_ = -1;
    qsizetype dot_searched_to_ = -1, dot_before_ = -1;
};

} // namespace

std::vector<RecognizerResult> UrlRecognizer::analyze(const QString& text, const QStringList&,
                                                     const NlpArtifacts&) const {
    static const QRegularExpression anchor_re(QStringLiteral("\\b(?:(?:https?|ftp)://|www\\.)"),
                                              QRegularExpression::UseUnicodePropertiesOption |
                                                  QRegularExpression::CaseInsensitiveOption);
    std::vector<RecognizerResult> out;
    auto it = anchor_re.globalMatch(text);
    qsizetype last_end = 0;
    std::optional<AddressRun> run;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype s = m.capturedStart(0);
        if (s < last_end)
            continue;
        const bool with_scheme = !m.captured(0).startsWith(QLatin1String("www"), Qt::CaseInsensitive);
        const qsizetype body = m.capturedEnd(0);
        // A start inside the stretch of the previous one shares that stretch (its characters are
        // address characters themselves).
        if (!run || s >= run->end())
            run.emplace(text, body);
        const qsizetype e = run->address_end(s, body);
        if (!run->host_ok(body, e, with_scheme))
            continue;
        out.push_back(
            RecognizerResult{QStringLiteral("URL"), s, e, with_scheme ? 0.6 : 0.5, context_, false});
        last_end = e;
    }
    // This pattern cannot match an empty string, so an invalid iterator after the loop means that
    // the engine failed, not that the text ran out. Throwing keeps a partial list from passing for
    // a complete one.
    if (!it.isValid())
        throw RegexEngineError(anchor_re.pattern());
    return out;
}

// ---- IBAN ----

namespace {

// A currency code in capitals standing as the end of a word at `at`.
bool currency_code_at(const QString& text, qsizetype at) {
    static const QStringList codes = {QStringLiteral("EUR"), QStringLiteral("USD"), QStringLiteral("GBP"),
                                      QStringLiteral("CHF"), QStringLiteral("JPY")};
    const qsizetype end = at + 3;
    // The bounds are tested before the slice is taken, which needs three characters to be there. A
    // longer word such as "EURO" is refused because a word character follows the third letter.
    if (end > text.size() || (end < text.size() && is_word_char(text.at(end))))
        return false;
    return codes.contains(text.sliced(at, 3));
}

} // namespace

IbanRecognizer::IbanRecognizer(QString supported_language, QStringList context)
    : EntityRecognizer({QStringLiteral("IBAN_CODE")}, std::move(supported_language),
                       QStringLiteral("IbanRecognizer")),
      context_(std::move(context)) {}

std::vector<RecognizerResult> IbanRecognizer::analyze(const QString& text, const QStringList&,
                                                      const NlpArtifacts&) const {
    // Only the country code and check digits are matched here. The rest depends on the country's
    // length, so it is walked by hand below.
    static const QRegularExpression start_re(QStringLiteral("\\b([A-Za-z]{2})[0-9]{2}"),
                                             QRegularExpression::UseUnicodePropertiesOption);
    std::vector<RecognizerResult> out;
    auto it = start_re.globalMatch(text);
    qsizetype last_end = 0;
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype s = m.capturedStart(0);
        if (s < last_end)
            continue;
        // Words such as "ab12" that begin with no known country are dropped before anything is
        // collected.
        const int len = iban_lengths().value(m.captured(1).toUpper(), -1);
        if (len < 0)
            continue;
        // Walk the characters of the code, allowing one blank, hyphen or dot between characters (the
        // groups in which IBANs are printed), until the country's length is reached; the code must then end
        // at a word boundary, or where a currency code is written against it ("…3456EUR" in a table row
        // that lost its cell borders).
        QString compact = m.captured(0);
        qsizetype e = m.capturedEnd(0);
        while (compact.size() < len && e < text.size()) {
            QChar c = text.at(e);
            qsizetype next = e;
            // The separator is only looked past: `e` moves on when a letter or digit follows it.
            // Two separators in a row therefore end the walk, and the blank after a finished code
            // stays outside the result.
            if ((c == u' ' || c == u'-' || c == u'.') && e + 1 < text.size()) {
                ++next;
                c = text.at(next);
            }
            // Only ASCII letters and digits are collected, since iban_valid has no value for
            // others.
            if (c.unicode() >= 128 || !c.isLetterOrNumber())
                break;
            compact += c;
            e = next + 1;
        }
        // The text or the run of characters ended before the country's length was reached. Here
        // and in the refusals below last_end is left alone, so a code that starts inside the
        // refused one can still be found.
        if (compact.size() != len)
            continue;
        if (e < text.size() && is_word_char(text.at(e)) && !currency_code_at(text, e))
            continue;
        if (!iban_valid(compact))
            continue;
        out.push_back(RecognizerResult{QStringLiteral("IBAN_CODE"), s, e, kMaxScore, context_, false});
        last_end = e;
    }
    // As with web addresses, the pattern matches at least four characters, so an invalid iterator
    // can only mean a failure of the engine.
    if (!it.isValid())
        throw RegexEngineError(start_re.pattern());
    return out;
}

// ---- factories ----

std::shared_ptr<EntityRecognizer> spacy_recognizer(const QString& language) {
    return std::make_shared<SpacyRecognizer>(language);
}

namespace {

QString alternation(QStringList words) {
    // A regex tries its alternatives in the order written, so the longer names come first: "marzo"
    // is tried before "mar" and "sett" before "set".
    std::sort(words.begin(), words.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    for (QString& w : words)
        w = QRegularExpression::escape(w);
    return words.join(u'|');
}

// Full and short names in one list, with unaccented spellings such as "fevrier" and "aout" beside
// the accented ones. The three date patterns with a month name find only what is listed here.
QStringList month_names(const QString& language) {
    static const QHash<QString, QStringList> t = {
        {"it",
         {"gennaio", "febbraio", "marzo",    "aprile", "maggio", "giugno", "luglio", "agosto", "settembre",
          "ottobre", "novembre", "dicembre", "gen",    "feb",    "mar",    "apr",    "mag",    "giu",
          "lug",     "ago",      "set",      "sett",   "ott",    "nov",    "dic"}},
        {"en", {"january",   "february", "march",    "april",    "may",  "june", "july", "august",
                "september", "october",  "november", "december", "jan",  "feb",  "mar",  "apr",
                "jun",       "jul",      "aug",      "sep",      "sept", "oct",  "nov",  "dec"}},
        {"de", {"januar",    "jänner",  "februar",  "märz",     "april", "mai", "juni", "juli", "august",
                "september", "oktober", "november", "dezember", "jan",   "feb", "mär",  "mrz",  "apr",
                "jun",       "jul",     "aug",      "sep",      "sept",  "okt", "nov",  "dez"}},
        {"fr",
         {"janvier", "février",   "fevrier", "mars",     "avril",    "mai",      "juin", "juillet", "août",
          "aout",    "septembre", "octobre", "novembre", "décembre", "decembre", "janv", "févr",    "fevr",
          "avr",     "juil",      "sept",    "oct",      "nov",      "déc",      "dec"}},
        {"es",
         {"enero",     "febrero", "marzo",     "abril",     "mayo", "junio", "julio", "agosto", "septiembre",
          "setiembre", "octubre", "noviembre", "diciembre", "ene",  "feb",   "mar",   "abr",    "jun",
          "jul",       "ago",     "sep",       "sept",      "oct",  "nov",   "dic"}},
    };
    return words_for(language, t);
}

// Day and month of a numeric date in either order (day first or month first) must be plausible.
std::optional<bool> numeric_date_check(const QString& matched) {
    static const QRegularExpression num(QStringLiteral("[0-9]+"));
    QList<int> parts;
    auto it = num.globalMatch(matched);
    while (it.hasNext())
        parts.push_back(it.next().captured(0).toInt());
    // A false verdict rejects the match. Only the first three numbers are used below, so the hours
    // and minutes of an ISO date with a time do no harm.
    if (parts.size() < 3)
        return false;
    int a = parts[0], b = parts[1];
    // A first number above 31 cannot be a day or month, so it is the year, and the other two are
    // taken from the end: "2024-05-12" gives a = 12 and b = 5.
    if (parts[0] > 31) { // year first
        a = parts[2];
        b = parts[1];
    }
    // One plausible order is enough: "31/12/24" fits day first, "12/31/24" month first, and
    // "13/13/24" neither. The length of the month is not looked at.
    const bool dm = a >= 1 && a <= 31 && b >= 1 && b <= 12;
    const bool md = b >= 1 && b <= 31 && a >= 1 && a <= 12;
    // No verdict leaves the match with the score of its pattern. Returning true would raise it to
    // kMaxScore, which a plausible pair of numbers does not prove.
    if (dm || md)
        return std::nullopt;
    return false;
}

} // namespace

std::shared_ptr<PatternRecognizer> date_recognizer(const QString& language) {
    // Words passed on with each date found. A language that is not listed takes the English ones.
    static const QHash<QString, QStringList> context = {
        {"it", {"data", "nato", "nata", "nascita", "giorno", "scadenza", "ore", "emesso", "emissione"}},
        {"en", {"date", "birthday", "born", "birth", "dob", "day", "time", "issued", "expiry"}},
        {"de", {"datum", "geboren", "geburt", "tag", "uhr", "zeit", "ausgestellt"}},
        {"fr", {"date", "né", "née", "naissance", "jour", "heure", "émis"}},
        {"es", {"fecha", "nacido", "nacida", "nacimiento", "día", "hora", "emitido"}},
    };
    const QString months = alternation(month_names(language));
    // The two-digit forms stand first so that "31" is not read as a 3. The values 1 to 31 are
    // covered, with an optional zero before a single digit; 0 and 32 are not days.
    const QString day = QStringLiteral("(?:3[01]|[12][0-9]|0?[1-9])");
    std::vector<Pattern> patterns = {
        // 12/05/2024, 12.05.24, 05-12-2024; the normalizer may have set the slashes apart.
        {QStringLiteral("numeric_date_pattern"),
         QStringLiteral("(?<![0-9.,/-])[0-9]{1,2} ?([./-]) ?[0-9]{1,2} ?\\1 "
                        "?(?:[0-9]{4}|[0-9]{2})(?![0-9]|[.,/-][0-9])"),
         0.6},
        {QStringLiteral("iso_date_pattern"),
         QStringLiteral(
             "(?<![0-9.,/-])[0-9]{4}-[0-9]{2}-[0-9]{2}(?:[T ][0-9]{2}:[0-9]{2}(?::[0-9]{2})?)?(?![0-9])"),
         0.6},
        // 12 marzo 2024, 1er janvier, 12. März 2024, 5 de mayo de 2024, 3rd of May 2021
        {QStringLiteral("day_month_pattern"),
         QStringLiteral(
             "\\b%1(?:st|nd|rd|th|er|°|º)?\\.? ?(?:de |of )?(?:%2)\\b\\.?(?:,? (?:de )?[0-9]{4}\\b)?")
             .arg(day, months),
         0.6},
        // March 12, 2024
        {QStringLiteral("month_day_pattern"),
         QStringLiteral("\\b(?:%2)\\.? %1(?:st|nd|rd|th)?\\b(?:,? [0-9]{4}\\b)?").arg(day, months), 0.6},
        // marzo 2024, March 2024
        {QStringLiteral("month_year_pattern"),
         QStringLiteral("\\b(?:%1)\\.? (?:de )?[0-9]{4}\\b").arg(months), 0.5},
        {QStringLiteral("time_pattern"),
         QStringLiteral("\\b(?:[01]?[0-9]|2[0-3]):[0-5][0-9](?::[0-5][0-9])?\\b"), 0.4},
    };
    auto r = std::make_shared<PatternRecognizer>(QStringLiteral("DATE_TIME"), std::move(patterns),
                                                 words_for(language, context), language);
    static const QRegularExpression numeric_shape(QStringLiteral("^[0-9]{1,2} ?([./-]) ?[0-9]{1,2} ?\\1"));
    // Only dates made of numbers alone need the check. Those with a month name, and times of day,
    // match neither shape below and keep their pattern's score.
    r->validate_result = [](const QString& matched) -> std::optional<bool> {
        if (numeric_shape.match(matched).hasMatch() ||
            QRegularExpression(QStringLiteral("^[0-9]{4}-")).match(matched).hasMatch())
            return numeric_date_check(matched);
        return std::nullopt;
    };
    return r;
}

std::shared_ptr<EntityRecognizer> email_recognizer(const QString& language) {
    static const QHash<QString, QStringList> context = {
        {"it", {"email", "e-mail", "mail", "posta", "pec", "indirizzo", "contatto"}},
        {"en", {"email", "e-mail", "mail", "address", "contact"}},
        {"de", {"email", "e-mail", "mail", "adresse", "kontakt"}},
        {"fr", {"email", "e-mail", "courriel", "mail", "adresse", "contact"}},
        {"es", {"email", "e-mail", "correo", "electrónico", "dirección", "contacto"}},
    };
    return std::make_shared<EmailRecognizer>(language, words_for(language, context));
}

std::shared_ptr<EntityRecognizer> phone_recognizer(const QString& language) {
    static const QHash<QString, QStringList> context = {
        {"it", {"telefono", "tel", "cellulare", "cell", "numero", "fax", "recapito", "chiamare", "mobile"}},
        {"en", {"phone", "telephone", "tel", "mobile", "cell", "call", "number", "fax"}},
        {"de", {"telefon", "tel", "handy", "mobil", "rufnummer", "nummer", "fax", "anrufen"}},
        {"fr", {"téléphone", "tél", "tel", "portable", "mobile", "numéro", "fax", "appeler"}},
        {"es", {"teléfono", "tel", "móvil", "movil", "celular", "número", "fax", "llamar"}},
    };
    // Regions under which a number without a country code is tried. Each one costs another search
    // of every window, and an unlisted language is searched as US and GB.
    static const QHash<QString, QStringList> regions = {
        {"it", {"IT"}}, {"en", {"US", "GB"}}, {"de", {"DE", "AT", "CH"}}, {"fr", {"FR", "BE", "CH"}},
        {"es", {"ES"}},
    };
    return std::make_shared<PhoneRecognizer>(language, words_for(language, regions),
                                             words_for(language, context));
}

std::shared_ptr<PatternRecognizer> credit_card_recognizer(const QString& language) {
    static const QHash<QString, QStringList> context = {
        {"it", {"carta", "credito", "visa", "mastercard", "amex", "maestro", "pagamento"}},
        {"en",
         {"credit", "card", "visa", "mastercard", "cc", "amex", "discover", "jcb", "diners", "maestro"}},
        {"de", {"kreditkarte", "karte", "visa", "mastercard", "amex", "maestro"}},
        {"fr", {"carte", "crédit", "bancaire", "visa", "mastercard", "amex", "maestro"}},
        {"es", {"tarjeta", "crédito", "credito", "visa", "mastercard", "amex", "maestro"}},
    };
    // Four groups with an optional blank or hyphen between them, 13 to 17 digits in all. The
    // middle groups may touch, so a card printed as 4, 6 and 5 digits fits too: its six are read
    // as 3 and 3. Thirteen digits in a row that start with 1 are left out.
    std::vector<Pattern> patterns = {
        {QStringLiteral("all_credit_cards"),
         QStringLiteral("\\b(?!1\\d{12}(?!\\d))((4\\d{3})|(5[0-5]\\d{2})|(2[2-7]\\d{2})|(6\\d{3})|(1\\d{3})|("
                        "3\\d{3}))[- "
                        "]?(\\d{3,4})[- "
                        "]?(\\d{3,4})[- ]?(\\d{3,5})\\b"),
         0.3},
    };
    auto r = std::make_shared<PatternRecognizer>(QStringLiteral("CREDIT_CARD"), std::move(patterns),
                                                 words_for(language, context), language);
    // The check gives a verdict for each match, so the pattern's 0.3 is never the final score: a
    // card number gets kMaxScore or is rejected. Separators go first, because luhn_valid refuses
    // anything but digits.
    r->validate_result = [](const QString& matched) -> std::optional<bool> {
        QString digits;
        for (QChar c : matched)
            if (c != u'-' && c != u' ')
                digits += c;
        return luhn_valid(digits);
    };
    return r;
}

std::shared_ptr<EntityRecognizer> url_recognizer(const QString& language) {
    static const QHash<QString, QStringList> context = {
        {"it", {"url", "sito", "web", "link", "indirizzo"}},
        {"en", {"url", "website", "site", "web", "link"}},
        {"de", {"url", "webseite", "website", "web", "link"}},
        {"fr", {"url", "site", "web", "lien"}},
        {"es", {"url", "sitio", "web", "enlace", "página"}},
    };
    return std::make_shared<UrlRecognizer>(language, words_for(language, context));
}

std::shared_ptr<PatternRecognizer> ip_recognizer(const QString& language) {
    static const QHash<QString, QStringList> context = {
        {"it", {"ip", "ipv4", "ipv6", "indirizzo", "server"}},
        {"en", {"ip", "ipv4", "ipv6", "address", "server"}},
        {"de", {"ip", "ipv4", "ipv6", "adresse", "server"}},
        {"fr", {"ip", "ipv4", "ipv6", "adresse", "serveur"}},
        {"es", {"ip", "ipv4", "ipv6", "dirección", "servidor"}},
    };
    std::vector<Pattern> patterns = {
        {QStringLiteral("ipv4"),
         QStringLiteral("(?<![0-9.])(?:[0-9]{1,3}\\.){3}[0-9]{1,3}(?![0-9]|\\.[0-9])"), 0.6},
        {QStringLiteral("ipv6"), QStringLiteral("(?<![\\w:.])[0-9a-f]{0,4}:[0-9a-f:.]{1,44}(?![\\w:.])"),
         0.6},
    };
    auto r = std::make_shared<PatternRecognizer>(QStringLiteral("IP_ADDRESS"), std::move(patterns),
                                                 words_for(language, context), language);
    r->validate_result = [](const QString& matched) -> std::optional<bool> {
        // The colon decides, not the dot, since an IPv6 address may end in dotted IPv4 form. A
        // valid address gets no verdict and so keeps the 0.6 of its pattern.
        if (matched.contains(u':'))
            return ipv6_valid(matched) ? std::nullopt : std::optional<bool>(false);
        return ipv4_valid(matched) ? std::nullopt : std::optional<bool>(false);
    };
    return r;
}

std::shared_ptr<EntityRecognizer> iban_recognizer(const QString& language) {
    static const QHash<QString, QStringList> context = {
        {"it", {"iban", "banca", "conto", "bonifico", "bancario"}},
        {"en", {"iban", "bank", "account", "transfer", "transaction"}},
        {"de", {"iban", "bank", "konto", "überweisung", "bankverbindung"}},
        {"fr", {"iban", "banque", "compte", "virement", "rib"}},
        {"es", {"iban", "banco", "cuenta", "transferencia"}},
    };
    return std::make_shared<IbanRecognizer>(language, words_for(language, context));
}

// Each call builds a new set and compiles the date, card and IP patterns again, so the result is
// worth keeping. The recognizers are handed out as const, which fixes the validate_result that the
// factories gave them.
std::vector<std::shared_ptr<const EntityRecognizer>> predefined_recognizers(const QString& language) {
    return {spacy_recognizer(language), date_recognizer(language),        email_recognizer(language),
            phone_recognizer(language), credit_card_recognizer(language), url_recognizer(language),
            ip_recognizer(language),    iban_recognizer(language)};
}

} // namespace analysis
