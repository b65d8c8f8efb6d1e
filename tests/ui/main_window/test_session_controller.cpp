// The session controller over the real detector (the Italian fixture pipeline): what it signals, in which
// order, for a run, a new or loaded session, an edit and the NER language; a run works on a copy of the
// session, which changes only when the result arrives, and a result for a replaced or cancelled run changes
// nothing.

#include "core/i18n.h"
#include "core/settings_store.h"
#include "main_window_fixture.h"
#include "ui/components/background_task.h"
#include "ui/session_controller.h"

#include <QPushButton>
#include <QSettings>
#include <QWidget>
#include <gtest/gtest.h>

using namespace velarion;
using namespace velarion::testing;
using velarion::ui::RunReport;
using velarion::ui::SessionController;
using velarion::ui::SessionOrigin;

namespace {

// Drives one controller per test and writes each signal it is connected to into a single list of
// short words, so a test can compare the whole sequence at once. A test starts a task, lets
// wait_for_tasks deliver the result, then reads the session, the documents and the recorded list.
// Lists are cleared between steps, so a later comparison covers just the step before it. The
// stored language setting lives outside the fixture and is therefore reset around the tests that
// depend on it.
class SessionControllerTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp also keeps the test body from running, so no test touches controller_
        // while it is still null.
        if (!install_italian_fixture_model())
            GTEST_SKIP() << "reference fixtures not found";
        // The setting outlives a single test, so it is removed before the controller is built;
        // otherwise a language left by an earlier run could be picked up.
        QSettings().remove(settings_keys::NER_LANGUAGE_OVERRIDE);
        controller_ = std::make_unique<SessionController>(PresidioDetector::instance(), QString());
        // Every signal, in the order it came.
        QObject* c = controller_.get();
        QObject::connect(controller_.get(), &SessionController::session_replaced, c, [this](SessionOrigin o) {
            events_ << (o == SessionOrigin::New ? "session new" : "session loaded");
        });
        QObject::connect(controller_.get(), &SessionController::mappings_changed, c,
                         [this] { events_ << "mappings"; });
        QObject::connect(controller_.get(), &SessionController::loaded_document_changed, c,
                         [this] { events_ << "input"; });
        QObject::connect(controller_.get(), &SessionController::anonymized_document_changed, c,
                         [this] { events_ << "output"; });
        QObject::connect(controller_.get(), &SessionController::ner_language_changed, c,
                         [this] { events_ << "ner"; });
        // The report is copied, because the reference is not to be relied on once the signal has
        // returned.
        QObject::connect(controller_.get(), &SessionController::run_finished, c, [this](const RunReport& r) {
            events_ << "finished";
            report_ = r;
        });
        // The message goes into the list too, so an unexpected failure breaks the comparison and
        // shows its text in the output.
        QObject::connect(controller_.get(), &SessionController::run_failed, c,
                         [this](const QString& m) { events_ << "failed " + m; });
    }
    // Builds a run in Italian whose document and source text are the same string. kEmail is put on
    // the exclusion list whatever the value of apply; a test that needs the address replaced has
    // to clear that list itself.
    ui::RunRequest request(const QString& text, bool apply = false) const {
        LoadedDocument doc;
        doc.plain_text = text;
        doc.source_format = QStringLiteral("text");
        ui::RunRequest r;
        r.input = doc;
        r.source_text = text;
        r.primary_language = QStringLiteral("it");
        r.apply_exclusions = apply;
        r.options.excluded_mappings = {kEmail};
        return r;
    }

    // Declared before controller_, so it is destroyed after it and outlives the controller that
    // was handed its address.
    QWidget parent_;
    std::unique_ptr<SessionController> controller_;
    QStringList events_;
    RunReport report_;
};

} // namespace

TEST_F(SessionControllerTest, ARunChangesTheSessionOnlyWhenItsResultArrivesAndSaysSoInOrder) {
    // A reference taken before the run; its address is compared afterwards to show that the result
    // went into this object and not into a new one.
    Session& session = controller_->session();
    ASSERT_NE(controller_->anonymize(request(kLetter, true), &parent_), nullptr);
    EXPECT_TRUE(controller_->is_running());
    // Nothing has changed yet: the run works on a copy.
    EXPECT_EQ(session.mapping_count(), 0);
    EXPECT_FALSE(controller_->anonymized_document().has_value());
    // One run at a time.
    EXPECT_EQ(controller_->anonymize(request(kLetter), &parent_), nullptr);
    wait_for_tasks();
    EXPECT_FALSE(controller_->is_running());
    // Exactly four entries, which also shows that the refused second call signalled nothing.
    // "finished" comes last, so its receiver already finds both documents and the rows in place.
    EXPECT_EQ(events_, (QStringList{"input", "output", "mappings", "finished"}));
    EXPECT_EQ(&controller_->session(), &session); // the same object holds the run's rows
    // A lower bound, since the exact number of rows depends on what the detector finds in the
    // letter.
    EXPECT_GE(session.mapping_count(), 3);
    ASSERT_TRUE(controller_->anonymized_document().has_value());
    EXPECT_FALSE(controller_->anonymized_document()->plain_text.contains(kFiscalCode));
    // The excluded e-mail address stays in clear text, and is not among the rows the outputs replaced.
    EXPECT_TRUE(controller_->anonymized_document()->plain_text.contains(kEmail));
    for (const MappingTriple& row : controller_->output_rows())
        EXPECT_NE(row.original, kEmail);
    EXPECT_EQ(controller_->loaded_document()->plain_text, kLetter);
    EXPECT_EQ(controller_->last_run_language(), QStringLiteral("it"));
    EXPECT_EQ(report_.language, QStringLiteral("it"));
    EXPECT_TRUE(report_.apply_exclusions);
    // The request lists one exclusion, kEmail, and it occurs in the letter, hence 1.
    EXPECT_EQ(report_.excluded_count, 1);
    EXPECT_TRUE(controller_->has_unsaved_mappings());
}

TEST_F(SessionControllerTest, ANewOrLoadedSessionReplacesWhatTheSameObjectHolds) {
    controller_->anonymize(request(kLetter), &parent_);
    wait_for_tasks();
    Session& session = controller_->session();
    // A copy, not a reference: the object stays the same while its id is overwritten by the calls
    // below.
    const QString first_id = session.id;
    events_.clear();

    Session stored(QStringLiteral("0A1B2C3D"));
    stored.register_alias(QStringLiteral("PERSON"), QStringLiteral("Giulia Verdi"),
                          QStringLiteral("Anna Neri"));
    controller_->adopt_session(stored);
    // The output document and its rows are dropped without an "output" or "mappings" signal, so a
    // view has to refresh them when it receives session_replaced.
    EXPECT_EQ(events_, QStringList{"session loaded"});
    EXPECT_EQ(&controller_->session(), &session);
    EXPECT_EQ(session.id, QStringLiteral("0A1B2C3D"));
    EXPECT_EQ(session.mapping_count(), 1);
    EXPECT_FALSE(controller_->has_unsaved_mappings()); // the rows of the file
    EXPECT_FALSE(controller_->anonymized_document().has_value());
    EXPECT_TRUE(controller_->loaded_document().has_value()); // the input stays
    EXPECT_TRUE(controller_->output_rows().empty());

    events_.clear();
    controller_->new_session();
    // Unlike adopting a stored session, starting a new one also signals the language, and does so
    // first. The input is cleared as well, again without an "input" signal of its own.
    EXPECT_EQ(events_, (QStringList{"ner", "session new"}));
    EXPECT_NE(session.id, QStringLiteral("0A1B2C3D"));
    EXPECT_NE(session.id, first_id);
    EXPECT_EQ(session.mapping_count(), 0);
    EXPECT_FALSE(controller_->loaded_document().has_value());
    // The de-anonymizer works on the session object it was made for.
    EXPECT_EQ(&controller_->deanonymizer().session, &session);

    events_.clear();
    // Changing the session directly signals nothing; the single "mappings" entry comes from
    // mappings_edited, which the caller must invoke after an edit.
    session.register_alias(QStringLiteral("PERSON"), QStringLiteral("Mario"), QStringLiteral("Luca"));
    controller_->mappings_edited();
    EXPECT_EQ(events_, QStringList{"mappings"});
    EXPECT_TRUE(controller_->has_unsaved_mappings());
    controller_->mark_session_saved();
    EXPECT_FALSE(controller_->has_unsaved_mappings());
}

TEST_F(SessionControllerTest, AResultForAReplacedOrCancelledRunChangesNothing) {
    QString long_text;
    for (int i = 0; i < 40; ++i)
        long_text += kLetter;
    // Replaced: the session changed while the run was in flight.
    controller_->anonymize(request(long_text), &parent_);
    controller_->new_session();
    const QString id = controller_->session().id;
    // Drops the "ner" and "session new" entries of new_session, so anything recorded from here on
    // could come only from the outdated run.
    events_.clear();
    wait_for_tasks();
    EXPECT_TRUE(events_.isEmpty()) << events_.join(", ").toStdString();
    EXPECT_EQ(controller_->session().id, id);
    EXPECT_EQ(controller_->session().mapping_count(), 0);
    EXPECT_FALSE(controller_->anonymized_document().has_value());

    // Cancelled through the busy indicator before the work began.
    {
        // The click has to happen while this object is alive, and the wait comes after the scope
        // has closed. A failing ASSERT leaves the function early, but the destructor still runs.
        BlockedPool pool;
        controller_->anonymize(request(long_text), &parent_);
        ui::BusyIndicator* indicator = shown_indicator();
        ASSERT_NE(indicator, nullptr);
        ASSERT_NE(indicator->cancel_button(), nullptr);
        indicator->cancel_button()->click();
    }
    wait_for_tasks();
    EXPECT_TRUE(events_.isEmpty()) << events_.join(", ").toStdString();
    EXPECT_EQ(controller_->session().mapping_count(), 0);
    EXPECT_FALSE(controller_->anonymized_document().has_value());
    // new_session had cleared the input, and the cancelled run did not store the one its request
    // carried.
    EXPECT_FALSE(controller_->loaded_document().has_value());
}

TEST_F(SessionControllerTest, ADeanonymizationWorksOnACopyAndHandsItsResultBack) {
    ui::RunRequest run = request(kLetter);
    // The run has to create a row for kEmail, because the loop below reads the alias from it.
    run.options.excluded_mappings.clear();
    controller_->anonymize(run, &parent_);
    wait_for_tasks();
    QString email_alias;
    for (const MappingTriple& row : controller_->session().iter_mappings())
        if (row.original == kEmail)
            email_alias = row.alias;
    ASSERT_FALSE(email_alias.isEmpty());
    const qsizetype rows = controller_->session().mapping_count();
    events_.clear();
    // The callbacks write here by reference during wait_for_tasks, so it must outlive each task.
    // It keeps its value between runs, but the three expected texts differ from one another, so a
    // callback that did not fire would be noticed.
    std::optional<QString> result;
    ui::DeanonymizeRequest plain{QStringLiteral("Scrivere a ") + email_alias, false, {}, {}, {}};
    controller_->deanonymize(plain, &parent_, [&](ui::TaskResult<QString>& r) { result = r.get(); });
    wait_for_tasks();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, QStringLiteral("Scrivere a ") + kEmail);
    // Excluded, the alias stays; as HTML, the markup stays.
    ui::DeanonymizeRequest html{
        QStringLiteral("<p><b>") + email_alias + QStringLiteral("</b></p>"), true, {}, {}, {}};
    controller_->deanonymize(html, &parent_, [&](ui::TaskResult<QString>& r) { result = r.get(); });
    wait_for_tasks();
    EXPECT_EQ(*result, QStringLiteral("<p><b>") + kEmail + QStringLiteral("</b></p>"));
    // The exclusion names the original value, not the alias that stands in the text.
    plain.excluded_mappings = {kEmail};
    controller_->deanonymize(plain, &parent_, [&](ui::TaskResult<QString>& r) { result = r.get(); });
    wait_for_tasks();
    EXPECT_EQ(*result, QStringLiteral("Scrivere a ") + email_alias);
    EXPECT_TRUE(events_.isEmpty()) << events_.join(", ").toStdString();
    EXPECT_EQ(controller_->session().mapping_count(), rows);
}

TEST_F(SessionControllerTest, TheNerLanguageIsStoredAndARefusedOneFallsBackToAutomatic) {
    EXPECT_EQ(controller_->ner_languages(), QStringList{"it"});
    EXPECT_TRUE(controller_->choose_ner_language(QStringLiteral("it")));
    EXPECT_EQ(SessionController::stored_ner_language(), std::optional<QString>("it"));
    EXPECT_EQ(controller_->detector()->get_override_language(), std::optional<QString>("it"));
    // A refusal does not keep the earlier choice: the "it" stored above is removed and the
    // detector's override is reset.
    EXPECT_FALSE(controller_->choose_ner_language(QStringLiteral("de")));
    EXPECT_FALSE(SessionController::stored_ner_language().has_value());
    EXPECT_FALSE(controller_->detector()->get_override_language().has_value());
    // One entry for the accepted choice and one for the refused one, since the refusal changes the
    // language too.
    EXPECT_EQ(events_, (QStringList{"ner", "ner"}));
    // A stored code the detector refuses is cleared when it is applied.
    QSettings().setValue(settings_keys::NER_LANGUAGE_OVERRIDE, QStringLiteral("fr"));
    controller_->apply_saved_ner_language();
    // toString gives an empty string for a missing key as well as for a blank value, so either
    // form of clearing passes.
    EXPECT_EQ(QSettings().value(settings_keys::NER_LANGUAGE_OVERRIDE).toString(), QString());
    QSettings().remove(settings_keys::NER_LANGUAGE_OVERRIDE);
}
