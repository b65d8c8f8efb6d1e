// Identifiers in the forms people write them, anonymized through the program's detector with the full
// Italian fixture pipeline: the placeholder stands exactly where each value was written.

#include "core/anonymizer.h"
#include "core/detectors/alias_provider.h"
#include "core/detectors/presidio_detector.h"
#include "core/session.h"
#include "test_support.h"
#include "written_forms.h"

#include <QSettings>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace velarion;

namespace {

class WrittenForms : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (velarion::testing::fixtures_dir().isEmpty())
            return;
        ASSERT_TRUE(velarion::testing::install_fixture_as_italian_lg("it_test_full"));
        QSettings().setValue("languages/working", QStringList{"it"});
        PresidioDetector::reload();
    }

    static QString anonymized(const QString& text, const AnonymizeOptions& options = {}) {
        Session session;
        AliasProvider provider(AliasStyle::PLACEHOLDER);
        Anonymizer anonymizer(session, provider);
        return anonymizer.anonymize(text, options);
    }
};

} // namespace

TEST_F(WrittenForms, EachValueIsReplacedWhereItIsWritten) {
    VELARION_REQUIRE_FIXTURES();
    for (const velarion::testing::WrittenForm& form : velarion::testing::written_forms()) {
        const QString text = velarion::testing::form_text(form);
        const QString out = anonymized(text);
        EXPECT_TRUE(velarion::testing::anonymized_pattern(form).match(out).hasMatch())
            << form.name << ":\n  " << text.toStdString() << "\n  " << out.toStdString();
    }
}

// An e-mail address inside a link's query is replaced on its own when the link is not: its type switched
// off or excluded, or its score below the threshold.
TEST_F(WrittenForms, AnAddressInsideALinkIsReplacedWhenTheLinkIsNot) {
    VELARION_REQUIRE_FIXTURES();
    const QString text =
        "Per chiarimenti https://example.com/contatti?to=mario.rossi@example.com entro oggi.";
    const QString want = "Per chiarimenti https://example.com/contatti?to=[EMAIL_1] entro oggi.";
    AnonymizeOptions without_links;
    without_links.enabled_entity_types = QStringList{"EMAIL_ADDRESS", "PERSON"};
    AnonymizeOptions links_excluded;
    links_excluded.excluded_categories = {"URL"};
    EXPECT_EQ(anonymized(text), want);
    EXPECT_EQ(anonymized(text, without_links), want);
    EXPECT_EQ(anonymized(text, links_excluded), want);

    // A local part longer than an address's 64 characters is cut inside a word: it reads as a piece of a
    // word unless a value around it (here the link, even below the threshold) holds it.
    const QString long_local = QString(70, u'a') + "@example.com";
    const auto addresses = [](const QString& t, double threshold) {
        QStringList out;
        for (const DetectedEntity& e : PresidioDetector::instance().detect(t, "it", std::nullopt, threshold))
            if (e.entity_type == "EMAIL_ADDRESS")
                out << e.text;
        return out;
    };
    const QString in_link = "Vedi https://example.com/?to=" + long_local + " oggi.";
    EXPECT_EQ(addresses(in_link, 0.5), QStringList{long_local.right(76)});
    EXPECT_EQ(addresses(in_link, 0.7), QStringList{long_local.right(76)});
    EXPECT_TRUE(addresses("Vedi " + long_local + " oggi.", 0.5).isEmpty());
}
