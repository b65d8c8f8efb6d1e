#include "ui/session_controller.h"

#include "core/deanonymizer_html.h"
#include "core/document_outputs.h"
#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/run_options.h"
#include "core/settings_store.h"

#include <QSettings>

#include <stdexcept>

namespace velarion::ui {

namespace {

AliasStyle stored_alias_style() {
    try {
        return alias_style_from_value(
            QSettings().value(settings_keys::ALIAS_STYLE, QStringLiteral("plausible")).toString());
    } catch (const std::exception&) {
        return AliasStyle::PLAUSIBLE; // an unknown stored value: the default style
    }
}

// An anonymizer over `session` and `provider` with the window's detector; without one the run asks for the
// shared detector, and so reports what is missing (or uses the models installed since).
std::unique_ptr<Anonymizer> make_anonymizer(Session& session, AliasProvider& provider,
                                            const std::optional<PresidioDetector>& detector) {
    if (detector)
        return std::make_unique<Anonymizer>(session, provider, *detector);
    return std::make_unique<Anonymizer>(session, provider, [](const QString& text, const QString& language) {
        return PresidioDetector::instance().detect(text, language);
    });
}

// What a run hands back: the session copy with the rows it recorded, and its document or its failure.
struct RunOutcome {
    Session session;
    LoadedDocument input;
    std::optional<AnonymizedDocument> document;
    QString error;
    RunLanguage language;
    AnonymizeOptions options;
};

} // namespace

SessionController::SessionController(std::optional<PresidioDetector> detector, QString detector_error,
                                     QObject* parent)
    : QObject(parent), session_(std::make_unique<Session>()),
      deanonymizer_(std::make_unique<DeAnonymizer>(*session_)), detector_(std::move(detector)),
      detector_error_(std::move(detector_error)) {
    replace_session(Session());
    apply_saved_ner_language();
}

SessionController::~SessionController() = default;

void SessionController::replace_session(Session session) {
    ++generation_;
    // The session object keeps its address, so the de-anonymizer's and every view's reference stays good. The
    // anonymizer refers to the alias provider too: it goes before its provider, and comes back over the new
    // one (a run still in flight holds the previous provider and finishes with it).
    anonymizer_.reset();
    *session_ = std::move(session);
    alias_provider_ = std::make_shared<AliasProvider>(stored_alias_style());
    anonymizer_ = make_anonymizer(*session_, *alias_provider_, detector_);
    saved_rows_.clear();
    anonymized_.reset();
    output_rows_.clear();
    last_run_options_ = AnonymizeOptions();
}

void SessionController::new_session() {
    replace_session(Session());
    loaded_.reset();
    apply_saved_ner_language();
    emit session_replaced(SessionOrigin::New);
}

void SessionController::adopt_session(Session loaded) {
    replace_session(std::move(loaded));
    // The rows are those of the file just read.
    mark_session_saved();
    emit session_replaced(SessionOrigin::Loaded);
}

void SessionController::set_loaded_document(std::optional<LoadedDocument> document, bool clear_output) {
    loaded_ = std::move(document);
    emit loaded_document_changed();
    if (clear_output)
        clear_anonymized_document();
}

void SessionController::clear_anonymized_document() {
    if (!anonymized_)
        return;
    anonymized_.reset();
    emit anonymized_document_changed();
}

void SessionController::record_preserved_output(const QString& path, const QStringList& warnings) {
    if (!anonymized_)
        return;
    anonymized_->preserved_output_path = path;
    anonymized_->warnings += warnings;
}

void SessionController::set_detector(PresidioDetector detector) {
    detector_ = std::move(detector);
    detector_error_.clear();
    anonymizer_->set_detector(*detector_);
    emit detector_changed();
}

void SessionController::mappings_edited() {
    emit mappings_changed();
}

bool SessionController::has_unsaved_mappings() const {
    // Rows compared whole: an alias edited or an import that keeps the count is a change too.
    return session_->mapping_count() > 0 && session_->iter_mappings() != saved_rows_;
}

void SessionController::mark_session_saved() {
    saved_rows_ = session_->iter_mappings();
}

// ---- The NER language --------------------------------------------------------------------------------

QStringList SessionController::ner_languages() const {
    QStringList languages;
    if (!detector_)
        return languages;
    const QStringList& supported = detector_->supported_languages();
    for (const QString& code : get_working_languages())
        if (supported.contains(code))
            languages << code;
    return languages;
}

std::optional<QString> SessionController::stored_ner_language() {
    const QVariant stored = QSettings().value(settings_keys::NER_LANGUAGE_OVERRIDE, QString());
    const QString code = stored.typeId() == QMetaType::QString ? stored.toString() : QString();
    return code.isEmpty() ? std::nullopt : std::optional<QString>(code);
}

bool SessionController::apply_ner_language(const std::optional<QString>& code) {
    try {
        if (code)
            detector_->set_override_language(*code);
        else
            detector_->clear_override_language();
    } catch (const std::invalid_argument&) {
        detector_->clear_override_language();
        return false;
    }
    return true;
}

void SessionController::apply_saved_ner_language() {
    if (detector_ && !apply_ner_language(stored_ner_language()))
        QSettings().setValue(settings_keys::NER_LANGUAGE_OVERRIDE, QString());
    emit ner_language_changed();
}

bool SessionController::choose_ner_language(const std::optional<QString>& code) {
    if (!detector_)
        return true;
    const bool applied = apply_ner_language(code);
    QSettings().setValue(settings_keys::NER_LANGUAGE_OVERRIDE,
                         applied ? code.value_or(QString()) : QString());
    emit ner_language_changed();
    return applied;
}

// ---- Work off the GUI thread ----------------------------------------------------------------------------

BackgroundTask* SessionController::anonymize(RunRequest request, QWidget* indicator_parent) {
    if (is_running())
        return nullptr;
    const quint64 generation = generation_;
    // The work has the session's copy, the alias provider (no one else uses it while the run lasts: a new
    // session makes a new one) and the detector's handle; nothing of the window.
    auto work = [snapshot = *session_, provider = alias_provider_, detector = detector_,
                 request](TaskControl& control) mutable {
        RunOutcome outcome{std::move(snapshot), request.input, std::nullopt, QString(), {}, request.options};
        if (control.cancelled())
            return outcome;
        outcome.language = resolve_run_language(detector, request.source_text, request.primary_language);
        outcome.options.language = outcome.language.code;
        if (control.cancelled())
            return outcome;
        const std::unique_ptr<Anonymizer> anonymizer = make_anonymizer(outcome.session, *provider, detector);
        try {
            outcome.document = anonymize_loaded_document(request.input, *anonymizer, outcome.options);
        } catch (...) {
            // The rows recorded before the failure are in the session copy and stay.
            outcome.error = task_error_text(std::current_exception());
        }
        return outcome;
    };
    auto done = [this, generation,
                 apply_exclusions = request.apply_exclusions](TaskResult<RunOutcome>& result) {
        // A cancelled run, or one for a session that was replaced meanwhile, changes nothing.
        if (result.cancelled || generation != generation_)
            return;
        if (result.error) {
            emit run_failed(result.error_text());
            return;
        }
        RunOutcome& outcome = *result.value;
        *session_ = std::move(outcome.session);
        if (!outcome.error.isEmpty()) {
            emit mappings_changed();
            emit run_failed(outcome.error);
            return;
        }
        loaded_ = std::move(outcome.input);
        anonymized_ = std::move(outcome.document);
        output_rows_ = rows_replaced_by(*session_, outcome.options);
        last_run_language_ = outcome.language.code;
        last_run_options_ = outcome.options;
        emit loaded_document_changed();
        emit anonymized_document_changed();
        emit mappings_changed();
        emit run_finished({anonymized_->warnings, outcome.language.code, outcome.language.detection_error,
                           apply_exclusions, outcome.options.excluded_mappings.size()});
    };
    run_ = BackgroundTask::start(this, std::move(work), std::move(done));
    show_busy_indicator(indicator_parent, run_, t(QStringLiteral("main.busy.anonymize")), true);
    return run_;
}

BackgroundTask* SessionController::deanonymize(DeanonymizeRequest request, QWidget* indicator_parent,
                                               std::function<void(TaskResult<QString>&)> done) {
    auto work = [snapshot = *session_, request](TaskControl&) {
        const DeAnonymizer deanonymizer(snapshot);
        if (request.as_html)
            return deanonymize_html(deanonymizer, request.text, request.excluded_mappings,
                                    request.excluded_categories, request.permanent_exclusions);
        return deanonymizer.deanonymize(request.text, request.excluded_mappings, request.excluded_categories,
                                        request.permanent_exclusions);
    };
    BackgroundTask* task = BackgroundTask::start(this, std::move(work), std::move(done));
    show_busy_indicator(indicator_parent, task, t(QStringLiteral("main.busy.deanonymize")));
    return task;
}

} // namespace velarion::ui
