#include "analysis/analyzer_engine.h"
#include "analysis/predefined_recognizers.h"

#include <gtest/gtest.h>

using namespace analysis;

namespace {

class BlankNlpEngine : public NlpEngine {
public:
    NlpArtifacts process(const QString& text, const QString&) const override {
        NlpArtifacts a;
        qsizetype i = 0;
        while (i < text.size()) {
            if (text.at(i).isSpace()) {
                ++i;
                continue;
            }
            qsizetype j = i;
            while (j < text.size() && !text.at(j).isSpace())
                ++j;
            a.tokens.push_back(
                ArtifactToken{i, j, text.mid(i, j - i), text.mid(i, j - i).toLower(), false, false});
            i = j;
        }
        return a;
    }
    bool supports(const QString&) const override { return true; }
};

struct Case {
    const char* lang;
    const char* text;
    const char* expected; // the reported slice, or nullptr for nothing reported
};

// Runs the language's built-in recognizers for one entity type under the default threshold.
QStringList found(const char* lang, const QString& text, const QString& entity) {
    AnalyzerEngine e(std::make_shared<BlankNlpEngine>(), {"it", "en", "de", "fr", "es"});
    for (auto& r : predefined_recognizers(lang))
        e.registry().add_recognizer(r);
    QStringList out;
    for (const auto& r : e.analyze(text, lang, {entity}, 0.5))
        out << text.mid(r.start, r.end - r.start);
    return out;
}

void run_table(const std::vector<Case>& cases, const QString& entity) {
    for (const Case& c : cases) {
        const QStringList got = found(c.lang, QString::fromUtf8(c.text), entity);
        if (c.expected)
            EXPECT_TRUE(got.contains(QString::fromUtf8(c.expected)))
                << c.lang << ": " << c.text << " -> " << got.join(" | ").toStdString();
        else
            EXPECT_TRUE(got.isEmpty()) << c.lang << ": " << c.text << " -> " << got.join(" | ").toStdString();
    }
}

} // namespace

TEST(Checks, Luhn) {
    EXPECT_TRUE(luhn_valid("4111111111111111"));
    EXPECT_TRUE(luhn_valid("79927398713"));
    EXPECT_FALSE(luhn_valid("4111111111111112"));
    EXPECT_FALSE(luhn_valid(""));
    EXPECT_FALSE(luhn_valid("41x1"));
}

TEST(Checks, Iban) {
    EXPECT_TRUE(iban_valid("IT60X0542811101000000123456"));
    EXPECT_TRUE(iban_valid("DE89370400440532013000"));
    EXPECT_TRUE(iban_valid("fr1420041010050500013m02606"));
    EXPECT_TRUE(iban_valid("ES9121000418450200051332"));
    EXPECT_TRUE(iban_valid("GB29NWBK60161331926819"));
    EXPECT_FALSE(iban_valid("IT60X0542811101000000123457")); // check digits
    EXPECT_FALSE(iban_valid("DE8937040044053201300"));       // length of the country
    EXPECT_FALSE(iban_valid("XX89370400440532013000"));      // no such country
}

TEST(Checks, IpAddresses) {
    for (const char* ok : {"192.168.0.1", "0.0.0.0", "255.255.255.255"})
        EXPECT_TRUE(ipv4_valid(ok)) << ok;
    for (const char* bad : {"256.1.1.1", "1.2.3", "01.2.3.4", "1.2.3.4.5"})
        EXPECT_FALSE(ipv4_valid(bad)) << bad;
    for (const char* ok : {"2001:db8::1", "::1", "fe80::1ff:fe23:4567:890a",
                           "2001:0db8:0000:0000:0000:ff00:0042:8329", "::ffff:192.0.2.128"})
        EXPECT_TRUE(ipv6_valid(ok)) << ok;
    for (const char* bad : {"12:30", "::", "1:2:3:4:5:6:7:8:9", "2001:db8::1::2", "gggg::1", "12345::1"})
        EXPECT_FALSE(ipv6_valid(bad)) << bad;
}

TEST(NerLabels, MapOfTheStack) {
    const std::pair<const char*, const char*> cases[] = {
        {"PER", "PERSON"},   {"PERSON", "PERSON"},  {"LOC", "LOCATION"},
        {"GPE", "LOCATION"}, {"FAC", "LOCATION"},   {"ORG", "ORGANIZATION"},
        {"NORP", "NRP"},     {"DATE", "DATE_TIME"}, {"TIME", "DATE_TIME"},
        {"MISC", ""},        {"per", ""},
    };
    for (auto [in, out] : cases)
        EXPECT_EQ(map_ner_label(in), QString(out)) << in;
}

TEST(NerRecognizer, ReportsRequestedMappedEntities) {
    NlpArtifacts a;
    a.entities = {{"PER", 0, 5}, {"LOC", 6, 12}, {"MISC", 13, 17}};
    SpacyRecognizer r("it");
    const auto found = r.analyze("Mario Milano xxxx", {"PERSON"}, a);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].entity_type, "PERSON");
    EXPECT_DOUBLE_EQ(found[0].score, 0.85);
}

TEST(Recognizers, Email) {
    run_table(
        {
            {"it", "Scrivi a mario.rossi@example.it per info", "mario.rossi@example.it"},
            {"en", "Contact: john_doe+news@mail.example.co.uk.", "john_doe+news@mail.example.co.uk"},
            {"de", "<hans-peter@firma-gmbh.de>", "hans-peter@firma-gmbh.de"},
            {"fr", "courriel : élodie.dupont@exemple.fr", "élodie.dupont@exemple.fr"},
            {"es", "correo: JOSE.GARCIA@EMPRESA.ES", "JOSE.GARCIA@EMPRESA.ES"},
            {"it", "a@b.it", "a@b.it"},
            {"en", "user@localhost", nullptr},
            {"en", "user@example.c", nullptr},
            {"it", "@example.it", nullptr},
            {"en", "price 5 @ 3.50", nullptr},
            {"en", "mail me at .user@example.com", "user@example.com"},
            {"de", "user.@example.com", nullptr},
            {"fr", "pas d'adresse ici", nullptr},
            {"es", "x@y.123", nullptr},
        },
        "EMAIL_ADDRESS");
}

TEST(Recognizers, Url) {
    run_table(
        {
            {"it", "Visita https://www.comune.milano.it/servizi?id=3 oggi",
             "https://www.comune.milano.it/servizi?id=3"},
            {"en", "See http://example.com.", "http://example.com"},
            {"en", "(see https://en.wikipedia.org/wiki/Foo_(bar))",
             "https://en.wikipedia.org/wiki/Foo_(bar)"},
            {"de", "www.beispiel.de ist", "www.beispiel.de"},
            {"fr", "ftp://files.exemple.fr/a.txt", "ftp://files.exemple.fr/a.txt"},
            {"es", "sitio: https://empresa.es/contacto, gracias", "https://empresa.es/contacto"},
            // the normalizer sets path slashes apart; the address still reads as one
            {"it", "https://sito.it / a / b fine", "https://sito.it / a / b"},
            {"en", "https://", nullptr},
            {"en", "wwwexample", nullptr},
            {"it", "www.x", nullptr},
            {"de", "keine Adresse", nullptr},
            {"fr", "http:/exemple.fr", nullptr},
        },
        "URL");
}

TEST(Recognizers, IpAddress) {
    run_table(
        {
            {"it", "server 192.168.1.10 attivo", "192.168.1.10"},
            {"en", "from 10.0.0.255.", "10.0.0.255"},
            {"de", "IPv6 2001:db8::ff00:42:8329 erreichbar", "2001:db8::ff00:42:8329"},
            {"fr", "adresse ::1", "::1"},
            {"es", "fe80::1ff:fe23:4567:890a", "fe80::1ff:fe23:4567:890a"},
            {"en", "version 1.2.3.4.5", nullptr},
            {"it", "999.1.1.1", nullptr},
            {"en", "at 12:30 today", nullptr},
            {"de", "Preis 1.234.567", nullptr},
            {"fr", "C++::std", nullptr},
        },
        "IP_ADDRESS");
}

TEST(Recognizers, Iban) {
    run_table(
        {
            {"it", "IBAN IT60X0542811101000000123456 intestato", "IT60X0542811101000000123456"},
            {"it", "IT60 X054 2811 1010 0000 0123 456", "IT60 X054 2811 1010 0000 0123 456"},
            {"de", "DE89 3704 0044 0532 0130 00", "DE89 3704 0044 0532 0130 00"},
            {"fr", "FR14 2004 1010 0505 0001 3M02 606", "FR14 2004 1010 0505 0001 3M02 606"},
            {"es", "ES91 2100 0418 4502 0005 1332.", "ES91 2100 0418 4502 0005 1332"},
            {"en", "GB29NWBK60161331926819", "GB29NWBK60161331926819"},
            {"it", "it60x0542811101000000123456", "it60x0542811101000000123456"},
            {"it", "IT60X0542811101000000123457", nullptr},
            {"de", "DE89370400440532013000123", nullptr},
            {"fr", "FR14 2004", nullptr},
            {"es", "XX91 2100 0418 4502 0005 1332", nullptr},
        },
        "IBAN_CODE");
}

TEST(Recognizers, CreditCard) {
    run_table(
        {
            {"it", "carta 4111 1111 1111 1111 scade", "4111 1111 1111 1111"},
            {"en", "card 5500-0000-0000-0004", "5500-0000-0000-0004"},
            {"de", "Karte 340000000000009", "340000000000009"},
            {"fr", "6011000000000004", "6011000000000004"},
            {"es", "tarjeta 4111111111111111", "4111111111111111"},
            {"it", "4111 1111 1111 1112", nullptr},
            {"en", "1234 5678 9012 3456", nullptr},
            {"de", "Bestellnummer 1000000000000", nullptr},
        },
        "CREDIT_CARD");
}

TEST(Recognizers, Phone) {
    run_table(
        {
            {"it", "Chiama +39 333 123 4567 oggi", "+39 333 123 4567"},
            {"it", "telefono 06 6982 1234", "06 6982 1234"},
            {"it", "0039 02 1234 5678", "0039 02 1234 5678"},
            {"en", "phone (202) 555-0143", "(202) 555-0143"},
            {"en", "+44 20 7946 0958", "+44 20 7946 0958"},
            {"de", "Telefon: 030 12345678", "030 12345678"},
            {"de", "+49 30 12345678", "+49 30 12345678"},
            {"fr", "tél 01 23 45 67 89", "01 23 45 67 89"},
            {"fr", "+33 1 23 45 67 89", "+33 1 23 45 67 89"},
            {"es", "teléfono 912 345 678", "912 345 678"},
            {"es", "+34 612 34 56 78", "+34 612 34 56 78"},
            // national numbers without a context word stay below the threshold
            {"it", "ordine 06 6982 1234", nullptr},
            {"en", "total 12", nullptr},
            {"de", "Seite 3 von 4", nullptr},
            {"fr", "+33 12", nullptr},
        },
        "PHONE_NUMBER");
}

TEST(Recognizers, DateTime) {
    run_table(
        {
            {"it", "nato il 12/05/1980 a Roma", "12/05/1980"},
            {"it", "scadenza 12 / 05 / 2024", "12 / 05 / 2024"},
            {"it", "12 marzo 2024", "12 marzo 2024"},
            {"it", "1° gennaio", "1° gennaio"},
            {"it", "marzo 2024", "marzo 2024"},
            {"en", "on March 12, 2024 we", "March 12, 2024"},
            {"en", "12th December 2023", "12th December 2023"},
            {"en", "2024-03-12T10:30", "2024-03-12T10:30"},
            {"de", "am 12. März 2024", "12. März 2024"},
            {"de", "Datum 03.10.1990", "03.10.1990"},
            {"fr", "le 1er janvier 2020", "1er janvier 2020"},
            {"fr", "14 juillet", "14 juillet"},
            {"es", "5 de mayo de 2024", "5 de mayo de 2024"},
            {"es", "fecha 31-12-99", "31-12-99"},
            {"it", "ore 14:30", "14:30"},
            {"it", "alle 14:30", nullptr}, // a bare time needs its context word
            {"it", "32/13/2024", nullptr},
            {"en", "version 1.2.3", nullptr},
            {"en", "may I help", nullptr},
            {"de", "Preis 12.50", nullptr},
            {"fr", "mars", nullptr},
            {"es", "2024-13-45", nullptr},
            {"it", "3,14", nullptr},
        },
        "DATE_TIME");
}

TEST(Recognizers, UnknownLanguageUsesEnglishWords) {
    EXPECT_FALSE(predefined_recognizers("pt").empty());
    EXPECT_TRUE(found("en", "", "EMAIL_ADDRESS").isEmpty());
}

TEST(Recognizers, LongRunsStayLinear) {
    // Inputs that make a backtracking pattern explode must come back at once (the benchmark times them).
    const QString digits(200000, u'1');
    const QString letters(200000, u'a');
    QString dashed;
    for (int i = 0; i < 50000; ++i)
        dashed += QStringLiteral("a-");
    for (const QString& t : {digits, letters, dashed, QString(50000, u'@'), QString(50000, u':')}) {
        AnalyzerEngine e(std::make_shared<BlankNlpEngine>(), {"it"});
        for (auto& r : predefined_recognizers("it"))
            e.registry().add_recognizer(r);
        EXPECT_TRUE(e.analyze(t, "it").empty()) << t.left(4).toStdString();
    }
}
