#include "core/anonymizer.h"
#include "core/deanonymizer.h"
#include "core/detectors/alias_provider.h"
#include "core/session.h"

#include <gtest/gtest.h>

#include <random>

namespace velarion {
namespace {

struct Spot {
    QString entity_type;
    QString text;
    double score = 0.85;
};

// A stand-in detector that finds every occurrence of the given texts, sorted as the detector sorts.
Anonymizer::DetectFunction finds(std::vector<Spot> spots, int* calls = nullptr) {
    // The function owns its copy of spots, but calls is only borrowed, so the counter must outlive
    // the anonymizer that holds the function.
    return [spots = std::move(spots), calls](const QString& text, const QString&) {
        if (calls)
            ++*calls;
        std::vector<DetectedEntity> found;
        // The search goes on behind each match, so occurrences of one text do not overlap, while
        // those of different texts may. A spot's text must not be empty, or the position would not
        // advance and the loop would not end.
        for (const Spot& s : spots)
            for (qsizetype at = text.indexOf(s.text); at >= 0; at = text.indexOf(s.text, at + s.text.size()))
                found.push_back(DetectedEntity{s.entity_type, at, at + s.text.size(), s.text, s.score});
        std::stable_sort(found.begin(), found.end(), [](const DetectedEntity& a, const DetectedEntity& b) {
            return a.start != b.start ? a.start < b.start : a.score > b.score;
        });
        return found;
    };
}

TEST(Anonymizer, EmptyTextIsReturnedWithoutDetection) {
    Session s;
    AliasProvider p(AliasStyle::PLACEHOLDER);
    int calls = 0;
    // The detector throws on every call, so the empty text can only come back if it was not asked.
    // With "testo" the same exception must reach the caller and leave the session without a
    // mapping.
    Anonymizer a(s, p, [&calls](const QString&, const QString&) -> std::vector<DetectedEntity> {
        ++calls;
        throw std::runtime_error("Lingua 'xx' non disponibile");
    });
    EXPECT_EQ(a.anonymize("", {.language = "xx"}), "");
    EXPECT_EQ(calls, 0);
    EXPECT_EQ(s.mapping_count(), 0);
    EXPECT_THROW(a.anonymize("testo", {.language = "xx"}), std::runtime_error);
    EXPECT_EQ(s.mapping_count(), 0);
}

TEST(Anonymizer, PlaceholdersAreNumberedFromTheEndAndValuesKeepTheirAlias) {
    Session s;
    AliasProvider p(AliasStyle::PLACEHOLDER);
    Anonymizer a(s, p, finds({{"PERSON", "Mario"}, {"PERSON", "Luigi"}}));
    // Luigi stands last and so gets number 1, although Mario is listed first in the spots. The
    // next text has them in another order and repeats Luigi, yet both keep the aliases stored in
    // the session.
    EXPECT_EQ(a.anonymize("Mario ha scritto a Luigi"), "[PERSONA_2] ha scritto a [PERSONA_1]");
    EXPECT_EQ(a.anonymize("Luigi, Mario e ancora Luigi"), "[PERSONA_1], [PERSONA_2] e ancora [PERSONA_1]");
    EXPECT_EQ(a.anonymize("Nessun nome qui"), "Nessun nome qui");
    EXPECT_EQ(s.mapping_count(), 2);
}

TEST(Anonymizer, ANewCandidateThatIsTakenGetsTheSessionsUniqueForm) {
    Session s;
    s.register_alias("PERSON", "Anna", "[PERSONA_1]");
    AliasProvider p(AliasStyle::PLACEHOLDER); // a new provider numbers from 1 again
    Anonymizer a(s, p, finds({{"PERSON", "Luigi"}, {"PERSON", "Anna"}}));
    // The last Luigi is handled first. The provider proposes [PERSONA_1], which the session
    // already holds for Anna, so the session stores it with " (2)" added. Anna keeps her alias,
    // and the first Luigi finds the one just stored.
    EXPECT_EQ(a.anonymize("Luigi e Anna, poi Luigi"), "[PERSONA_1] (2) e [PERSONA_1], poi [PERSONA_1] (2)");
}

TEST(Anonymizer, RemoveStyleLeavesTheFirstValueMetEmptyAndNumbersTheOthers) {
    Session s;
    AliasProvider p(AliasStyle::REMOVE);
    Anonymizer a(s, p, finds({{"PERSON", "Mario"}, {"PERSON", "Anna"}, {"PERSON", "Ugo"}}));
    // The provider proposes an empty alias for each value. Ugo, met first from the end, gets it;
    // for Anna and then Mario it is taken, so they become " (2)" and " (3)". The blanks in the
    // expected text come partly from these suffixes.
    EXPECT_EQ(a.anonymize("Mario, Anna, Ugo."), " (3),  (2), .");
}

TEST(Anonymizer, ForcedWordsMatchAnyLetterCaseInsideWords) {
    Session s;
    AliasProvider p(AliasStyle::PLACEHOLDER);
    Anonymizer a(s, p, finds({}));
    // A forced word is found in any letter case, but the alias belongs to the spelling in the
    // text. From the end, the "Rossi" in "Rossini" gets number 1, "ROSSI" is a new value and gets
    // 2, and the first "Rossi" reuses 1.
    EXPECT_EQ(a.anonymize("Rossi e ROSSI e Rossini", {.forced_words = {"rossi"}}),
              "[FORCED_1] e [FORCED_2] e [FORCED_1]ni");
    EXPECT_EQ(s.iter_mappings(), (std::vector<MappingTriple>{{"FORCED", "Rossi", "[FORCED_1]"},
                                                             {"FORCED", "ROSSI", "[FORCED_2]"}}));
}

TEST(Anonymizer, ForcedFindingsWinOverLowerScores) {
    Session s;
    AliasProvider p(AliasStyle::PLACEHOLDER);
    Anonymizer a(s, p, finds({{"PERSON", "Mario Rossi", 0.85}}));
    // The finding "Mario Rossi" at 0.85 overlaps the forced "Rossi" and loses as a whole. It is
    // not cut down to the part that is free, so "Mario" stays readable in the result.
    EXPECT_EQ(a.anonymize("Caro Mario Rossi,", {.permanent_forced_words = {"Rossi"}}),
              "Caro Mario [FORCED_1],");
}

TEST(Anonymizer, LongerForcedWordWinsAtTheSameStart) {
    Session s;
    AliasProvider p(AliasStyle::PLACEHOLDER);
    Anonymizer a(s, p, finds({}));
    // Both words start at 0, so the length decides, no matter which of the two option sets a word
    // comes from.
    EXPECT_EQ(
        a.anonymize("Mario Rossi", {.forced_words = {"Mario"}, .permanent_forced_words = {"Mario Rossi"}}),
        "[FORCED_1]");
}

TEST(Anonymizer, ExclusionsApplyToForcedWordsAsWritten) {
    Session s;
    AliasProvider p(AliasStyle::PLACEHOLDER);
    Anonymizer a(s, p, finds({}));
    // 'Mario' is not searched at all; 'mario' is, and drops only the occurrences written 'Mario'.
    EXPECT_EQ(
        a.anonymize("Mario e MARIO", {.excluded_mappings = {"Mario"}, .forced_words = {"Mario", "mario"}}),
        "Mario e [FORCED_1]");
    // "MARIO" is found by the search for "mario" but dropped as written. "Mario" gets number 2
    // because the call above already used number 1 for "MARIO" in the same session.
    EXPECT_EQ(a.anonymize("Mario e MARIO", {.permanent_exclusions = {"MARIO"}, .forced_words = {"mario"}}),
              "[FORCED_2] e MARIO");
}

TEST(Anonymizer, PermanentWordsCompareWithoutTheirBlanksAsTheDeAnonymizerComparesThem) {
    // The preferences may keep a word with blanks around it, or a blank entry; the viewer shows a value as
    // excluded when it equals the word without them, and the anonymizer and the de-anonymizer agree.
    struct Case {
        QSet<QString> permanent_exclusions;
        QSet<QString> permanent_forced;
        QString anonymized;
        bool mario_kept_by_deanonymizer;
    };
    // Blanks around a stored word are dropped before the comparison, so " scrive " replaces only
    // the word and leaves the blanks beside it. In the last row Roma is both excluded and forced,
    // and the exclusion wins. The flag at the end says whether the way back must leave Mario's
    // alias in place.
    const Case cases[] = {
        {{}, {}, "[PERSONA_1] scrive a [LUOGO_1]", false},
        {{"Mario"}, {}, "Mario scrive a [LUOGO_1]", true},
        {{" Mario\t"}, {}, "Mario scrive a [LUOGO_1]", true},
        {{"mario"}, {}, "[PERSONA_1] scrive a [LUOGO_1]", false},     // letter case counts
        {{"  "}, {"", " "}, "[PERSONA_1] scrive a [LUOGO_1]", false}, // blank entries match nothing
        {{}, {" scrive "}, "[PERSONA_1] [FORCED_1] a [LUOGO_1]", false},
        {{"Roma "}, {" Roma"}, "[PERSONA_1] scrive a Roma", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.anonymized.toStdString());
        Session s;
        AliasProvider p(AliasStyle::PLACEHOLDER);
        Anonymizer a(s, p, finds({{"PERSON", "Mario"}, {"LOCATION", "Roma"}}));
        EXPECT_EQ(a.anonymize("Mario scrive a Roma", {.permanent_exclusions = c.permanent_exclusions,
                                                      .permanent_forced_words = c.permanent_forced}),
                  c.anonymized);
        // A separate session with just this mapping, so the way back is checked even in the rows
        // where the anonymizer left Mario alone and stored no alias.
        Session all;
        all.register_alias("PERSON", "Mario", "[PERSONA_1]");
        EXPECT_EQ(DeAnonymizer(all).deanonymize("[PERSONA_1]", {}, {}, c.permanent_exclusions),
                  c.mario_kept_by_deanonymizer ? "[PERSONA_1]" : "Mario");
    }
    EXPECT_EQ(permanent_word_forms({" Mario ", "", "\t", "Roma"}), (QSet<QString>{"Mario", "Roma"}));
    // The value is trimmed as well as the stored words, and an empty value matches nothing.
    EXPECT_TRUE(is_permanent_word({"Mario"}, " Mario\n"));
    EXPECT_FALSE(is_permanent_word({}, ""));
}

TEST(Anonymizer, TheFourFiltersInTheirOrder) {
    const auto run = [](const AnonymizeOptions& options) {
        Session s;
        AliasProvider p(AliasStyle::PLACEHOLDER);
        Anonymizer a(s, p, finds({{"PERSON", "Mario"}, {"LOCATION", "Roma"}, {"EMAIL_ADDRESS", "m@x.it"}}));
        // The options come in as a constant reference, so the forced word is added to a copy; each
        // row thus has one finding that does not come from the detector.
        AnonymizeOptions o = options;
        o.forced_words.insert("segreto");
        return a.anonymize("Mario a Roma, m@x.it, segreto", o);
    };
    struct Case {
        AnonymizeOptions options;
        QString expected;
    };
    // An unset list of enabled types lets all findings through, while an empty list stops each one
    // from the detector. Forced words ignore that list, but excluded categories and both kinds of
    // excluded values do apply to them. The numbers stay at 1 because aliases are counted per
    // type.
    const Case cases[] = {
        {{}, "[PERSONA_1] a [LUOGO_1], [EMAIL_1], [FORCED_1]"},
        {{.enabled_entity_types = QStringList{}}, "Mario a Roma, m@x.it, [FORCED_1]"},
        {{.enabled_entity_types = QStringList{"LOCATION"}}, "Mario a [LUOGO_1], m@x.it, [FORCED_1]"},
        {{.excluded_categories = {"PERSON", "FORCED"}}, "Mario a [LUOGO_1], [EMAIL_1], segreto"},
        {{.excluded_mappings = {"Roma", "segreto"}}, "[PERSONA_1] a Roma, [EMAIL_1], segreto"},
        {{.permanent_exclusions = {"m@x.it"}}, "[PERSONA_1] a [LUOGO_1], m@x.it, [FORCED_1]"},
        {{.excluded_mappings = {"roma"}},
         "[PERSONA_1] a [LUOGO_1], [EMAIL_1], [FORCED_1]"}, // exact comparison
    };
    for (const Case& c : cases)
        EXPECT_EQ(run(c.options), c.expected);
}

TEST(Anonymizer, OverlapsAreSettledByScoreThenStart) {
    const auto spans = [](const std::vector<DetectedEntity>& in) {
        std::vector<std::pair<qsizetype, qsizetype>> out;
        for (const DetectedEntity& e : Anonymizer::resolve_overlaps(in))
            out.emplace_back(e.start, e.end);
        return out;
    };
    using Spans = std::vector<std::pair<qsizetype, qsizetype>>;
    EXPECT_EQ(spans({{"A", 0, 5, "", 0.8}, {"B", 3, 9, "", 0.8}}), (Spans{{0, 5}}));
    EXPECT_EQ(spans({{"B", 3, 9, "", 0.8}, {"A", 0, 5, "", 0.8}}), (Spans{{0, 5}}));
    // Ends are exclusive, so spans that only touch at 5 do not overlap and both stay.
    EXPECT_EQ(spans({{"A", 0, 5, "", 0.8}, {"B", 5, 9, "", 0.8}}), (Spans{{0, 5}, {5, 9}}));
    EXPECT_EQ(spans({{"A", 0, 9, "", 0.6}, {"B", 2, 4, "", 0.9}}), (Spans{{2, 4}}));
    // B has the highest score and is taken first. A and C do not touch each other, but each
    // overlaps B, so both are dropped.
    EXPECT_EQ(spans({{"A", 0, 2, "", 0.5}, {"B", 1, 8, "", 0.7}, {"C", 7, 9, "", 0.6}}), (Spans{{1, 8}}));
    const auto kept =
        Anonymizer::resolve_overlaps({{"PERSON", 0, 5, "Mario", 1.0}, {"FORCED", 0, 5, "Mario", 1.0}});
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].entity_type, "PERSON"); // equal score and start: the detector's finding came first
}

// The greedy choice written out directly: every finding in score order compared with every kept one.
std::vector<DetectedEntity> resolve_by_the_rule(std::vector<DetectedEntity> in) {
    // The sort must be stable: findings equal in score and start keep their input order, and the
    // first of them wins.
    std::stable_sort(in.begin(), in.end(), [](const DetectedEntity& a, const DetectedEntity& b) {
        return a.score != b.score ? a.score > b.score : a.start < b.start;
    });
    std::vector<DetectedEntity> kept;
    for (const DetectedEntity& f : in) {
        const bool overlaps = std::any_of(kept.begin(), kept.end(), [&](const DetectedEntity& k) {
            // Both comparisons are strict, which also settles empty spans: 6 to 6 does not overlap
            // 6 to 11, since 6 > 6 fails, but it does overlap 5 to 11, because 5 < 6 and 11 > 6.
            return k.start < f.end && k.end > f.start;
        });
        if (!overlaps)
            kept.push_back(f);
    }
    return kept;
}

// Random findings on a short text: crowded, nested, touching, repeated and empty spans, few scores.
std::vector<DetectedEntity> random_findings(std::mt19937& rng, const QString& text, int count) {
    const auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
    std::vector<DetectedEntity> out;
    for (int i = 0; i < count; ++i) {
        const qsizetype start = pick(0, static_cast<int>(text.size()));
        // One span in four is empty; the others are 1 to 6 units long and are cut at the end of
        // the text. A start equal to the text's size gives an empty span there.
        const qsizetype end = std::min<qsizetype>(text.size(), start + (pick(0, 3) == 0 ? 0 : pick(1, 6)));
        const QString type = QStringList{"PERSON", "LOCATION", "EMAIL_ADDRESS"}[pick(0, 2)];
        out.push_back(DetectedEntity{type, start, end, text.mid(start, end - start), 0.5 + 0.1 * pick(0, 5)});
    }
    return out;
}

TEST(Anonymizer, ManyOverlappingFindingsAreSettledByTheRule) {
    // The fixed seed brings a failing round back on the next run.
    std::mt19937 rng(3);
    const QString text = "Mario Rossi abita a Milano in via Roma 12, scrive a mario@rossi.it";
    for (int round = 0; round < 2000; ++round) {
        const auto in = random_findings(rng, text, std::uniform_int_distribution<int>(0, 25)(rng));
        // Comparing the vectors whole also fixes the order of the result, which is by score and
        // not by position.
        EXPECT_EQ(Anonymizer::resolve_overlaps(in), resolve_by_the_rule(in)) << "round " << round;
    }
}

TEST(Anonymizer, ReplacementsAreThoseOfTheVisitFromTheEnd) {
    // The text that replacing the kept findings one by one from the end gives, with the aliases the session
    // now holds, must be the anonymizer's output; the session must have been filled from the end.
    std::mt19937 rng(4);
    // The character U+1F600 takes two UTF-16 units, so a random span may also begin or end between
    // its halves.
    const QString text = "Mario Rossi abita a Milano in via Roma 12, scrive a mario@rossi.it \U0001F600 fine";
    // Fixed cases first: an empty span sharing its start with a longer one, in both score orders.
    const std::vector<std::vector<DetectedEntity>> fixed = {
        {{"PERSON", 6, 6, "", 0.9}, {"PERSON", 6, 11, "Rossi", 0.5}},
        {{"PERSON", 6, 6, "", 0.5}, {"PERSON", 6, 11, "Rossi", 0.9}},
        {{"PERSON", 0, 5, "Mario", 0.9}, {"PERSON", 5, 5, "", 0.9}, {"LOCATION", 20, 26, "Milano", 0.7}},
    };
    for (int round = 0; round < 500 + static_cast<int>(fixed.size()); ++round) {
        const auto in = round < static_cast<int>(fixed.size())
                            ? fixed[static_cast<size_t>(round)]
                            : random_findings(rng, text, std::uniform_int_distribution<int>(0, 25)(rng));
        // The anonymizer gets its findings in the order finds() gives too: by start, then the
        // higher score first.
        std::vector<DetectedEntity> sorted = in;
        std::stable_sort(sorted.begin(), sorted.end(), [](const DetectedEntity& a, const DetectedEntity& b) {
            return a.start != b.start ? a.start < b.start : a.score > b.score;
        });
        Session session;
        AliasProvider provider(AliasStyle::PLACEHOLDER);
        Anonymizer a(session, provider, [&](const QString&, const QString&) { return sorted; });
        const QString got = a.anonymize(text);

        std::vector<DetectedEntity> kept = resolve_by_the_rule(sorted);
        // Going from the end keeps the offsets of earlier findings valid while lengths change. The
        // sort is stable so that findings with the same start, such as an empty span and a longer
        // one, stay in score order, on which both the numbers and the text depend.
        std::stable_sort(kept.begin(), kept.end(),
                         [](const DetectedEntity& x, const DetectedEntity& y) { return x.start > y.start; });
        Session again;
        AliasProvider fresh(AliasStyle::PLACEHOLDER);
        QString want = text;
        for (const DetectedEntity& f : kept) {
            if (!again.get_alias(f.entity_type, f.text))
                again.register_alias(f.entity_type, f.text, fresh.generate(f.entity_type, f.text));
            // The alias is read back from the session instead of using the generated text, because
            // the session may have stored a changed form to keep it unique.
            want.replace(f.start, f.end - f.start, *again.get_alias(f.entity_type, f.text));
        }
        EXPECT_EQ(got, want) << "round " << round;
        EXPECT_EQ(session.iter_mappings(), again.iter_mappings()) << "round " << round;
    }
}

TEST(Anonymizer, ManyFindingsInALongTextKeepTheTextBetweenThem) {
    // Twenty thousand names in one long line: every one is replaced and nothing between them changes.
    QString text;
    for (int i = 0; i < 20000; ++i)
        text += QStringLiteral("Mario %1; ").arg(i);
    Session session;
    AliasProvider provider(AliasStyle::PLACEHOLDER);
    Anonymizer a(session, provider, finds({{"PERSON", "Mario"}}));
    const QString got = a.anonymize(text);
    // One value has one alias, so the number stays 1 throughout. The running counter between the
    // names would show a gap that was lost, repeated or moved.
    QString want;
    for (int i = 0; i < 20000; ++i)
        want += QStringLiteral("[PERSONA_1] %1; ").arg(i);
    EXPECT_EQ(got, want);
}

TEST(Anonymizer, ALongTextIsWrittenAlikeOnOneWorkerAndOnMany) {
    // Spans of several sizes, aliases longer and shorter than their values, so that every run of spans the
    // workers copy apart lands at its own place; one worker and eight give the text that one pass gives.
    // Ten thousand spans, more than one task's run.
    QString text = QStringLiteral("inizio ");
    // Gives 7500 names and, for every third i, one "Xy", 2500 in all. The number is padded to four
    // digits, so each name is 9 units long, which the detector below relies on. The separators
    // differ in length, and some hold a character of two units.
    for (int i = 0; i < 7500; ++i) {
        const QString name = QStringLiteral("Nome%1X").arg(i, 4, 10, QChar(u'0'));
        text += name + (i % 7 == 0 ? QStringLiteral(", \U0001F600 ") : QStringLiteral(" e "));
        if (i % 3 == 0)
            text += QStringLiteral("Xy%1 ").arg(i); // a short value whose placeholder is longer
    }
    text += QStringLiteral("fine");
    const auto written = [&](const char* count) {
        // The worker count is taken from this variable, so its former value is kept and put back
        // after the run.
        const QByteArray before = qgetenv("VELARION_WORKERS");
        qputenv("VELARION_WORKERS", count);
        Session session;
        AliasProvider provider(AliasStyle::PLACEHOLDER);
        Anonymizer a(session, provider, [&](const QString& t, const QString&) {
            std::vector<DetectedEntity> found;
            // A capital N occurs in this text only at the start of a name, so finding the letter
            // is enough.
            for (qsizetype at = t.indexOf(u'N'); at >= 0; at = t.indexOf(u'N', at + 1))
                found.push_back(DetectedEntity{"PERSON", at, at + 9, t.mid(at, 9), 0.85});
            for (qsizetype at = t.indexOf(QStringLiteral("Xy")); at >= 0;
                 at = t.indexOf(QStringLiteral("Xy"), at + 1))
                found.push_back(DetectedEntity{"LOCATION", at, at + 2, QStringLiteral("Xy"), 0.85});
            // The names and the short values were collected in two passes and have to be merged by
            // position. No two starts are equal, so the sort need not be stable.
            std::sort(found.begin(), found.end(),
                      [](const DetectedEntity& x, const DetectedEntity& y) { return x.start < y.start; });
            return found;
        });
        const QString out = a.anonymize(text);
        qputenv("VELARION_WORKERS", before);
        return out;
    };
    QString want = text;
    // Each name is a value of its own and numbers run from the end: i = 7499 gets 1 and i = 0 gets
    // 7500.
    for (int i = 7499; i >= 0; --i)
        want.replace(QStringLiteral("Nome%1X").arg(i, 4, 10, QChar(u'0')),
                     QStringLiteral("[PERSONA_%1]").arg(7500 - i));
    want.replace(QStringLiteral("Xy"), QStringLiteral("[LUOGO_1]"));
    const QString one = written("1");
    EXPECT_EQ(one, want);
    EXPECT_EQ(written("8"), one);
}

TEST(Anonymizer, SpansAroundCharactersOutsideTheBmpStayExact) {
    Session s;
    AliasProvider p(AliasStyle::PLACEHOLDER);
    Anonymizer a(s, p, finds({{"PERSON", "Mario"}}));
    // Offsets count UTF-16 units: the two leading characters take two each and the blank one, so
    // Mario spans 5 to 10. Counting whole characters would give 3 and cut the text wrongly.
    EXPECT_EQ(a.anonymize("\U0001F600\U0001F44D Mario \U0001F600"),
              "\U0001F600\U0001F44D [PERSONA_1] \U0001F600");
}

TEST(Anonymizer, SessionAliasesFromEarlierDocumentsAreKept) {
    Session s;
    s.register_alias("PERSON", "Mario Rossi", "Luca Bianchi");
    AliasProvider p(AliasStyle::PLAUSIBLE, 3);
    Anonymizer a(s, p, finds({{"PERSON", "Mario Rossi"}, {"LOCATION", "Milano"}}));
    const QString out = a.anonymize("Mario Rossi abita a Milano. Mario Rossi.");
    // Milano's alias depends on the provider's draw, so the expected text below asks the session
    // for it instead of naming it. The count of 2 shows that Mario Rossi was not registered again.
    EXPECT_EQ(s.mapping_count(), 2);
    EXPECT_EQ(out, "Luca Bianchi abita a " + *s.get_alias("LOCATION", "Milano") + ". Luca Bianchi.");
}

struct RoundTrip {
    AliasStyle style;
    const char* language;
    QString text;
    std::vector<Spot> spots;
};

TEST(Anonymizer, AnonymizedTextsComeBackWholeInEveryStyleThatKeepsTheValues) {
    const QString italian = "Gentile Mario Rossi,\nle confermo l'appuntamento del 05/03/2021 presso la sede "
                            "di Milano, Via Garibaldi 12.\n"
                            "Per informazioni scriva a mario.rossi@example.it o chiami il 333 1234567.\n"
                            "IBAN: IT60X0542811101000000123456, codice fiscale RSSMRA85T10A562S.\nCordiali "
                            "saluti, Anna Verdi (Rossi S.r.l.)";
    const std::vector<Spot> italian_spots{{"PERSON", "Mario Rossi"},
                                          {"PERSON", "Anna Verdi"},
                                          {"DATE_TIME", "05/03/2021"},
                                          {"LOCATION", "Milano"},
                                          {"IT_ADDRESS", "Via Garibaldi 12"},
                                          {"EMAIL_ADDRESS", "mario.rossi@example.it"},
                                          {"IT_PHONE", "333 1234567"},
                                          {"IT_IBAN", "IT60X0542811101000000123456"},
                                          {"IT_CODICE_FISCALE", "RSSMRA85T10A562S"},
                                          {"ORGANIZATION", "Rossi S.r.l."}};
    const QString english =
        "Dear John Smith, your card 4111111111111111 was charged on March 5, 2021 in Boston. "
        "Visit https://example.com or write to john@example.com. John Smith, again.";
    const std::vector<Spot> english_spots{
        {"PERSON", "John Smith"}, {"CREDIT_CARD", "4111111111111111"}, {"DATE_TIME", "March 5, 2021"},
        {"LOCATION", "Boston"},   {"URL", "https://example.com"},      {"EMAIL_ADDRESS", "john@example.com"}};
    const RoundTrip cases[] = {
        {AliasStyle::PLAUSIBLE, "it", italian, italian_spots},
        {AliasStyle::PLACEHOLDER, "it", italian, italian_spots},
        {AliasStyle::CHAR_SCRAMBLER, "it", italian, italian_spots},
        {AliasStyle::PLAUSIBLE, "en", english, english_spots},
        {AliasStyle::PLACEHOLDER, "en", english, english_spots},
        {AliasStyle::CHAR_SCRAMBLER, "en", english, english_spots},
    };
    for (const RoundTrip& c : cases) {
        Session s;
        // The fixed seed makes the drawn and scrambled aliases the same on each run.
        AliasProvider p(c.style, 2024);
        Anonymizer a(s, p, finds(c.spots));
        const QString anonymized = a.anonymize(c.text, {.language = c.language});
        SCOPED_TRACE(anonymized.toStdString());
        // Looking for each original in the finished text catches a value that was left in place
        // and also an alias that happens to contain another value.
        for (const Spot& spot : c.spots)
            EXPECT_FALSE(anonymized.contains(spot.text)) << spot.text.toStdString();
        EXPECT_EQ(DeAnonymizer(s).deanonymize(anonymized), c.text);
    }
}

TEST(Anonymizer, RemoveStyleCannotGiveBackTheValueWhoseAliasIsEmpty) {
    Session s;
    AliasProvider p(AliasStyle::REMOVE);
    Anonymizer a(s, p, finds({{"PERSON", "Mario"}, {"PERSON", "Anna"}}));
    const QString anonymized = a.anonymize("Mario e Anna");
    EXPECT_EQ(anonymized, " (2) e ");
    // " (2)" leads back to Mario, but Anna's empty alias leaves no trace in the text, so there is
    // nothing to replace.
    EXPECT_EQ(DeAnonymizer(s).deanonymize(anonymized), "Mario e ");
}

// A made alias is never one of the values being hidden: not a value found in the same text, not an original
// the session already holds. The provider seeded alike makes "first" for Ugo Neri on its first draw.
TEST(Anonymizer, AMadeAliasIsNeverAnOriginalOfTheTextOrOfTheSession) {
    const QString first = [] {
        AliasProvider p(AliasStyle::PLAUSIBLE, 7);
        return p.generate(QStringLiteral("PERSON"), QStringLiteral("Ugo Neri"));
    }();
    ASSERT_FALSE(first.isEmpty());
    ASSERT_NE(first, QStringLiteral("Ugo Neri"));
    for (const bool held_by_session : {false, true}) {
        SCOPED_TRACE(held_by_session ? "an original of the session" : "a value of the same text");
        Session s;
        // In this round the text does not contain the first draw, so only the session's record of
        // it as an original can rule it out. In the other round the session is empty and the text
        // itself has to do so.
        if (held_by_session)
            s.register_alias(QStringLiteral("PERSON"), first, QStringLiteral("[PERSONA_9]"));
        AliasProvider p(AliasStyle::PLAUSIBLE, 7);
        // Aliases are made from the end of the text: Ugo Neri's comes first.
        const QString text = held_by_session ? QStringLiteral("Scrive Ugo Neri")
                                             : first + QStringLiteral(" scrive a Ugo Neri");
        Anonymizer a(s, p, finds({{"PERSON", first}, {"PERSON", "Ugo Neri"}}));
        const QString out = a.anonymize(text);
        const std::optional<QString> alias =
            s.get_alias(QStringLiteral("PERSON"), QStringLiteral("Ugo Neri"));
        ASSERT_TRUE(alias.has_value());
        // The provider has the seed that produced the first draw, so without the check the same
        // name would come up again here.
        EXPECT_NE(*alias, first);
        EXPECT_FALSE(out.contains(first)) << out.toStdString();
        EXPECT_FALSE(out.contains(QStringLiteral("Ugo Neri"))) << out.toStdString();
    }
}

} // namespace
} // namespace velarion
