#pragma once
// The main window's working state in one place: the mapping session with its alias provider, anonymizer
// and de-anonymizer, the detector they use and its NER language, the loaded input document, the last
// anonymized document and the rows its outputs replaced. The panels read it and react to its signals;
// whatever changes that state goes through it. Runs work on a snapshot of the session off the GUI thread,
// and the session changes only when their result arrives.

#include "core/anonymizer.h"
#include "core/deanonymizer.h"
#include "core/detectors/alias_provider.h"
#include "core/detectors/presidio_detector.h"
#include "core/document_readers/document_models.h"
#include "core/document_writers/mapping_rows.h"
#include "core/session.h"
#include "ui/components/background_task.h"

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace velarion::ui {

// Why the session was replaced.
enum class SessionOrigin {
    New,    // a new empty session: the input and every output start afresh
    Loaded, // a saved session: the input stays, the outputs are emptied
};

// What one anonymization run is asked to do.
struct RunRequest {
    LoadedDocument input;          // the document to anonymize
    QString source_text;           // the text the language is detected in
    AnonymizeOptions options;      // the run's options; the language is resolved by the run
    QString primary_language;      // the fallback of the language detection
    bool apply_exclusions = false; // Apply variations rather than Anonymize
};

// What a finished run reports beside the state it changed.
struct RunReport {
    QStringList warnings;   // the anonymized document's warnings
    QString language;       // the language the run detected in
    QString language_error; // why the detection failed ("" when it did not)
    bool apply_exclusions = false;
    qsizetype excluded_count = 0; // the excluded mappings the run honoured
};

// What a de-anonymization is asked to do.
struct DeanonymizeRequest {
    QString text;         // the answer: its plain text, or its HTML document when `as_html`
    bool as_html = false; // the answer carries formatting: its markup is kept
    QSet<QString> excluded_mappings;
    QSet<QString> excluded_categories;
    QSet<QString> permanent_exclusions;
};

class SessionController : public QObject {
    Q_OBJECT
public:
    // `detector` is the shared detector when it could be built, `detector_error` why it could not (a run
    // then asks for the shared detector, and so reports what is missing). Starts with a new empty session
    // and the stored NER language applied.
    SessionController(std::optional<PresidioDetector> detector, QString detector_error,
                      QObject* parent = nullptr);
    ~SessionController() override;

    // ---- What it owns. The session, anonymizer and de-anonymizer keep their addresses for the
    // controller's life; a new or loaded session replaces what they hold.
    Session& session() const { return *session_; }
    Anonymizer& anonymizer() const { return *anonymizer_; }
    const DeAnonymizer& deanonymizer() const { return *deanonymizer_; }
    const std::optional<PresidioDetector>& detector() const { return detector_; }
    const QString& detector_error() const { return detector_error_; }
    const std::optional<LoadedDocument>& loaded_document() const { return loaded_; }
    const std::optional<AnonymizedDocument>& anonymized_document() const { return anonymized_; }
    // The session's rows the last run's outputs replaced (the preserved PDF replaces the same).
    const MappingRows& output_rows() const { return output_rows_; }
    // The language of the last run ("" before any run).
    const QString& last_run_language() const { return last_run_language_; }
    // The options the last run anonymized with, its language resolved (the defaults before any run).
    const AnonymizeOptions& last_run_options() const { return last_run_options_; }
    // Whether a run is in flight (the busy indicator keeps the user from starting anything meanwhile).
    bool is_running() const { return run_ && run_->is_running(); }

    // ---- Changes, on the GUI thread.
    // A new empty session (alias style read from the settings now) with the stored NER language applied;
    // the input and anonymized documents are dropped. Emits session_replaced(New).
    void new_session();
    // `loaded` in place of the current session with a new alias provider; the anonymized document is
    // dropped, the input document stays. Emits session_replaced(Loaded).
    void adopt_session(Session loaded);
    // The input document (none for free text); `clear_output` also drops the anonymized document.
    void set_loaded_document(std::optional<LoadedDocument> document, bool clear_output);
    void clear_anonymized_document();
    // Where the preserved form of the anonymized document was written, and what its writer said about it
    // (added to the document's warnings).
    void record_preserved_output(const QString& path, const QStringList& warnings);
    // The detector rebuilt after the preferences: the anonymizer uses it from now on. Emits
    // detector_changed.
    void set_detector(PresidioDetector detector);
    // The session's rows were changed in place (an alias edit, an import). Emits mappings_changed.
    void mappings_edited();
    // Whether the session holds rows or aliases that differ from those last saved or loaded.
    bool has_unsaved_mappings() const;
    void mark_session_saved();

    // ---- The NER language: the settings key is its record, the detector's override follows it.
    // The working languages the detector can serve, in their stored order (none without a detector).
    QStringList ner_languages() const;
    // The stored choice applied to the detector; a code the detector refuses is cleared from the store.
    // Emits ner_language_changed.
    void apply_saved_ner_language();
    // The user's choice (none: automatic) applied and stored. False when the detector has no model for
    // it: then detection is automatic again. Other errors of the detector are thrown and change nothing.
    // Does nothing without a detector.
    bool choose_ner_language(const std::optional<QString>& code);
    // The stored choice; none for automatic detection.
    static std::optional<QString> stored_ner_language();

    // ---- Work off the GUI thread.
    // Anonymizes the request's input on a copy of the session behind the busy indicator over
    // `indicator_parent`; Cancel stops it between its steps, and then nothing changes. A result replaces
    // the session's rows, the input and the anonymized documents (loaded_document_changed,
    // anonymized_document_changed, mappings_changed), then run_finished; a failure keeps the rows recorded
    // before it (mappings_changed), then run_failed. Null when a run is already in flight.
    BackgroundTask* anonymize(RunRequest request, QWidget* indicator_parent);
    // Puts the originals back into the request's text on a copy of the session behind the busy
    // indicator; `done` gets the result (or the failure). The session does not change.
    BackgroundTask* deanonymize(DeanonymizeRequest request, QWidget* indicator_parent,
                                std::function<void(TaskResult<QString>&)> done);

signals:
    // The session object holds another session now; every view of it starts afresh.
    void session_replaced(SessionOrigin origin);
    // The rows of the same session changed (a run, an edit, an import).
    void mappings_changed();
    void loaded_document_changed();
    void anonymized_document_changed();
    void detector_changed();
    void ner_language_changed();
    void run_finished(const RunReport& report);
    // A run failed with the message for the user.
    void run_failed(const QString& message);

private:
    void replace_session(Session session);
    // Applies `code` (none: automatic) to the detector; false when the detector refuses it.
    bool apply_ner_language(const std::optional<QString>& code);

    std::unique_ptr<Session> session_;
    std::shared_ptr<AliasProvider> alias_provider_;
    std::unique_ptr<Anonymizer> anonymizer_;
    std::unique_ptr<DeAnonymizer> deanonymizer_;
    std::optional<PresidioDetector> detector_;
    QString detector_error_;
    std::vector<MappingTriple> saved_rows_; // the rows as last saved or loaded
    // Counts the sessions: a run's result for an earlier one is dropped.
    quint64 generation_ = 0;

    std::optional<LoadedDocument> loaded_;
    std::optional<AnonymizedDocument> anonymized_;
    MappingRows output_rows_;
    QString last_run_language_;
    AnonymizeOptions last_run_options_;
    QPointer<BackgroundTask> run_;
};

} // namespace velarion::ui
