#include "analysis/analyzer_engine.h"
#include "analysis/predefined_recognizers.h"

#include <gtest/gtest.h>

#include <random>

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
            a.tokens.push_back(ArtifactToken{i, j, text.mid(i, j - i).toLower(), false, false});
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
            {"it", "pec: studio.legale@pec.it", "studio.legale@pec.it"},
            {"it", "email:mario@rossi.it.", "mario@rossi.it"},
            {"it", "scrivere a info@comune.roma.it, grazie", "info@comune.roma.it"},
            {"en", "first.last@sub.domain.example.com", "first.last@sub.domain.example.com"},
            {"en", "o'brien@example.ie", "o'brien@example.ie"},
            {"en", "user%tag@example.org", "user%tag@example.org"},
            {"en", "x_y-z@ex-ample.com", "x_y-z@ex-ample.com"},
            {"en", "mailto:john@example.com", "john@example.com"},
            {"en", "<a href=\"mailto:ann@x.org\">", "ann@x.org"},
            {"en", "two: a@x.com,b@y.org", "a@x.com"},
            {"en", "two: a@x.com,b@y.org", "b@y.org"},
            {"en", "john.doe@example.com.au", "john.doe@example.com.au"},
            {"en", "a.b.c@d.e.fg", "a.b.c@d.e.fg"},
            {"de", "müller@beispiel.de", "müller@beispiel.de"},
            {"de", "kontakt@münchen.de", "kontakt@münchen.de"},
            {"de", "E-Mail:info@firma.de", "info@firma.de"},
            {"fr", "jean-luc.picard@starfleet.fr;", "jean-luc.picard@starfleet.fr"},
            {"fr", "prénom.nom@société.fr", "prénom.nom@société.fr"},
            {"es", "ñandú@correo.es", "ñandú@correo.es"},
            {"es", "correo (ana@empresa.com.mx)", "ana@empresa.com.mx"},
            {"en", "user@@example.com", nullptr},
            {"en", "user@example..com", nullptr},
            {"en", "user@-example.com", nullptr},
            {"en", "name@192.168.0.1", nullptr},
            {"en", "user.name@example", nullptr},
            {"en", ".@example.com", nullptr},
            {"it", "ci vediamo @ casa.", nullptr},
            {"de", "@@@", nullptr},
        },
        "EMAIL_ADDRESS");
}

TEST(Recognizers, EmailBeforeCharactersOutsideTheBasicPlane) {
    // Domains of both parities, so that a 255-unit window would end inside a surrogate pair for some.
    const QString emoji = QString::fromUtf8("😀");
    const QString hwair = QString::fromUcs4(U"\U00010348");
    for (const QString& address : {QString("mario.rossi@example.it"), QString("mario.rossi@example.com")})
        for (const QString& tail : {" " + emoji.repeated(200), emoji.repeated(200), " " + emoji.repeated(201),
                                    " " + hwair.repeated(200), ". " + hwair.repeated(150)}) {
            const QString text = "Scrivi a " + address + tail;
            const QStringList got = found("it", text, "EMAIL_ADDRESS");
            EXPECT_EQ(got, QStringList{address}) << address.toStdString() << " + " << tail.size() << " units";
        }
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
            {"it", "https://www.agenziaentrate.gov.it/portale/web/guest",
             "https://www.agenziaentrate.gov.it/portale/web/guest"},
            {"it", "«https://www.repubblica.it»", "https://www.repubblica.it"},
            {"en", "http://localhost:8080/path", "http://localhost:8080/path"},
            {"en", "https://example.com/search?q=a+b&lang=en#top",
             "https://example.com/search?q=a+b&lang=en#top"},
            {"en", "HTTPS://EXAMPLE.COM/X", "HTTPS://EXAMPLE.COM/X"},
            {"en", "https://user:pass@host.example.com/", "https://user:pass@host.example.com/"},
            {"en", "https://[2001:db8::1]:8443/status", "https://[2001:db8::1]:8443/status"},
            {"en", "https://example.com:443", "https://example.com:443"},
            {"en", "visit www.example.co.uk/page, then", "www.example.co.uk/page"},
            {"en", "(www.example.org)", "www.example.org"},
            {"en", "\"https://example.com/a\"", "https://example.com/a"},
            {"en", "https://example.com/a_(b)_c", "https://example.com/a_(b)_c"},
            {"en", "ftp://ftp.example.org/pub/file.tar.gz", "ftp://ftp.example.org/pub/file.tar.gz"},
            {"en", "http://192.168.1.1/admin", "http://192.168.1.1/admin"},
            {"en", "www.example.com.", "www.example.com"},
            {"de", "https://www.bundesregierung.de/breg-de", "https://www.bundesregierung.de/breg-de"},
            {"de", "https://münchen.de/straße", "https://münchen.de/straße"},
            {"fr", "https://www.service-public.fr/particuliers/vosdroits/F1234.",
             "https://www.service-public.fr/particuliers/vosdroits/F1234"},
            {"es", "http://www.boe.es/diario_boe/txt.php?id=BOE-A-2024-1",
             "http://www.boe.es/diario_boe/txt.php?id=BOE-A-2024-1"},
            {"en", "http://", nullptr},
            {"en", "https:// example.com", nullptr},
            {"en", "www.", nullptr},
            {"en", "awww.example.com", nullptr},
            {"en", "mailto:x@y.com", nullptr},
            {"it", "file.txt", nullptr},
            {"en", "htp://example.com", nullptr},
            {"en", "javascript:alert(1)", nullptr},
        },
        "URL");
}

// The address rule written out directly, one start at a time: the stretch of address characters (a slash
// set apart with blanks included), its trailing punctuation stripped unless a closing bracket closes one
// opened inside the address, then the host check.
std::vector<std::pair<qsizetype, qsizetype>> addresses_by_the_rule(const QString& text) {
    static const QRegularExpression anchor(QStringLiteral("\\b(?:(?:https?|ftp)://|www\\.)"),
                                           QRegularExpression::UseUnicodePropertiesOption |
                                               QRegularExpression::CaseInsensitiveOption);
    const auto url_char = [](QChar c) {
        return !c.isSpace() && c.category() != QChar::Other_Control &&
               !QStringLiteral("<>\"'`«»“”‘’{}|\\^").contains(c);
    };
    std::vector<std::pair<qsizetype, qsizetype>> out;
    qsizetype last_end = 0;
    auto it = anchor.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        const qsizetype s = m.capturedStart(0), body = m.capturedEnd(0);
        if (s < last_end)
            continue;
        qsizetype e = body;
        for (;;) {
            while (e < text.size() && url_char(text.at(e)))
                ++e;
            if (e + 3 < text.size() && text.mid(e, 3) == " / " && url_char(text.at(e + 3)))
                e += 3;
            else
                break;
        }
        while (e > body && QStringLiteral(".,;:!?)]").contains(text.at(e - 1))) {
            const QString span = text.mid(s, e - s);
            if (text.at(e - 1) == u')' && span.count(u'(') >= span.count(u')'))
                break;
            if (text.at(e - 1) == u']' && span.count(u'[') >= span.count(u']'))
                break;
            --e;
        }
        const QString host = text.mid(body, e - body).section(u'/', 0, 0).section(u':', 0, 0);
        const bool with_scheme = !m.captured(0).startsWith("www", Qt::CaseInsensitive);
        const qsizetype dot = host.lastIndexOf(u'.');
        const bool ok = with_scheme ? !host.isEmpty() && (host.at(0).isLetterOrNumber() || host.at(0) == u'[')
                                    : dot > 0 && host.size() - dot - 1 >= 2;
        if (!ok)
            continue;
        out.emplace_back(s, e);
        last_end = e;
    }
    return out;
}

TEST(Recognizers, UrlsInCrowdedStretchesFollowTheRule) {
    // Many starts in one stretch, brackets opened and closed between them, tails of punctuation, hosts that
    // fail: every address must be the one the rule gives.
    const QStringList pieces = {"https://", "ftp://", "www.", "HTTP://", "a", "bc", ".", "..",
                                ",",        ")",      "))",   "(",       "]", "[",  "/", ":",
                                " ",        " / ",    "x.yz", "?",       "!", ";",  "-"};
    const auto recognizer = url_recognizer("en");
    std::mt19937 rng(11);
    for (int round = 0; round < 3000; ++round) {
        QString text;
        for (int i = 0, n = std::uniform_int_distribution<int>(1, 30)(rng); i < n; ++i)
            text += pieces[std::uniform_int_distribution<int>(0, pieces.size() - 1)(rng)];
        std::vector<std::pair<qsizetype, qsizetype>> got;
        for (const RecognizerResult& r : recognizer->analyze(text, {"URL"}, {}))
            got.emplace_back(r.start, r.end);
        EXPECT_EQ(got, addresses_by_the_rule(text)) << "'" << text.toStdString() << "'";
    }
    // The two long tails of the benchmark, at a size the rule itself still answers quickly.
    for (const QString& text :
         {"https://example.com/x" + QString(3000, u')'), QStringLiteral("ftp://)").repeated(500),
          QStringLiteral("www.(").repeated(300) + QString(400, u')')}) {
        std::vector<std::pair<qsizetype, qsizetype>> got;
        for (const RecognizerResult& r : recognizer->analyze(text, {"URL"}, {}))
            got.emplace_back(r.start, r.end);
        EXPECT_EQ(got, addresses_by_the_rule(text)) << text.left(20).toStdString();
    }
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
            {"it", "0.0.0.0", "0.0.0.0"},
            {"it", "255.255.255.255", "255.255.255.255"},
            {"en", "127.0.0.1:8080", "127.0.0.1"},
            {"en", "IP=10.1.2.3;", "10.1.2.3"},
            {"de", "(172.16.254.1)", "172.16.254.1"},
            {"fr", "réseau 1.2.3.4/24", "1.2.3.4"},
            {"en", "2001:0db8:85a3:0000:0000:8a2e:0370:7334", "2001:0db8:85a3:0000:0000:8a2e:0370:7334"},
            {"en", "2001:db8:85a3::8a2e:370:7334", "2001:db8:85a3::8a2e:370:7334"},
            {"en", "2001:DB8::1", "2001:DB8::1"},
            {"en", "::ffff:192.168.1.1", "::ffff:192.168.1.1"},
            {"en", "64:ff9b::192.0.2.33", "64:ff9b::192.0.2.33"},
            {"de", "fe80::1%eth0", "fe80::1"},
            {"es", "ff02::2", "ff02::2"},
            {"it", "dead:beef::", "dead:beef::"},
            {"fr", "[2001:db8::7]:443", "2001:db8::7"},
            {"it", "192.168.001.1", nullptr},
            {"it", "256.1.1.1", nullptr},
            {"en", "1.2.3", nullptr},
            {"en", "::", nullptr},
            {"en", "2001:db8::1::2", nullptr},
            {"en", "1:2:3:4:5:6:7:8:9", nullptr},
            {"en", "12345::1", nullptr},
            {"en", "12:30:45", nullptr},
            {"de", "MAC 00:1A:2B:3C:4D:5E", nullptr},
            {"fr", "a:b", nullptr},
            {"es", "2001:db8:zz::1", nullptr},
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
            {"de", "AT61 1904 3002 3457 3201", "AT61 1904 3002 3457 3201"},
            {"fr", "BE68 5390 0754 7034", "BE68 5390 0754 7034"},
            {"de", "CH93 0076 2011 6238 5295 7", "CH93 0076 2011 6238 5295 7"},
            {"en", "NL91 ABNA 0417 1643 00", "NL91 ABNA 0417 1643 00"},
            {"en", "PL61 1090 1014 0000 0712 1981 2874", "PL61 1090 1014 0000 0712 1981 2874"},
            {"es", "PT50 0002 0123 1234 5678 9015 4", "PT50 0002 0123 1234 5678 9015 4"},
            {"fr", "LU28 0019 4006 4475 0000", "LU28 0019 4006 4475 0000"},
            {"en", "IE29 AIBK 9311 5212 3456 78", "IE29 AIBK 9311 5212 3456 78"},
            {"it", "SM86 U032 2509 8000 0000 0270 100", "SM86 U032 2509 8000 0000 0270 100"},
            {"en", "MT84 MALT 0110 0001 2345 MTLC AST0 01S", "MT84 MALT 0110 0001 2345 MTLC AST0 01S"},
            {"de", "DK50 0040 0440 1162 43", "DK50 0040 0440 1162 43"},
            {"en", "SE45 5000 0000 0583 9825 7466", "SE45 5000 0000 0583 9825 7466"},
            {"en", "NO93 8601 1117 947", "NO93 8601 1117 947"},
            {"en", "GR16 0110 1250 0000 0001 2300 695", "GR16 0110 1250 0000 0001 2300 695"},
            {"en", "FI21 1234 5600 0007 85", "FI21 1234 5600 0007 85"},
            {"fr", "MC58 1122 2000 0101 2345 6789 030", "MC58 1122 2000 0101 2345 6789 030"},
            {"it", "VA59 0011 2300 0012 3456 78", "VA59 0011 2300 0012 3456 78"},
            {"en", "GB82 WEST 1234 5698 7654 32", "GB82 WEST 1234 5698 7654 32"},
            {"es", "cuenta ES76 2077 0024 0031 0257 5766.", "ES76 2077 0024 0031 0257 5766"},
            {"fr", "RIB FR76 3000 6000 0112 3456 7890 189", "FR76 3000 6000 0112 3456 7890 189"},
            {"de", "IBAN: DE44 5001 0517 5407 3249 31", "DE44 5001 0517 5407 3249 31"},
            {"it", "IT60-X054-2811-1010-0000-0123-456", "IT60-X054-2811-1010-0000-0123-456"},
            {"de", "de89 3704 0044 0532 0130 00", "de89 3704 0044 0532 0130 00"},
            {"de", "DE89 3704 0044 0532 0130 01", nullptr},
            {"it", "IT60X05428111010000001234", nullptr},
            {"it", "ITALIA60 X054", nullptr},
            {"en", "GB82WEST12345698765432X", nullptr},
            {"fr", "FR76 3000 6000 0112 3456 7890 18", nullptr},
            {"es", "ES00 0000 0000 0000 0000 0000", nullptr},
        },
        "IBAN_CODE");
}

TEST(Recognizers, IbanInTheFormsItIsWritten) {
    run_table(
        {
            {"it", "IBAN IT60.X054.2811.1010.0000.0123.456 intestato", "IT60.X054.2811.1010.0000.0123.456"},
            {"de", "DE89.3704.0044.0532.0130.00.", "DE89.3704.0044.0532.0130.00"},
            // A currency code written against the last group, as a table row that lost its borders reads.
            {"it", "IT60X0542811101000000123456EUR 1.234,56", "IT60X0542811101000000123456"},
            {"it", "IT60 X054 2811 1010 0000 0123 456EUR", "IT60 X054 2811 1010 0000 0123 456"},
            {"it", "IT60X0542811101000000123456 EUR", "IT60X0542811101000000123456"},
            {"it", "IT60X0542811101000000123456EURO", nullptr},
            {"it", "IT60X0542811101000000123456eur", nullptr},
            {"it", "IT60..X054", nullptr},
        },
        "IBAN_CODE");
}

// An address inside a web address's path or query is found as the address alone.
TEST(Recognizers, EmailInsideAWebAddress) {
    run_table(
        {
            {"it", "https://example.com/contact?to=mario.rossi@example.com", "mario.rossi@example.com"},
            {"it", "http://site.it/p.php?u=m&mail=mario.rossi@example.com&x=1", "mario.rossi@example.com"},
            {"en", "https://example.com/u/ann@example.org", "ann@example.org"},
            {"en",
             "https://example.com/"
             "form?subject=Richiesta-di-informazioni-sul-contratto-numero-12&to=ann@x.org",
             "ann@x.org"},
        },
        "EMAIL_ADDRESS");
}

// A card number after a phone number in a flattened table row: the candidate that takes the phone's digits
// fails its check and leaves the card number to be found.
TEST(Recognizers, CardNumberRightAfterAPhoneNumber) {
    run_table(
        {
            {"it", "Mario Rossi +39 333 1234567 4111 1111 1111 1111 Roma", "4111 1111 1111 1111"},
            {"it", "333 1234567 4111-1111-1111-1111", "4111-1111-1111-1111"},
            {"en", "(202) 555 0143 5555 5555 5555 4444", "5555 5555 5555 4444"},
        },
        "CREDIT_CARD");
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
            {"it", "Carta n. 5555 5555 5555 4444", "5555 5555 5555 4444"},
            {"it", "visa 4012888888881881", "4012888888881881"},
            {"en", "4222222222222", "4222222222222"},
            {"en", "mastercard 5105105105105100", "5105105105105100"},
            {"en", "mastercard 2223 0031 2200 3222", "2223 0031 2200 3222"},
            {"en", "2720 9999 9999 9996", "2720 9999 9999 9996"},
            {"en", "amex 378282246310005", "378282246310005"},
            {"en", "amex 3782 822463 10005", "3782 822463 10005"},
            {"en", "371449635398431", "371449635398431"},
            {"en", "discover 6011 1111 1111 1117", "6011 1111 1111 1117"},
            {"en", "6011000990139424", "6011000990139424"},
            {"fr", "diners 30569309025904", "30569309025904"},
            {"fr", "38520000023237", "38520000023237"},
            {"es", "jcb 3530111333300000", "3530111333300000"},
            {"es", "3566 0020 2036 0505", "3566 0020 2036 0505"},
            {"de", "Kartennummer: 4012-8888-8888-1881", "4012-8888-8888-1881"},
            {"it", "unionpay 6200000000000005", "6200000000000005"},
            {"de", "0000 0000 0000 0000", nullptr},
            {"en", "4111111111111111111111", nullptr},
            {"en", "ISBN 978-3-16-148410-0", nullptr},
            {"it", "tel 3331234567", nullptr},
            {"fr", "4111 1111", nullptr},
            {"es", "5555 5555 5555 4445", nullptr},
            {"en", "378282246310006", nullptr},
            {"it", "2800 0000 0000 0008", nullptr},
            {"it", "2100 0000 0000 0005", nullptr},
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
            {"it", "cellulare 347 123 4567", "347 123 4567"},
            {"it", "+39 06 6982 1234", "+39 06 6982 1234"},
            {"it", "+39 3471234567", "+39 3471234567"},
            {"it", "0039 347 1234567", "0039 347 1234567"},
            {"it", "telefono 02 1234 5678", "02 1234 5678"},
            {"en", "call +1 650-253-0000", "+1 650-253-0000"},
            {"en", "phone 650.253.0000", "650.253.0000"},
            {"en", "+44 7911 123456", "+44 7911 123456"},
            {"en", "phone 020 7946 0958", "020 7946 0958"},
            {"de", "+41 44 668 18 00", "+41 44 668 18 00"},
            {"de", "Handy 0171 1234567", "0171 1234567"},
            {"de", "+49 171 1234567", "+49 171 1234567"},
            {"fr", "portable 06 12 34 56 78", "06 12 34 56 78"},
            {"fr", "+33 6 12 34 56 78", "+33 6 12 34 56 78"},
            {"fr", "tél 01.23.45.67.89", "01.23.45.67.89"},
            {"es", "+34 912 345 678", "+34 912 345 678"},
            {"es", "móvil 612 345 678", "612 345 678"},
            {"es", "+34 91 123 45 67", "+34 91 123 45 67"},
            {"it", "CAP 00184", nullptr},
            {"it", "anno 2024", nullptr},
            {"it", "+39 123", nullptr},
            {"it", "versione 3.14.159", nullptr},
            {"en", "1234567890123456789", nullptr},
            {"de", "Rechnung 2024-0001", nullptr},
            {"fr", "+33 00 00 00 00 00", nullptr},
            {"es", "página 12 de 345", nullptr},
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
            {"it", "nata il 3 aprile 1975", "3 aprile 1975"},
            {"it", "01/01/2000", "01/01/2000"},
            {"it", "lunedì 5 febbraio 2024", "5 febbraio 2024"},
            {"it", "il 15.08.2023", "15.08.2023"},
            {"it", "emesso ott. 2023", "ott. 2023"},
            {"it", "25 dicembre", "25 dicembre"},
            {"it", "1 gen 2020", "1 gen 2020"},
            {"en", "12/25/2023", "12/25/2023"},
            {"en", "January 1st, 2020", "January 1st, 2020"},
            {"en", "Dec 31", "Dec 31"},
            {"en", "born 1990-07-04", "1990-07-04"},
            {"en", "the 3rd of May 2021", "3rd of May 2021"},
            {"en", "2024-03-12 10:30:15", "2024-03-12 10:30:15"},
            {"de", "1. Januar 2024", "1. Januar 2024"},
            {"de", "24.12.2023", "24.12.2023"},
            {"de", "3. Okt. 1990", "3. Okt. 1990"},
            {"de", "Mai 2024", "Mai 2024"},
            {"de", "am 1.1.2000", "1.1.2000"},
            {"fr", "le 14 juillet 1789", "14 juillet 1789"},
            {"fr", "lundi 2 mars 2020", "2 mars 2020"},
            {"fr", "02/03/2020", "02/03/2020"},
            {"fr", "1er mai", "1er mai"},
            {"fr", "31 déc. 2021", "31 déc. 2021"},
            {"fr", "15 août", "15 août"},
            {"es", "el 12 de octubre de 1492", "12 de octubre de 1492"},
            {"es", "1 de enero", "1 de enero"},
            {"es", "31/12/2023", "31/12/2023"},
            {"es", "septiembre de 2024", "septiembre de 2024"},
            {"it", "versione 2.0.1", nullptr},
            {"it", "00/00/0000", nullptr},
            {"en", "99-99-99", nullptr},
            {"it", "maggio", nullptr},
            {"it", "ISBN 978-88-04-12345-6", nullptr},
            {"en", "score 3:2", nullptr},
            {"de", "1.5.2", nullptr},
            {"it", "pagina 10 di 20", nullptr},
            {"es", "13/13/2013", nullptr},
        },
        "DATE_TIME");
}

TEST(Recognizers, UnknownLanguageUsesEnglishWords) {
    EXPECT_FALSE(predefined_recognizers("pt").empty());
    EXPECT_TRUE(found("en", "", "EMAIL_ADDRESS").isEmpty());
}

// A long run of digits holds no phone number, and one set apart from it by a blank is still found.
TEST(Recognizers, PhoneNumbersBesideALongRunOfDigits) {
    const QString run(100, u'7');
    EXPECT_TRUE(found("it", "numero " + run, "PHONE_NUMBER").isEmpty());
    EXPECT_EQ(found("it", run + " chiamare +39 333 123 4567 oggi", "PHONE_NUMBER"),
              QStringList{"+39 333 123 4567"});
    EXPECT_EQ(found("it", "+39 333 123 4567 " + run, "PHONE_NUMBER"), QStringList{"+39 333 123 4567"});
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
