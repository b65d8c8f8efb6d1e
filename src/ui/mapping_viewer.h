#pragma once
// The current mapping session as a table of replacements, one row per original value, beside the editor:
// alias edits go straight into the session; row and category checkboxes exclude values from the next
// anonymization; temporary forced words and permanent exclusions are added here; mappings are exported and
// imported. The table is a model/view table (MappingTableModel) refreshed in place. The viewer holds a
// non-owning reference to the session given to its last refresh (the session controller owns it) and calls
// only the session's, export's and import's own operations.

#include <QHash>
#include <QList>
#include <QPoint>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QAction;
class QCheckBox;

class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;

namespace velarion {
class Session;
struct MappingEntry;
using MappingTriple = MappingEntry;
} // namespace velarion

namespace velarion::ui {

class FlowLayout;
class MappingTableModel;

class MappingViewer : public QWidget {
    Q_OBJECT

public:
    // Columns of the table.
    enum Column { COL_EXCLUDE = 0, COL_TYPE = 1, COL_ORIGINAL = 2, COL_ALIAS = 3 };

    // Asks for one line of text: the title, the label and the text filled in; no value when cancelled.
    using TextAsker = std::function<std::optional<QString>(QWidget* parent, const QString& title,
                                                           const QString& label, const QString& text)>;
    // Runs a context menu at a global position; returns the action chosen, null when dismissed.
    using MenuRunner = std::function<QAction*(QMenu& menu, const QPoint& global_pos)>;

    explicit MappingViewer(QWidget* parent = nullptr);

    // Shows `session`'s rows and its categories; `session` must outlive the viewer's use of it (until the
    // next refresh). The rows shown are updated in place. Giving another session than the last one (another
    // object or another id) starts the row exclusions afresh: they belong to the values of one session.
    void refresh(Session& session);

    // The user's temporary choices, as copies.
    QSet<QString> get_excluded_mappings() const { return excluded_originals_; }
    QSet<QString> get_excluded_categories() const { return excluded_categories_; }
    void set_excluded_categories(const QSet<QString>& categories);
    QSet<QString> get_forced_words() const { return forced_words_; }
    void reset_forced_words();

    // The commands behind the buttons and the table's context menu.
    void on_export();
    void on_import();
    void on_add_forced_word();
    void on_add_selected_to_permanent_exclusions();
    void on_add_custom_permanent_exclusion();
    void show_table_context_menu(const QPoint& viewport_pos);

    // The selected rows' originals, trimmed, distinct and non-empty, in the selection model's order.
    QStringList selected_originals() const;

    // The permanent exclusions in the settings store, and their writer (sorted by code point, then synced).
    static QSet<QString> load_permanent_exclusions();
    static void save_permanent_exclusions(const QSet<QString>& exclusions);

    // Replace the input dialog and the menu's event loop (tests answer them directly).
    void set_text_asker(TextAsker asker) { text_asker_ = std::move(asker); }
    void set_menu_runner(MenuRunner runner) { menu_runner_ = std::move(runner); }

    // The widgets, for the main window's layout and for tests.
    QTableView* table() const { return table_; }
    MappingTableModel* model() const { return model_; }
    QLineEdit* forced_input() const { return forced_input_; }
    QPushButton* add_forced_button() const { return add_forced_btn_; }
    QPushButton* exclude_selected_permanent_btn() const { return exclude_selected_permanent_btn_; }
    QPushButton* add_custom_permanent_btn() const { return add_custom_permanent_btn_; }
    QPushButton* export_button() const { return export_btn_; }
    QPushButton* import_button() const { return import_btn_; }
    // The category boxes, in a row that wraps to the viewer's width.
    FlowLayout* category_layout() const { return category_layout_; }
    const QHash<QString, QCheckBox*>& category_checkboxes() const { return category_checkboxes_; }
    const QStringList& entity_types() const { return entity_types_; }
    // Whether a row's exclusion box is checked, and a click on it (as the user toggles it).
    bool is_row_checked(int row) const;
    void toggle_row(int row);

signals:
    // The user toggled a row's exclusion checkbox.
    void exclusion_changed(const QString& original, bool is_excluded);
    void category_exclusion_changed(const QString& entity_type, bool excluded);
    // The permanent exclusions were saved.
    void permanent_exclusions_changed();
    // The session took an alias edit: the original and the alias actually stored. Delivered after the edit
    // has ended, so a receiver may rebuild the table.
    void alias_changed(const QString& original, const QString& alias);
    // An import replaced or merged the session's mappings (the viewer has already refreshed itself).
    void mappings_changed();

private:
    void init_ui();
    void on_alias_typed(int row, const QString& text);

    // The session's entity types in one order whatever the order they were found in: the catalogue's, then
    // types it does not know in the order of their first row, forced words last.
    static QStringList detected_entity_types(const std::vector<MappingTriple>& mappings);
    void rebuild_category_filters(const QStringList& entity_types);
    void on_exclusion_toggled(int row, bool excluded);
    void on_category_exclusion_changed(const QString& entity_type);
    // Reads the permanent exclusions again and has every row box follow the rule.
    void sync_row_exclusion_checkboxes();
    bool row_is_excluded(const QString& original, const QString& entity_type) const;

    QLabel* category_label_ = nullptr;
    FlowLayout* category_layout_ = nullptr;
    QHash<QString, QCheckBox*> category_checkboxes_;
    QStringList entity_types_;
    QLineEdit* forced_input_ = nullptr;
    QPushButton* add_forced_btn_ = nullptr;
    QTableView* table_ = nullptr;
    MappingTableModel* model_ = nullptr;
    QPushButton* exclude_selected_permanent_btn_ = nullptr;
    QPushButton* add_custom_permanent_btn_ = nullptr;
    QPushButton* export_btn_ = nullptr;
    QPushButton* import_btn_ = nullptr;

    QSet<QString> excluded_originals_;
    QSet<QString> excluded_categories_;
    QSet<QString> forced_words_;
    bool refreshing_ = false;
    QSet<QString> permanent_forms_; // the permanent exclusions as last read (permanent_word_forms)
    Session* session_ = nullptr;
    QString session_id_;

    TextAsker text_asker_;
    MenuRunner menu_runner_;
};

} // namespace velarion::ui
