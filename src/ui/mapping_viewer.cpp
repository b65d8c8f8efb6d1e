/*
 * Shows one session's mappings in a table and carries alias edits back into it. The constructor
 * builds the widgets once; nothing can be edited into a session until refresh has stored one.
 * refresh copies the session's triples into the model, while an edit travels the other way: the
 * model's alias_typed signal reaches on_alias_typed, which calls the session's update_alias and
 * writes the outcome back into the row. refreshing_ keeps the two directions apart. What the user
 * must be told, and alias_changed itself, are queued until the cell edit is over.
 */
#include "ui/mapping_viewer.h"
#include "ui/mapping_viewer_support.h"

#include "core/anonymizer.h"
#include "core/detectors/entity_catalog.h"
#include "core/i18n.h"
#include "core/session.h"
#include "pytext/text.h"
#include "ui/components/flow_layout.h"
#include "ui/components/user_prompt.h"
#include "ui/mapping_table_model.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <stdexcept>

namespace velarion::ui {

using mapping_viewer_detail::FlagGuard;

namespace {

// The ok flag is what separates Cancel from an accepted empty line, since the returned string is
// empty in both cases. Cancel gives no value; OK on an empty field gives an empty string, which
// the caller can answer with a warning.
std::optional<QString> ask_text_with_dialog(QWidget* parent, const QString& title, const QString& label,
                                            const QString& text) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok)
        return std::nullopt;
    return answer;
}

// exec runs its own event loop and returns once an action is chosen or the menu is dismissed
// (null), so the caller may keep the menu on its stack.
QAction* run_menu(QMenu& menu, const QPoint& global_pos) {
    return menu.exec(global_pos);
}

} // namespace

MappingViewer::MappingViewer(QWidget* parent)
    : QWidget(parent), text_asker_(ask_text_with_dialog), menu_runner_(run_menu) {
    init_ui();
}

void MappingViewer::init_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 4, 0, 0);
    layout->setSpacing(8);

    category_label_ = new QLabel(t(QStringLiteral("mapping.category_excl_label")), this);
    layout->addWidget(category_label_);

    // The boxes wrap to the viewer's width, so a narrow window cuts none of them off.
    auto* categories = new QWidget(this);
    categories->setObjectName(QStringLiteral("categoryFilters"));
    category_layout_ = new FlowLayout(categories, 16, 6);
    layout->addWidget(categories);

    layout->addWidget(new QLabel(t(QStringLiteral("mapping.forced_label")), this));
    auto* forced_row = new QHBoxLayout();
    forced_input_ = new QLineEdit(this);
    forced_input_->setPlaceholderText(t(QStringLiteral("mapping.forced_placeholder")));
    add_forced_btn_ = new QPushButton(t(QStringLiteral("btn.add")), this);
    connect(add_forced_btn_, &QPushButton::clicked, this, &MappingViewer::on_add_forced_word);
    forced_row->addWidget(forced_input_);
    forced_row->addWidget(add_forced_btn_);
    layout->addLayout(forced_row);

    model_ = new MappingTableModel(MappingTableModel::Kind::Viewer, this);
    // The model asks this rule for a row's state, so a change to the viewer's exclusion sets needs
    // only exclusions_changed(), not new rows.
    model_->set_exclusion_rule([this](const QString& original, const QString& entity_type) {
        return row_is_excluded(original, entity_type);
    });
    connect(model_, &MappingTableModel::exclusion_toggled, this, &MappingViewer::on_exclusion_toggled);
    connect(model_, &MappingTableModel::alias_typed, this, &MappingViewer::on_alias_typed);
    table_ = new QTableView(this);
    table_->setModel(model_);
    // A view does not own its delegate, so the table is made its parent. COL_EXCLUDE has to stay
    // equal to the model's exclude_column(), 0 for the viewer kind.
    table_->setItemDelegateForColumn(COL_EXCLUDE, new CentredCheckDelegate(table_));
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setAlternatingRowColors(false);
    table_->setWordWrap(false);
    // Tab leaves the table for the next control; the arrow keys move between its cells.
    table_->setTabKeyNavigation(false);
    // With this policy the table emits the position in viewport coordinates, which is why
    // show_table_context_menu maps it through the viewport.
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    // At least six rows show whatever the room left beside the output; the viewer scrolls where it must.
    const int rows_shown = 6;
    // For example, a 24 pixel header, 30 pixel rows and a 1 pixel frame give 24 + 6 * 30 + 2 =
    // 206.
    table_->setMinimumHeight(table_->horizontalHeader()->sizeHint().height() +
                             rows_shown * table_->verticalHeader()->defaultSectionSize() +
                             2 * table_->frameWidth());
    connect(table_, &QWidget::customContextMenuRequested, this, &MappingViewer::show_table_context_menu);
    QHeaderView* header = table_->horizontalHeader();
    // Modes per section need the sections to exist, so the model must be set on the table before
    // these calls.
    header->setSectionResizeMode(COL_EXCLUDE, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(COL_TYPE, QHeaderView::Interactive);
    header->setSectionResizeMode(COL_ORIGINAL, QHeaderView::Stretch);
    header->setSectionResizeMode(COL_ALIAS, QHeaderView::Stretch);
    layout->addWidget(table_);

    // The buttons wrap where the viewer is narrow.
    auto* button_row = new QWidget(this);
    auto* buttons = new FlowLayout(button_row, 8, 6);
    exclude_selected_permanent_btn_ =
        new QPushButton(t(QStringLiteral("mapping.exclude_permanent_selected")), button_row);
    connect(exclude_selected_permanent_btn_, &QPushButton::clicked, this,
            &MappingViewer::on_add_selected_to_permanent_exclusions);
    add_custom_permanent_btn_ =
        new QPushButton(t(QStringLiteral("mapping.add_custom_permanent")), button_row);
    connect(add_custom_permanent_btn_, &QPushButton::clicked, this,
            &MappingViewer::on_add_custom_permanent_exclusion);
    export_btn_ = new QPushButton(t(QStringLiteral("btn.export_mappings")), button_row);
    connect(export_btn_, &QPushButton::clicked, this, &MappingViewer::on_export);
    import_btn_ = new QPushButton(t(QStringLiteral("btn.import_mappings")), button_row);
    connect(import_btn_, &QPushButton::clicked, this, &MappingViewer::on_import);
    buttons->addWidget(exclude_selected_permanent_btn_);
    buttons->addWidget(add_custom_permanent_btn_);
    buttons->addWidget(export_btn_);
    buttons->addWidget(import_btn_);
    layout->addWidget(button_row);
}

// Reads what the cell shows, whichever exclusion caused it. A row out of range gives an invalid
// index, whose empty value reads as unchecked.
bool MappingViewer::is_row_checked(int row) const {
    return model_->index(row, COL_EXCLUDE).data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
}

void MappingViewer::toggle_row(int row) {
    model_->setData(model_->index(row, COL_EXCLUDE), is_row_checked(row) ? Qt::Unchecked : Qt::Checked,
                    Qt::CheckStateRole);
}

void MappingViewer::refresh(Session& session) {
    // The old session is compared by address and by a copied id, never dereferenced, so it may
    // already be gone. The id catches a new session placed at the same address.
    if (session_ != nullptr && (session_ != &session || session_id_ != session.id))
        excluded_originals_.clear();
    session_ = &session;
    session_id_ = session.id;

    const std::vector<MappingTriple> mappings = session.iter_mappings();
    const QStringList types = detected_entity_types(mappings);
    rebuild_category_filters(types);
    const QSet<QString> present(types.begin(), types.end());
    // Exclusions of types the session no longer has are dropped: with A and B excluded and B and C
    // present, only B stays excluded.
    excluded_categories_.intersect(present);

    permanent_forms_ = permanent_word_forms(load_permanent_exclusions());
    // on_alias_typed returns at once while refreshing_ is set, so aliases written from the session
    // are not sent back to it as edits.
    FlagGuard guard(refreshing_);
    model_->set_rows(mappings);
    // Needed even when the rows are the same, because the sets changed above can flip the box of
    // an unchanged row.
    model_->exclusions_changed();
}

// Ends in one of four ways: an empty alias is undone, an equal one leaves the session alone, a
// refused one is undone with a message, and an accepted one is stored and announced. The row must
// exist, as the model's getters throw otherwise.
void MappingViewer::on_alias_typed(int row, const QString& text) {
    if (refreshing_ || session_ == nullptr)
        return;
    const QString cell_original = model_->original(row);
    const QString entity_type = model_->entity_type(row);
    if (entity_type.isEmpty() || pytext::strip(cell_original).isEmpty())
        return;
    // The session's key is the original exactly as found, blanks around it included; the trimmed text is
    // only tried when the session does not hold that key.
    const QString original =
        session_->get_alias(entity_type, cell_original) ? cell_original : pytext::strip(cell_original);
    // The session gets the trimmed alias, while text keeps what was typed for the cell.
    const QString new_alias = pytext::strip(text);
    const QString stored_alias = model_->stored_alias(row);

    // Message boxes and the signal wait until the edit has ended: a modal box inside the commit would take
    // the editor's focus (and commit it again), and a receiver of alias_changed refreshes the table while
    // the view still holds the edited cell.
    auto later = [this](std::function<void()> action) {
        // Being bound to this, a queued action is dropped if the viewer is destroyed first.
        // Actions must capture locals by value, since they run after this method has returned.
        QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
    };

    // Asked of the session rather than taken from the row, whose stored alias dates from when the
    // row was last set.
    const std::optional<QString> current_alias = session_->get_alias(entity_type, original);
    if (current_alias && new_alias.isEmpty()) {
        model_->set_alias(row, *current_alias, *current_alias);
        later(
            [this] { warn(this, t(QStringLiteral("msg.error")), t(QStringLiteral("mapping.empty_text"))); });
        return;
    }
    if (current_alias && new_alias == *current_alias) {
        // Nothing changes for the session; the cell keeps what was typed.
        model_->set_alias(row, text, stored_alias);
        return;
    }

    QString updated_alias;
    try {
        // Without a mapping for the row the session refuses with its not-found message.
        updated_alias = session_->update_alias(entity_type, original, new_alias);
    } catch (const std::exception& error) {
        const QString restored = current_alias.value_or(stored_alias);
        model_->set_alias(row, restored, stored_alias);
        // Copied here because the exception is gone by the time the queued box opens.
        const QString message = QString::fromStdString(error.what());
        later([this, message] {
            warn(this, t(QStringLiteral("msg.error")),
                 t(QStringLiteral("mapping.alias_not_applied"), {{QStringLiteral("error"), message}}));
        });
        return;
    }
    // The session may store another alias than the one asked for. Typing "Bob " and getting "Bob"
    // back leaves "Bob " in the cell; getting "Bob_2" back puts that in the cell and tells the
    // user.
    const bool renamed = updated_alias != new_alias;
    model_->set_alias(row, renamed ? updated_alias : text, updated_alias);
    later([this, renamed, original, updated_alias] {
        if (renamed)
            inform(
                this, t(QStringLiteral("mapping.alias_updated_title")),
                t(QStringLiteral("mapping.alias_updated_msg"), {{QStringLiteral("alias"), updated_alias}}));
        emit alias_changed(original, updated_alias);
    });
}

} // namespace velarion::ui
