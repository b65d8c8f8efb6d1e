/*
 * Checks how interface texts are looked up, filled in and switched between languages. The module
 * holds one current language and one catalog folder for the whole process: init_i18n sets both,
 * and t, set_language and available_languages work from them. Tests that look texts up therefore
 * call init_i18n first, except the opening one, which needs the untouched state.
 */
#include "core/i18n.h"

#include "core/settings_store.h"
#include "pytext/text.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include "test_support.h"

using namespace velarion;

namespace {

// A catalogs folder made by the test, one file per (code, JSON text).
class CatalogDir {
public:
    CatalogDir(std::initializer_list<std::pair<const char*, QByteArray>> files) {
        for (const auto& [code, bytes] : files)
            write(code, bytes);
    }
    void write(const QString& code, const QByteArray& bytes) const {
        QFile f(dir_.filePath(code + ".json"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }
    QString path() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
};

const QByteArray EN = R"({"menu.file": "File", "only.en": "English only", "empty.both": "",
  "greet": "Hello {name}", "ratio": "{count} of {total}", "braces": "{{literal}} {name}",
  "bad": "{name", "positional": "{} and {name}", "spec": "{name!r}"})";
const QByteArray IT = R"({"menu.file": "File IT", "only.en": "", "empty.both": "", "greet": "Ciao {name}"})";

} // namespace

// Runs first in its own process under CTest: the module's state at load.
TEST(I18n, BeforeInitEveryKeyIsItself) {
    EXPECT_EQ(t("menu.file"), "menu.file");
    EXPECT_EQ(t("status.session", {{"id", "AB12CD34"}}), "status.session");
    EXPECT_EQ(get_language(), "en");
}

// The lookup goes from the current language to English and then to the key itself, and an empty
// text counts as missing at each step.
TEST(I18n, FallbackChain) {
    CatalogDir dir{{"en", EN}, {"it", IT}};
    init_i18n("it", dir.path());
    EXPECT_EQ(get_language(), "it");
    EXPECT_EQ(t("menu.file"), "File IT");
    EXPECT_EQ(t("only.en"), "English only");  // empty in Italian
    EXPECT_EQ(t("empty.both"), "empty.both"); // empty in both
    EXPECT_EQ(t("no.such.key"), "no.such.key");
}

TEST(I18n, MissingCatalogFallsBackToEnglish) {
    CatalogDir dir{{"en", EN}};
    init_i18n("fr", dir.path());
    // The requested language stays current although it has no file; only the texts come from
    // English.
    EXPECT_EQ(get_language(), "fr");
    EXPECT_EQ(t("menu.file"), "File");
    EXPECT_EQ(t("wizard.title"), "wizard.title");
}

TEST(I18n, EnglishIsReadOnceForBothRoles) {
    CatalogDir dir{{"en", EN}};
    init_i18n("en", dir.path());
    // The file is gone afterwards: both lookups still answer from the one catalog read.
    QFile::remove(dir.path() + "/en.json");
    EXPECT_EQ(t("menu.file"), "File");
    EXPECT_EQ(t("only.en"), "English only");
}

// Without values the text comes back untouched, doubled braces included. With values, one missing
// name leaves the whole text unfilled: ratio with only count gives "{count} of {total}", not "3 of
// {total}". An unused value does no harm. The {} in positional has no name to match, so that text
// stays as it is.
TEST(I18n, PlaceholderRules) {
    CatalogDir dir{{"en", EN}};
    init_i18n("en", dir.path());
    struct Case {
        const char* key;
        QHash<QString, QVariant> values;
        const char* expected;
    };
    const Case cases[] = {
        {"greet", {{"name", "Ada"}, {"count", 3}}, "Hello Ada"},
        {"ratio", {{"count", 3}}, "{count} of {total}"},
        {"ratio", {{"count", 3}, {"total", qlonglong(12)}}, "3 of 12"},
        {"ratio", {{"count", -1}, {"total", 7u}}, "-1 of 7"},
        {"braces", {}, "{{literal}} {name}"},
        {"braces", {{"name", "x"}}, "{literal} x"},
        {"braces", {{"other", "x"}}, "{{literal}} {name}"},
        {"positional", {{"name", "x"}}, "{} and {name}"},
        {"greet", {}, "Hello {name}"},
        {"missing.key", {{"name", "x"}}, "missing.key"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(t(c.key, c.values), QString(c.expected));
    }
}

// A text that is wrong in itself, by an open brace or the !r conversion, throws once values are
// given, unlike a missing name. Without values it comes back as written.
TEST(I18n, MalformedTextIsRaisedWhenFormatted) {
    CatalogDir dir{{"en", EN}};
    init_i18n("en", dir.path());
    EXPECT_EQ(t("bad"), "{name");
    EXPECT_THROW(t("bad", {{"name", "x"}}), pytext::FormatValueError);
    EXPECT_THROW(t("spec", {{"name", "x"}}), pytext::FormatValueError);
}

// The list has a fixed order, with Italian before German, whatever order the files were made in.
// The code xx is left out although its file exists, and a folder with no catalog still offers
// English.
TEST(I18n, AvailableLanguages) {
    CatalogDir only_it_de{{"de", "{}"}, {"it", "{}"}};
    init_i18n("en", only_it_de.path());
    using Pairs = QList<std::pair<QString, QString>>;
    EXPECT_EQ(available_languages(), Pairs({{"it", "Italiano"}, {"de", "Deutsch"}}));

    CatalogDir none{};
    init_i18n("en", none.path());
    EXPECT_EQ(available_languages(), Pairs({{"en", "English"}}));

    CatalogDir all{{"es", "{}"}, {"fr", "{}"}, {"en", "{}"}, {"xx", "{}"}};
    init_i18n("en", all.path());
    EXPECT_EQ(available_languages(), Pairs({{"en", "English"}, {"fr", "Français"}, {"es", "Español"}}));
}

// Only the part before the underscore is compared, and case counts: it_CH gives it, while EN_us
// gives an empty text, the answer for no match.
TEST(I18n, DetectLanguageFromLocaleName) {
    const QSet<QString> supported{"en", "it"};
    struct Case {
        const char* locale;
        const char* expected;
    };
    for (const Case& c : {Case{"de_AT", ""}, Case{"it_CH", "it"}, Case{"C", ""}, Case{"en_US", "en"},
                          Case{"EN_us", ""}, Case{"it", "it"}}) {
        SCOPED_TRACE(c.locale);
        EXPECT_EQ(detect_language_from_locale_name(c.locale, supported), QString(c.expected));
    }
    EXPECT_EQ(detect_system_language(supported),
              detect_language_from_locale_name(QLocale::system().name(), supported));
}

TEST(I18n, SetLanguageSwitchesAndPersists) {
    CatalogDir dir{{"en", EN}, {"it", IT}};
    init_i18n("en", dir.path());
    // A value left by an earlier run would make the contains check below fail.
    app_settings()->remove(settings_keys::UI_LANGUAGE);

    set_language("it", false);
    EXPECT_EQ(t("menu.file"), "File IT");
    EXPECT_FALSE(app_settings()->contains(settings_keys::UI_LANGUAGE));

    set_language("en");
    EXPECT_EQ(get_language(), "en");
    EXPECT_EQ(t("menu.file"), "File");
    EXPECT_EQ(app_settings()->value(settings_keys::UI_LANGUAGE).toString(), "en");
}

// A catalog that exists but cannot be used throws, while a missing one is quietly treated as
// empty. A byte-order mark is refused too, and E9 begins a UTF-8 sequence that the closing quote
// breaks off.
TEST(I18n, UnusableCatalogsFail) {
    CatalogDir dir{{"en", EN}};
    const std::pair<const char*, QByteArray> broken[] = {
        {"bom", "\xEF\xBB\xBF{\"a\": \"b\"}"},
        {"latin1", "{\"a\": \"caf\xE9\"}"},
        {"notjson", "{\"a\": "},
        {"array", "[\"a\"]"},
    };
    for (const auto& [code, bytes] : broken) {
        SCOPED_TRACE(code);
        dir.write(code, bytes);
        EXPECT_THROW(load_catalog(code, dir.path()), CatalogError);
        EXPECT_THROW(init_i18n(code, dir.path()), CatalogError);
        EXPECT_EQ(get_language(), QString(code)); // already switched when the read fails
    }
}

TEST(I18n, CatalogKeepsTextMembersOnly) {
    CatalogDir dir{{"en", R"({"a": "x", "n": 3, "o": {"p": "q"}, "e": ""})"}};
    const Catalog catalog = load_catalog("en", dir.path());
    // The number and the object are dropped, but the empty text is kept; it is the lookup that
    // skips it later.
    EXPECT_EQ(catalog, Catalog({{"a", "x"}, {"e", ""}}));
    EXPECT_TRUE(load_catalog("zz", dir.path()).isEmpty());
}

// Uses the real catalogs, so the locales folder must be in place under app_dir() before the test
// runs.
TEST(I18n, DeliveredCatalogsBesideTheApplication) {
    init_i18n("it", velarion::testing::app_dir() + "/locales");
    EXPECT_EQ(t("btn.cancel"), "Annulla");
    EXPECT_EQ(t("label.in_progress", {{"name", "modello"}}), "In corso: modello");
    EXPECT_EQ(available_languages().size(), 5);
}
