/*
 * Drives the detector from its single filters up to whole runs on fixture models. Free functions
 * come first: the filters that drop findings and the default type lists. The fixture tests then
 * lay a model out in the user folder, call reload to build the shared detector from folder and
 * settings, and take a copy through instance; without the reload an earlier detector would answer.
 * They check offsets into the original text, language choice, odd and huge input, loading failures
 * and use from several threads. The last group compares what the analyzer reads of a document with
 * the document itself.
 */
#include "analysis/nlp_artifacts.h"
#include "core/detectors/presidio_detector.h"
#include "core/models_manager.h"
#include "core/utils/logging.h"
#include "nlp/pipeline.h"
#include "test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <algorithm>

using namespace velarion;

namespace {

using velarion::testing::fixture_pipeline;

// Puts the fixture where a downloaded package would lie: a folder with the package name and in it
// one with name and version. The fixture's own name disappears, so a small model can play the part
// of, say, it_core_news_lg.
void install(const QString& fixture, const QString& package) {
    velarion::testing::copy_tree(fixture_pipeline(fixture),
                                 QDir(user_models_dir()).filePath(package + "/" + package + "-3.7.0"));
}

void uninstall_all() {
    QDir(user_models_dir()).removeRecursively();
}

struct LogCapture {
    QStringList lines;
    int id;
    LogCapture() {
        id = logging::add_root_handler(
            [this](const logging::Record& r) { lines << logging::format_record(r); });
    }
    ~LogCapture() { logging::remove_root_handler(id); }
};

class Detector : public ::testing::Test {
protected:
    void SetUp() override {
        uninstall_all();
        QSettings().setValue("languages/working", QStringList{"it", "en"});
    }
    void TearDown() override {
        uninstall_all();
        QSettings().remove("languages/working");
    }
};

} // namespace

TEST(DetectedEntityRecord, EqualAndHashedByAllFields) {
    const DetectedEntity a{"PERSON", 0, 5, "Mario", 0.85};
    DetectedEntity b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(qHash(a), qHash(b));
    b.score = 0.9;
    EXPECT_NE(a, b);
    QSet<DetectedEntity> set{a, a, b};
    EXPECT_EQ(set.size(), 2);
}

TEST(Filters, MinLengthMultilineAndPartialWords) {
    // The length is taken after trimming: " Al " spans four characters but holds two, and goes
    // like "Al". Three are enough, as "Ada" shows, and an e-mail address of two characters stays
    // because the rule does not apply to its type.
    const std::vector<DetectedEntity> in = {
        {"PERSON", 0, 2, "Al", 0.85},       {"PERSON", 0, 4, " Al ", 0.85}, {"PERSON", 0, 3, "Ada", 0.85},
        {"EMAIL_ADDRESS", 0, 2, "ab", 1.0}, {"NRP", 0, 2, "it", 0.85},
    };
    const auto kept = _filter_min_length(in);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_EQ(kept[0].text, "Ada");
    EXPECT_EQ(kept[1].entity_type, "EMAIL_ADDRESS");

    // Without the second argument a line feed removes a finding while a lone carriage return does
    // not.
    EXPECT_EQ(_filter_multiline({{"PERSON", 0, 3, "a\nb", 0.8}, {"PERSON", 0, 3, "a\rb", 0.8}}).size(), 1u);

    const QString text = "xRoma, Roma Romax 1Roma2 Torino";
    // Only letters outside the span count against it: digits on both sides leave 19 to 23 in
    // place, and "Torino" ends at 31, the end of the text, where there is no next character to
    // test.
    const std::vector<DetectedEntity> spans = {
        {"LOCATION", 1, 5, "Roma", 0.85},   // letter before
        {"LOCATION", 7, 11, "Roma", 0.85},  // blank and comma around
        {"LOCATION", 12, 16, "Roma", 0.85}, // letter after
        {"LOCATION", 19, 23, "Roma", 0.85}, // digits around
        {"LOCATION", 25, 31, "Torino", 0.85},
        {"LOCATION", 0, 1, "x", 0.85}, // offset 0 skips the first test, a letter follows
    };
    const auto whole = _filter_partial_words(spans, text);
    ASSERT_EQ(whole.size(), 3u);
    EXPECT_EQ(whole[0].start, 7);
    EXPECT_EQ(whole[1].start, 19);
    EXPECT_EQ(whole[2].start, 25);
}

// A value wrapped over a line (a hard-wrapped text, a line of a PDF) is kept whole when asked; a finding
// that runs over an empty line, or whose line ends with punctuation or at one of its ends, is not.
TEST(Filters, WrappedFindingsAreKeptWhenAsked) {
    // The spans are 0 to 0 because this filter goes by the text alone. A break may be a CR LF pair
    // with blanks around it, but a line of nothing but blanks counts as empty, so the fifth entry
    // goes.
    const std::vector<DetectedEntity> in = {
        {"PERSON", 0, 0, "Mario\nRossi", 0.85},     {"IT_PHONE", 0, 0, "+39 333\n1234567", 0.85},
        {"PERSON", 0, 0, "Mario \r\n Rossi", 0.85}, {"PERSON", 0, 0, "Mario\n\nRossi", 0.85},
        {"PERSON", 0, 0, "Mario\n \nRossi", 0.85},  {"PERSON", 0, 0, "saluti,\nGiulia", 0.85},
        {"PERSON", 0, 0, "Nicola\n", 0.85},         {"PERSON", 0, 0, "\nNicola", 0.85},
        {"PERSON", 0, 0, "Mario Rossi", 0.85},
    };
    QStringList kept;
    for (const DetectedEntity& e : _filter_multiline(in, WrappedFindings::Kept))
        kept << e.text;
    EXPECT_EQ(kept, (QStringList{"Mario\nRossi", "+39 333\n1234567", "Mario \r\n Rossi", "Mario Rossi"}));
    ASSERT_EQ(_filter_multiline(in).size(), 1u);
    EXPECT_EQ(_filter_multiline(in)[0].text, "Mario Rossi");
}

// Only a letter against a letter of the finding makes it a piece of a word; a finding that lies within
// another one (reported, or below the threshold) is left for the choice among overlapping findings.
TEST(Filters, PartialWordsAreLettersAgainstLettersOutsideOtherValues) {
    const QString text = "tel+39 333 1234567; IT60X0542811101000000123456EUR; xRoma; www.mariorossi.it";
    // Takes the first occurrence, so a slice must be in the text; "rossi" in lower case occurs
    // once, inside the web address.
    const auto at = [&](const char* type, const QString& slice, double score = 0.85) {
        const qsizetype start = text.indexOf(slice);
        return DetectedEntity{type, start, start + slice.size(), slice, score};
    };
    const DetectedEntity phone = at("IT_PHONE", "+39 333 1234567");
    const DetectedEntity iban = at("IBAN_CODE", "IT60X0542811101000000123456", 1.0);
    const DetectedEntity roma = at("LOCATION", "Roma");
    const DetectedEntity url = at("URL", "www.mariorossi.it", 0.5);
    const DetectedEntity rossi = at("PERSON", "rossi");
    const auto texts = [](const std::vector<DetectedEntity>& list) {
        QStringList out;
        for (const DetectedEntity& e : list)
            out << e.text;
        return out;
    };
    // The plus sign and the closing digit of the IBAN are no letters, so "tel" before and "EUR"
    // after do no harm. "Roma" has an x before it and "rossi" an o, and no other finding in this
    // list contains them.
    EXPECT_EQ(texts(_filter_partial_words({phone, iban, roma, rossi}, text)),
              (QStringList{"+39 333 1234567", "IT60X0542811101000000123456"}));
    // The address spans "rossi", which is therefore kept for the later choice; "Roma" lies outside
    // it and still goes.
    EXPECT_EQ(texts(_filter_partial_words({url, rossi, roma}, text)),
              (QStringList{"www.mariorossi.it", "rossi"}));
    // Findings in the third argument serve as containers but are not returned.
    EXPECT_EQ(texts(_filter_partial_words({rossi}, text, {url})), (QStringList{"rossi"}));
    // The same span is no container of itself.
    EXPECT_TRUE(_filter_partial_words({rossi, rossi}, text).empty());
}

TEST(DefaultEntities, BaseThenLanguageTypes) {
    const QStringList it = _default_entities_for_language("it");
    // 13 base types plus 9 Italian ones, which start at index 13; a language without types of its
    // own gets the base list.
    EXPECT_EQ(it.size(), 22);
    EXPECT_EQ(it.at(13), "IT_CODICE_FISCALE");
    EXPECT_EQ(_default_entities_for_language("pt").size(), 13);
}

TEST_F(Detector, NoModelGivesTheMissingModelsError) {
    try {
        // The detector is built on the first request and then kept, even when its models are
        // deleted. This test therefore needs a process in which none has been built yet.
        PresidioDetector::instance();
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(),
                     "Modelli linguistici non trovati. Installali con la configurazione guidata (menu "
                     "Strumenti → Avvia configurazione guidata…) o da Preferenze → Modelli di "
                     "riconoscimento, oppure reinstalla l'app.");
    }
}

TEST_F(Detector, EndToEndWithTheFixturePipeline) {
    VELARION_REQUIRE_FIXTURES();
    install("it_test_ner_lg", "it_core_news_lg");
    logging::configure_root(logging::Level::Info);
    LogCapture log;
    PresidioDetector::reload();
    // A copy, yet tied to the shared detector: the address comparison below shows both reading the
    // same list of languages.
    PresidioDetector d = PresidioDetector::instance();
    EXPECT_EQ(d.supported_languages(), QStringList{"it"});
    EXPECT_TRUE(
        log.lines.contains("INFO  core.detectors.presidio_detector  Lingua 'it': spaCy=it_core_news_lg, "
                           "variante=lg"))
        << log.lines.join("\n").toStdString();
    // The same detector until reload.
    EXPECT_EQ(&PresidioDetector::instance().supported_languages(), &d.supported_languages());

    const QString text = "Il signor Mario Rossi abita a Milano da molti anni.";
    const auto found = d.detect(text, "it");
    bool person = false, place = false;
    for (const auto& e : found) {
        // The rule for each finding: its text is exactly the slice of the caller's string between
        // start and end.
        EXPECT_EQ(e.text, text.mid(e.start, e.end - e.start));
        person |= e.entity_type == "PERSON" && e.text == "Mario Rossi";
        place |= e.entity_type == "LOCATION" && e.text == "Milano";
    }
    EXPECT_TRUE(person);
    EXPECT_TRUE(place);
    // Findings come ordered by start and, on the same start, by falling score.
    for (size_t i = 1; i < found.size(); ++i) {
        EXPECT_LE(found[i - 1].start, found[i].start);
        if (found[i - 1].start == found[i].start) {
            EXPECT_GE(found[i - 1].score, found[i].score);
        }
    }
    // An empty list of types asks for the defaults, not for nothing.
    EXPECT_EQ(d.detect(text, "it", QStringList{}), found);

    // Invisible characters, no-break spaces and emoji map back onto the original text.
    // (A no-break space joins its neighbours into one word, so it stands where that changes nothing.)
    const QString odd = QString::fromUtf8("😀 Scrivi") + QChar(0xA0) + " a mario.ros" + QChar(0xAD) +
                        "si@example.it oppure IBAN IT60X0542811101000000123456 😀";
    bool mail = false, iban = false;
    for (const auto& e : d.detect(odd, "it")) {
        EXPECT_EQ(e.text, odd.mid(e.start, e.end - e.start));
        // The soft hyphen is ignored while searching but is part of the original span, so the
        // reported text still holds it.
        mail |= e.entity_type == "EMAIL_ADDRESS" &&
                e.text == QString("mario.ros") + QChar(0xAD) + "si@example.it";
        iban |= e.entity_type == "IBAN_CODE" && e.text == "IT60X0542811101000000123456";
    }
    EXPECT_TRUE(mail);
    EXPECT_TRUE(iban);

    try {
        d.detect(text, "en");
        FAIL() << "expected an error";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "Lingua 'en' non disponibile: scarica il modello corrispondente. Lingue NER "
                               "disponibili: it.");
    }
    // Bad input never crashes.
    EXPECT_TRUE(d.detect("", "it").empty());
    // 7919 and 65535 have no common factor, so the 200000 units run through each value from 1 to
    // 65535 at least three times, surrogates without a partner included; 0 never occurs. The
    // largest product, about 1.58 thousand million, still fits a 32-bit int.
    QString noise;
    for (int i = 0; i < 200000; ++i)
        noise += QChar(static_cast<char16_t>((i * 7919) % 0xFFFF + 1));
    for (const auto& e : d.detect(noise, "it"))
        EXPECT_EQ(e.text, noise.mid(e.start, e.end - e.start));
}

TEST_F(Detector, LanguageGuessAndOverride) {
    VELARION_REQUIRE_FIXTURES();
    install("it_test_ner_lg", "it_core_news_lg");
    PresidioDetector::reload();
    PresidioDetector d = PresidioDetector::instance();
    EXPECT_EQ(d.get_detected_language(), "it");
    // The second argument is the answer for a text that settles nothing, and it is remembered like
    // a real guess.
    EXPECT_EQ(d.detect_language("", "fr"), "fr");
    EXPECT_EQ(d.get_detected_language(), "fr");
    EXPECT_EQ(d.detect_language("xxxx", "de"), "de");
    EXPECT_EQ(d.detect_language("Il signor Mario Rossi abita a Milano da molti anni.", "de"), "it");
    // Italian words that begin only after 600 other characters do not settle the guess, so the
    // given "es" comes back.
    EXPECT_EQ(d.detect_language(QString(600, u'x') + " Mario Rossi abita a Milano", "es"), "es");

    EXPECT_EQ(d.get_override_language(), std::nullopt);
    try {
        d.set_override_language(QString("fr"));
        FAIL() << "expected an error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Language 'fr' not supported. Available: it");
    }
    d.set_override_language(QString("it"));
    EXPECT_EQ(d.get_override_language(), QString("it"));
    d.set_override_language(std::nullopt);
    EXPECT_EQ(d.get_override_language(), std::nullopt);
    d.set_override_language(QString("it"));
    d.clear_override_language();
    EXPECT_EQ(d.get_override_language(), std::nullopt);
}

TEST_F(Detector, EmptyHugeAndOddInputsAndUnknownLanguagesNeverCrash) {
    VELARION_REQUIRE_FIXTURES();
    install("it_test_ner_lg", "it_core_news_lg");
    PresidioDetector::reload();
    PresidioDetector d = PresidioDetector::instance();
    EXPECT_TRUE(d.detect("", "it").empty());
    EXPECT_TRUE(d.detect(" \n\t ", "it").empty());
    // A lone surrogate (a damaged document) hides nothing else in the text.
    const QString damaged = "IBAN IT60X0542811101000000123456 " + QString(QChar(0xDC00)) + " mario@rossi.it";
    QStringList types;
    for (const auto& e : d.detect(damaged, "it"))
        types << e.entity_type;
    EXPECT_TRUE(types.contains("IBAN_CODE")) << types.join(",").toStdString();
    EXPECT_TRUE(types.contains("EMAIL_ADDRESS")) << types.join(",").toStdString();

    // Codes are compared as they stand: upper case, a region or a path does not lead to "it", and
    // the message repeats the code unchanged, even one of 1000 letters.
    for (const QString& lang : {QString(), QStringLiteral("xx"), QStringLiteral("IT"),
                                QStringLiteral("it-IT"), QStringLiteral("../it"), QString(1000, u'a')}) {
        try {
            d.detect("Mario Rossi abita a Milano.", lang);
            FAIL() << "expected an error for '" << lang.toStdString() << "'";
        } catch (const std::runtime_error& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Lingua '" + lang + "' non disponibile"))
                << e.what();
        }
        EXPECT_THROW(d.set_override_language(lang), std::invalid_argument);
        // The fallback is returned unchecked, so an unknown code that detect and the override
        // refuse passes here.
        EXPECT_EQ(d.detect_language("", lang), lang);
    }

    // Ten million characters: long runs without blanks (letters with digits, a lone surrogate, emoji)
    // between an e-mail address at the start and an IBAN at the end.
    const QString head = "Scrivere a mario.rossi@example.it oggi. ";
    const QString tail = " IBAN IT60X0542811101000000123456 fine.";
    // 99999 units per round: 99990 letters, 5 of mixed letters and digits, a lone high surrogate,
    // 2 for the emoji and one letter. The emoji starts with another high surrogate, so the lone
    // one finds no partner.
    QString unit = QString(99990, u'a') + "7b7c7" + QChar(0xD800) + QString::fromUtf8("😀x");
    QString text = head;
    text.reserve(10'000'000 + unit.size());
    // Stops once head, units and tail reach the length; the last unit overshoots by less than its
    // own size, which reserve allows for, and truncate cuts it so that the total is exact.
    while (text.size() + tail.size() < 10'000'000)
        text += unit;
    text.truncate(10'000'000 - tail.size());
    text += tail;
    ASSERT_EQ(text.size(), 10'000'000);
    bool mail = false, iban = false;
    for (const auto& e : d.detect(text, "it")) {
        ASSERT_TRUE(e.start >= 0 && e.start < e.end && e.end <= text.size());
        EXPECT_EQ(e.text, text.mid(e.start, e.end - e.start));
        mail |= e.entity_type == "EMAIL_ADDRESS" && e.text == "mario.rossi@example.it";
        iban |= e.entity_type == "IBAN_CODE" && e.text == "IT60X0542811101000000123456";
    }
    EXPECT_TRUE(mail);
    EXPECT_TRUE(iban);
}

TEST_F(Detector, ReloadFailureKeepsThePreviousDetector) {
    VELARION_REQUIRE_FIXTURES();
    install("it_test_ner_lg", "it_core_news_lg");
    PresidioDetector::reload();
    // Remembered as an address: a new detector would have a list of its own, so the same address
    // afterwards means the old detector is still in place.
    const QStringList* before = &PresidioDetector::instance().supported_languages();
    uninstall_all();
    EXPECT_THROW(PresidioDetector::reload(), std::runtime_error);
    EXPECT_EQ(&PresidioDetector::instance().supported_languages(), before);
}

TEST_F(Detector, BrokenModelLogsWarningAndFallsBackToItalian) {
    VELARION_REQUIRE_FIXTURES();
    // Italian is not among the chosen languages, so finding it supported later can only come from
    // the fallback.
    QSettings().setValue("languages/working", QStringList{"en"});
    const QString broken = QDir(user_models_dir()).filePath("en_core_web_lg/en_core_web_lg-3.7.0");
    QDir().mkpath(broken);
    // The folder and config.cfg exist, so the package is tried and fails while loading, which is
    // what leads to the warning.
    QFile f(broken + "/config.cfg");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("not a config");
    f.close();
    install("it_test_ner_sm", "it_core_news_lg");
    LogCapture log;
    PresidioDetector::reload();
    EXPECT_EQ(PresidioDetector::instance().supported_languages(), QStringList{"it"});
    int warnings = 0;
    for (const QString& l : log.lines)
        warnings +=
            l.startsWith("WARNING  core.detectors.presidio_detector  Modello 'en_core_web_lg' non caricabile "
                         "per lingua 'en': ");
    EXPECT_EQ(warnings, 1) << log.lines.join("\n").toStdString();
}

TEST_F(Detector, TransformerVariantLogsErrorAndWorks) {
    VELARION_REQUIRE_FIXTURES();
    QSettings().setValue("languages/working", QStringList{"it"});
    QSettings().setValue("models/it/variant", "trf");
    install("it_test_ner_lg", "it_core_news_lg");
    LogCapture log;
    PresidioDetector::reload();
    // The variant is read during reload. The fixture's TearDown does not clear this key, so it is
    // removed here, ahead of the checks.
    QSettings().remove("models/it/variant");
    EXPECT_EQ(PresidioDetector::instance().supported_languages(), QStringList{"it"});
    bool error = false;
    for (const QString& l : log.lines)
        error |= l.startsWith("ERROR  core.detectors.presidio_detector  Impossibile inizializzare "
                              "HuggingFaceRecognizer per 'it': ");
    EXPECT_TRUE(error);
}

// Detection runs on worker threads while the GUI thread may rebuild the detector after the preferences and
// change the language choice; every detect must still see one whole detector.
TEST_F(Detector, DetectsFromSeveralThreadsWhileReloaded) {
    VELARION_REQUIRE_FIXTURES();
    install("it_test_ner_sm", "it_core_news_lg");
    PresidioDetector::reload();
    const QString text = "Il signor Mario Rossi abita a Milano, scrive a mario.rossi@example.com "
                         "e paga con IT60X0542811101000000123456.";
    // Taken before any worker runs; the reloads build from the same files, so each later run has
    // to give the same findings.
    const auto expected = PresidioDetector::instance().detect(text, "it");
    ASSERT_FALSE(expected.empty());

    std::atomic<bool> stop{false};
    std::atomic<int> mismatches{0};
    std::atomic<int> runs{0};
    std::vector<std::thread> workers;
    for (int i = 0; i < 4; ++i)
        workers.emplace_back([&] {
            while (!stop.load()) {
                // A fresh copy each round: a reload may replace the shared detector in the middle
                // of it, and this copy has to stay usable until the round ends.
                PresidioDetector d = PresidioDetector::instance();
                if (d.detect(text, "it") != expected)
                    ++mismatches;
                // These calls are here to run at the same time as those of other threads; their
                // results are not compared, since the language choice may be changing meanwhile.
                d.set_override_language(QStringLiteral("it"));
                d.detect_language(text);
                (void)d.get_detected_language();
                (void)d.get_override_language();
                d.clear_override_language();
                ++runs;
            }
        });
    for (int i = 0; i < 3; ++i)
        PresidioDetector::reload();
    // Three reloads may be over before the workers got far: eight finished rounds ensure that
    // detection has run at all.
    while (runs.load() < 8)
        std::this_thread::yield();
    // The workers refer to locals of this function, so they are stopped and joined before the
    // mismatches are read.
    stop = true;
    for (auto& w : workers)
        w.join();
    EXPECT_EQ(mismatches.load(), 0);
    EXPECT_EQ(PresidioDetector::instance().detect(text, "it"), expected);
}

TEST_F(Detector, AnAddressFollowedByManyCharactersOutsideTheBasicPlaneIsFound) {
    VELARION_REQUIRE_FIXTURES();
    install("it_test_ner_lg", "it_core_news_lg");
    PresidioDetector::reload();
    PresidioDetector d = PresidioDetector::instance();
    // Each of these characters takes two UTF-16 units, so 200 of them are 400 units; the second
    // kind is a letter, not a symbol.
    const QString emoji = QString::fromUtf8("😀");
    const QString hwair = QString::fromUcs4(U"\U00010348");
    // Domains of both parities: the address recognizer looks at the text after the "@" in a window.
    for (const QString& address : {QString("mario.rossi@example.it"), QString("mario.rossi@example.com")}) {
        // The domains have 10 and 11 units, which puts a cut at a fixed distance after the "@"
        // once between two characters and once inside a pair. One tail follows the address without
        // a blank.
        for (const QString& tail : {" " + emoji.repeated(100), " " + emoji.repeated(200), emoji.repeated(200),
                                    " " + emoji.repeated(201), " " + hwair.repeated(200)}) {
            const QString text = "Scrivere a " + address + tail;
            bool mail = false;
            for (const auto& e : d.detect(text, "it"))
                mail |= e.entity_type == "EMAIL_ADDRESS" && e.start == 11 && e.text == address;
            EXPECT_TRUE(mail) << address.toStdString() << " + " << tail.size() << " units";
        }
    }
}

TEST_F(Detector, ContextWordsAreMatchedAgainstThePipelinesLemmas) {
    VELARION_REQUIRE_FIXTURES();
    // A landline number scores below the threshold on its own. In these texts no word contains one of the
    // phone recognizers' context words ("recapito", "chiamare"), but the full pipeline's lemmatizer turns
    // "recapiti" into "recapito" and "chiamato" into "chiamare": only those lemmas lift the findings over
    // the threshold.
    const QString number = "02 1234567";
    const QStringList texts = {"Ha controllato i recapiti 02 1234567.",
                               "Mario Rossi ha chiamato lo 02 1234567."};
    // The number of texts in which the number is found as a phone number.
    auto phones_found = [&](const PresidioDetector& d) {
        int found = 0;
        for (const QString& text : texts) {
            const auto results = d.detect(text, "it");
            found += std::any_of(results.begin(), results.end(), [&](const DetectedEntity& e) {
                return e.text == number && e.entity_type.contains("PHONE");
            });
        }
        return found;
    };

    install("it_test_full", "it_core_news_lg");
    PresidioDetector::reload();
    EXPECT_EQ(phones_found(PresidioDetector::instance()), 2);

    // The same texts through a pipeline without a lemmatizer (lemma = lower-case text) miss them.
    uninstall_all();
    // Goes into the same package folder, which is why the full model had to be removed first:
    // copied over it, the files of both could mix.
    install("it_test_ner_lg", "it_core_news_lg");
    PresidioDetector::reload();
    EXPECT_EQ(phones_found(PresidioDetector::instance()), 0);
}

namespace {

// What the analyzer must read of each token and entity: the document's own values.
void expect_artifacts_of(const nlp::Doc& doc) {
    const analysis::NlpArtifacts a = _nlp_artifacts(doc);
    ASSERT_EQ(a.tokens.size(), doc.tokens.size());
    for (std::size_t i = 0; i < doc.tokens.size(); ++i) {
        const nlp::Token& t = doc.tokens[i];
        const analysis::ArtifactToken got = a.tokens[i];
        EXPECT_EQ(got.start, t.idx) << "token " << i;
        EXPECT_EQ(got.end, t.end()) << "token " << i;
        EXPECT_EQ(got.lemma, t.lemma()) << "token " << i;
        EXPECT_EQ(got.is_stop, t.is_stop) << "token " << i;
        EXPECT_EQ(got.is_punct, t.is_punct) << "token " << i;
    }
    ASSERT_EQ(a.entities.size(), doc.ents.size());
    for (std::size_t i = 0; i < doc.ents.size(); ++i) {
        EXPECT_EQ(a.entities[i].label, doc.ents[i].label) << "entity " << i;
        EXPECT_EQ(a.entities[i].start, doc.ents[i].start) << "entity " << i;
        EXPECT_EQ(a.entities[i].end, doc.ents[i].end) << "entity " << i;
    }
}

} // namespace

TEST(NlpArtifacts, EveryTokenKindIsReadAsTheDocumentHasIt) {
    // A document made by hand: words, a run of blanks, punctuation, a number, a stop word, lemmas that
    // differ from the text and one lemma shared by two tokens.
    struct Spec {
        const char* text;
        const char* lemma;
        bool stop, punct, space;
    } specs[] = {
        {"Il", "il", true, false, false},
        {"signor", "signore", false, false, false},
        {"Mario", "Mario", false, false, false},
        {"Rossi", "Rossi", false, false, false},
        {"  ", "  ", false, false, true},
        {"pagò", "pagare", false, false, false},
        {"347,00", "347,00", false, false, false},
        {"€", "€", false, true, false},
        {",", ",", false, true, false},
        {"pagava", "pagare", false, false, false},
        {".", ".", false, true, false},
    };
    nlp::Doc doc;
    // One table serves the whole document, so the two tokens with the lemma "pagare" refer to one
    // string in it.
    auto strings = std::make_shared<nlp::TokenStrings>();
    qsizetype at = 0;
    for (const Spec& s : specs) {
        nlp::Token t(strings);
        // Set before the text grows: at is the length so far, and each token is followed by one
        // blank, so "Mario", the third, starts at 3 + 7 = 10.
        t.idx = static_cast<std::int32_t>(at);
        t.set_text(QString::fromUtf8(s.text));
        t.set_lemma(QString::fromUtf8(s.lemma));
        t.is_stop = s.stop;
        t.is_punct = s.punct;
        t.is_space = s.space;
        doc.text += t.text() + " ";
        at = doc.text.size();
        doc.tokens.push_back(t);
    }
    doc.ents.push_back(nlp::Entity{"PER", 10, 21, 2, 4});
    doc.ents.push_back(nlp::Entity{"MISC", 33, 40, 6, 8});
    expect_artifacts_of(doc);
}

TEST(NlpArtifacts, TokensOnSeveralTablesOfStringsKeepTheirOwnLemmas) {
    // The same ids name other strings in another table, and a token made without a table has none: each
    // token still reads its own lemma, in any order of tables.
    auto first = std::make_shared<nlp::TokenStrings>();
    auto second = std::make_shared<nlp::TokenStrings>();
    second->intern("prima"); // shifts the ids of the second table by one
    nlp::Doc doc;
    const struct {
        std::shared_ptr<nlp::TokenStrings> table;
        const char* text;
        const char* lemma;
    } specs[] = {{first, "Case", "casa"}, {second, "vide", "vedere"}, {first, "vide", "vedere"},
                 {nullptr, "", ""},       {second, "Case", "casa"},   {second, "cane", "cane"},
                 {first, "cani", "cane"}, {nullptr, "", ""},          {first, "Case", "casa"}};
    qsizetype at = 0;
    for (const auto& s : specs) {
        nlp::Token t = s.table ? nlp::Token(s.table) : nlp::Token();
        t.idx = static_cast<std::int32_t>(at);
        // A token without a table gets no text and no lemma here; its blank is still added, so the
        // next token starts one further on.
        if (s.table) {
            t.set_text(QString::fromUtf8(s.text));
            t.set_lemma(QString::fromUtf8(s.lemma));
        }
        doc.text += t.text() + " ";
        at = doc.text.size();
        doc.tokens.push_back(t);
    }
    // Makes sure the case is a real one: were the ids for "casa" equal, a lemma looked up in the
    // wrong table would still come out right.
    ASSERT_NE(first->intern("casa"), second->intern("casa"));
    expect_artifacts_of(doc);
}

TEST(NlpArtifacts, ThePipelinesTokensAndEntitiesAreReadUnchanged) {
    VELARION_REQUIRE_FIXTURES();
    const auto pipeline = nlp::Pipeline::load(fixture_pipeline("it_test_ner_lg"));
    const QString text = "Il signor Mario Rossi, nato a Milano il 12 / 05 / 1980, abita  in via Roma 3.\n"
                         "Scriva a mario.rossi@example.it o chiami il 347 1234567 (ufficio di Torino)!";
    const nlp::Doc doc = pipeline->process(text);
    ASSERT_FALSE(doc.ents.empty());
    expect_artifacts_of(doc);
}
