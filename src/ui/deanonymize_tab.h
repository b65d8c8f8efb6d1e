#pragma once
// The second of the result tabs: the assistant's answer (typed, pasted, dropped as text or read from a
// dropped file), the mappings of the session that will be resolved, the run that puts the originals back,
// and copying and saving its result.

#include <QKeySequence>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>

class QPushButton;
class QTableView;
class QTextEdit;

namespace velarion::ui {

class DropZone;
class MappingTableModel;
class MappingViewer;
class SessionController;

class DeanonymizeTab : public QWidget {
    Q_OBJECT
public:
    // `exclusions` is the mapping viewer whose exclusions every run honours; `window` is the main window, the
    // parent of the tab's menus and questions.
    DeanonymizeTab(SessionController& controller, const MappingViewer& exclusions, QWidget* window);

    // Puts the originals back into the answer, behind the busy indicator, and shows the result: a formatted
    // answer as HTML (its markup kept), otherwise as plain text. Refusals and failures are shown.
    void on_deanonymize();
    // The text of the first file (read off the GUI thread) replaces the answer; a failure is shown and the
    // answer stays as it was.
    void load_response_files(const QStringList& paths);
    // Empties the answer and the result (a new or loaded session).
    void clear_deanonymization();
    // Enabled exactly while the session has mappings; the tooltip names the shortcut, or says why it is
    // disabled.
    void update_deanon_button_state();
    // The keys that run De-anonymize from anywhere in the window (the first is named in the tooltip).
    static QList<QKeySequence> deanonymize_shortcuts();

    DropZone* response_drop() const { return response_drop_; }
    QTextEdit* response_edit() const { return response_edit_; }
    QTableView* deanon_mapping_table() const { return deanon_mapping_table_; }
    MappingTableModel* deanon_mapping_model() const { return model_; }
    QPushButton* deanonymize_button() const { return deanon_btn_; }
    QPushButton* deanon_copy_button() const { return deanon_copy_btn_; }
    QPushButton* deanon_save_button() const { return deanon_save_btn_; }
    QTextEdit* final_output() const { return final_output_; }

signals:
    void status_message(const QString& text, int timeout_ms);

private:
    void build();
    void refresh();
    // Copy and Save are enabled while there is a result.
    void update_result_actions();

    SessionController& controller_;
    const MappingViewer& exclusions_;
    QWidget* window_;
    DropZone* response_drop_ = nullptr;
    QTextEdit* response_edit_ = nullptr;
    QTableView* deanon_mapping_table_ = nullptr;
    MappingTableModel* model_ = nullptr;
    QPushButton* deanon_btn_ = nullptr;
    QPushButton* deanon_copy_btn_ = nullptr;
    QPushButton* deanon_save_btn_ = nullptr;
    QTextEdit* final_output_ = nullptr;
};

} // namespace velarion::ui
