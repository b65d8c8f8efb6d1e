#pragma once
// The first of the result tabs: the toolbar of the anonymization workflow (run, NER language, copy and
// save), and below it a placeholder while there is no output, otherwise the anonymized output in the
// selected mode; beside them the mapping views (Apply variations and the mapping viewer). The tab starts
// runs through the session controller and shows what they change.

#include "core/document_readers/document_models.h"

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QMenu;
class QPushButton;
class QScrollArea;
class QSplitter;
class QStackedWidget;
class QTextEdit;

namespace velarion::ui {

class EmptyState;
class InputPanel;
class MappingViewer;
class OutputActions;
class SessionController;
struct RunReport;
enum class SessionOrigin;

class AnonymizeTab : public QWidget {
    Q_OBJECT
public:
    // The label of each language in the NER-language menu: its own name.
    static const QList<std::pair<QString, QString>>& ner_language_names();
    // The keys that run Anonymize from anywhere in the window (the first is named in the button's tooltip).
    static QList<QKeySequence> anonymize_shortcuts();

    // `input` gives the run its text and document and the output its mode; `window` is the main window, the
    // parent of the tab's menus and questions.
    AnonymizeTab(SessionController& controller, const InputPanel& input, QWidget* window);

    // Anonymize, and Apply variations: a run of the input with the options of the settings and the mapping
    // viewer; the blank input and a missing session are refused.
    void on_anonymize();
    void on_apply_exclusions();
    // The NER language chosen in the menu (none: automatic); a language without a model is refused.
    void choose_ner_language(const std::optional<QString>& code);

    // Shows the anonymized document in the input's selected mode, or the placeholder without one.
    void render_output();

    QPushButton* anonymize_button() const { return anon_btn_; }
    QPushButton* apply_variations_button() const { return apply_btn_; }
    QPushButton* ner_language_button() const { return ner_lang_btn_; }
    QMenu* ner_language_menu() const { return ner_lang_menu_; }
    QStackedWidget* anon_stack() const { return anon_stack_; }
    QTextEdit* anon_output() const { return anon_output_; }
    // The mapping views with the viewer: reachable whenever the session has rows (they scroll where the
    // window is too low for them).
    QWidget* mapping_views_container() const { return mapping_container_; }
    QScrollArea* mapping_views_scroll() const { return mapping_scroll_; }
    QSplitter* content_splitter() const { return content_splitter_; }
    MappingViewer* mapping_viewer() const { return mapping_viewer_; }
    OutputActions* output_actions() const { return output_actions_; }

signals:
    void status_message(const QString& text, int timeout_ms);
    void document_warnings(const QStringList& warnings, const QString& title);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void size_mapping_views();
    void build();
    void anonymize_with_options(bool apply_exclusions);
    void populate_ner_language_menu();
    void sync_ner_language_menu();
    void update_anon_stack();
    void refresh_mapping_views();
    void on_session_replaced(SessionOrigin origin);
    void on_run_finished(const RunReport& report);
    void on_run_failed(const QString& message);

    SessionController& controller_;
    const InputPanel& input_;
    QWidget* window_;

    QPushButton* anon_btn_ = nullptr;
    QPushButton* apply_btn_ = nullptr;
    QPushButton* ner_lang_btn_ = nullptr;
    QMenu* ner_lang_menu_ = nullptr;
    QLabel* output_mode_label_ = nullptr;
    OutputActions* output_actions_ = nullptr;
    QStackedWidget* anon_stack_ = nullptr;
    EmptyState* anon_empty_ = nullptr;
    QTextEdit* anon_output_ = nullptr;
    QWidget* mapping_container_ = nullptr;
    QScrollArea* mapping_scroll_ = nullptr;
    QSplitter* content_splitter_ = nullptr;
    bool user_split_ = false; // the user has moved the handle between output and mapping views
    MappingViewer* mapping_viewer_ = nullptr;
};

} // namespace velarion::ui
