#include "ui/mapping_viewer.h"
#include "ui/mapping_viewer_support.h"

#include "core/detectors/entity_catalog.h"
#include "core/i18n.h"
#include "core/session.h"
#include "pytext/text.h"
#include "ui/components/user_prompt.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMetaObject>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <stdexcept>

namespace velarion::ui {

using mapping_viewer_detail::comparable_forms;
using mapping_viewer_detail::FlagGuard;

namespace {

// The alias the session holds for a row, kept on the alias item so that an edit the session cannot take
// puts it back.
constexpr int STORED_ALIAS_ROLE = Qt::UserRole + 1;

std::optional<QString> ask_text_with_dialog(QWidget* parent, const QString& title, const QString& label,
                                            const QString& text) {
    bool ok = false;
    const QString answer = QInputDialog::getText(parent, title, label, QLineEdit::Normal, text, &ok);
    if (!ok)
        return std::nullopt;
    return answer;
}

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

    category_layout_ = new QGridLayout();
    category_layout_->setHorizontalSpacing(16);
    category_layout_->setVerticalSpacing(6);
    category_layout_->setColumnStretch(5, 1);
    layout->addLayout(category_layout_);

    layout->addWidget(new QLabel(t(QStringLiteral("mapping.forced_label")), this));
    auto* forced_row = new QHBoxLayout();
    forced_input_ = new QLineEdit(this);
    forced_input_->setPlaceholderText(t(QStringLiteral("mapping.forced_placeholder")));
    add_forced_btn_ = new QPushButton(t(QStringLiteral("btn.add")), this);
    connect(add_forced_btn_, &QPushButton::clicked, this, &MappingViewer::on_add_forced_word);
    forced_row->addWidget(forced_input_);
    forced_row->addWidget(add_forced_btn_);
    layout->addLayout(forced_row);

    table_ = new QTableWidget(0, 4, this);
    table_->setHorizontalHeaderLabels(
        {t(QStringLiteral("mapping.col.exclude")), t(QStringLiteral("mapping.col.type")),
         t(QStringLiteral("mapping.col.original")), t(QStringLiteral("mapping.col.alias"))});
    table_->verticalHeader()->setVisible(false);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table_->setAlternatingRowColors(false);
    table_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(table_, &QWidget::customContextMenuRequested, this, &MappingViewer::show_table_context_menu);
    connect(table_, &QTableWidget::itemChanged, this, &MappingViewer::on_item_changed);
    QHeaderView* header = table_->horizontalHeader();
    header->setSectionResizeMode(COL_EXCLUDE, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(COL_TYPE, QHeaderView::Interactive);
    header->setSectionResizeMode(COL_ORIGINAL, QHeaderView::Stretch);
    header->setSectionResizeMode(COL_ALIAS, QHeaderView::Stretch);
    layout->addWidget(table_);

    auto* buttons = new QHBoxLayout();
    exclude_selected_permanent_btn_ =
        new QPushButton(t(QStringLiteral("mapping.exclude_permanent_selected")), this);
    connect(exclude_selected_permanent_btn_, &QPushButton::clicked, this,
            &MappingViewer::on_add_selected_to_permanent_exclusions);
    add_custom_permanent_btn_ = new QPushButton(t(QStringLiteral("mapping.add_custom_permanent")), this);
    connect(add_custom_permanent_btn_, &QPushButton::clicked, this,
            &MappingViewer::on_add_custom_permanent_exclusion);
    export_btn_ = new QPushButton(t(QStringLiteral("btn.export_mappings")), this);
    connect(export_btn_, &QPushButton::clicked, this, &MappingViewer::on_export);
    import_btn_ = new QPushButton(t(QStringLiteral("btn.import_mappings")), this);
    connect(import_btn_, &QPushButton::clicked, this, &MappingViewer::on_import);
    buttons->addWidget(exclude_selected_permanent_btn_);
    buttons->addWidget(add_custom_permanent_btn_);
    buttons->addStretch();
    buttons->addWidget(export_btn_);
    buttons->addWidget(import_btn_);
    layout->addLayout(buttons);
}

QCheckBox* MappingViewer::row_checkbox(int row) const {
    QWidget* cell = table_->cellWidget(row, COL_EXCLUDE);
    return cell != nullptr ? cell->findChild<QCheckBox*>() : nullptr;
}

void MappingViewer::refresh(Session& session) {
    if (session_ != nullptr && (session_ != &session || session_id_ != session.id))
        excluded_originals_.clear();
    session_ = &session;
    session_id_ = session.id;

    const QStringList types = detected_entity_types(session);
    rebuild_category_filters(types);
    const QSet<QString> present(types.begin(), types.end());
    excluded_categories_.intersect(present);

    const QSet<QString> permanent = comparable_forms(load_permanent_exclusions());
    FlagGuard guard(refreshing_);
    table_->setRowCount(0);
    QSet<QString> shown;
    for (const MappingTriple& mapping : session.iter_mappings()) {
        if (shown.contains(mapping.original))
            continue;
        shown.insert(mapping.original);
        const int row = table_->rowCount();
        table_->insertRow(row);

        auto* box = new QCheckBox();
        box->setChecked(row_is_excluded(mapping.original, mapping.entity_type, permanent));
        connect(box, &QCheckBox::toggled, this,
                [this, original = mapping.original, type = mapping.entity_type, box](bool checked) {
                    on_exclusion_changed(original, type, checked, box);
                });
        auto* cell = new QWidget();
        auto* cell_layout = new QHBoxLayout(cell);
        cell_layout->setContentsMargins(0, 0, 0, 0);
        cell_layout->addStretch();
        cell_layout->addWidget(box);
        cell_layout->addStretch();
        table_->setCellWidget(row, COL_EXCLUDE, cell);

        auto* type_item = new QTableWidgetItem(get_entity_label(mapping.entity_type));
        type_item->setData(Qt::UserRole, mapping.entity_type);
        type_item->setToolTip(mapping.entity_type);
        type_item->setFlags(type_item->flags() & ~Qt::ItemIsEditable);
        auto* original_item = new QTableWidgetItem(mapping.original);
        original_item->setFlags(original_item->flags() & ~Qt::ItemIsEditable);
        auto* alias_item = new QTableWidgetItem(mapping.alias);
        alias_item->setFlags(alias_item->flags() | Qt::ItemIsEditable);
        alias_item->setData(STORED_ALIAS_ROLE, mapping.alias);
        table_->setItem(row, COL_TYPE, type_item);
        table_->setItem(row, COL_ORIGINAL, original_item);
        table_->setItem(row, COL_ALIAS, alias_item);
        type_item->setTextAlignment(Qt::AlignCenter);
    }
}

void MappingViewer::restore_alias_cell(QTableWidgetItem* item, const QString& alias) {
    FlagGuard guard(refreshing_);
    item->setText(alias);
}

void MappingViewer::on_item_changed(QTableWidgetItem* item) {
    if (refreshing_ || item == nullptr || item->column() != COL_ALIAS || session_ == nullptr)
        return;
    const int row = item->row();
    QTableWidgetItem* original_item = table_->item(row, COL_ORIGINAL);
    QTableWidgetItem* type_item = table_->item(row, COL_TYPE);
    if (original_item == nullptr || type_item == nullptr)
        return;
    const QVariant type_data = type_item->data(Qt::UserRole);
    if (type_data.typeId() != QMetaType::QString || pytext::strip(original_item->text()).isEmpty())
        return;
    const QString entity_type = type_data.toString();
    // The session's key is the original exactly as found, blanks around it included; the trimmed text is
    // only tried when the session does not hold that key.
    const QString original = session_->get_alias(entity_type, original_item->text())
                                 ? original_item->text()
                                 : pytext::strip(original_item->text());
    const QString new_alias = pytext::strip(item->text());
    const QString stored_alias = item->data(STORED_ALIAS_ROLE).toString();

    // Message boxes and the signal wait until the edit has ended: a modal box inside the commit would take
    // the editor's focus (and commit it again), and a receiver of alias_changed rebuilds the table, which
    // deletes the item that is being edited.
    auto later = [this](std::function<void()> action) {
        QMetaObject::invokeMethod(this, std::move(action), Qt::QueuedConnection);
    };

    const std::optional<QString> current_alias = session_->get_alias(entity_type, original);
    if (current_alias && new_alias.isEmpty()) {
        restore_alias_cell(item, *current_alias);
        later(
            [this] { warn(this, t(QStringLiteral("msg.error")), t(QStringLiteral("mapping.empty_text"))); });
        return;
    }
    if (current_alias && new_alias == *current_alias)
        return;

    QString updated_alias;
    try {
        // Without a mapping for the row the session refuses with its not-found message.
        updated_alias = session_->update_alias(entity_type, original, new_alias);
    } catch (const std::exception& error) {
        restore_alias_cell(item, current_alias.value_or(stored_alias));
        const QString message = QString::fromStdString(error.what());
        later([this, message] {
            warn(this, t(QStringLiteral("msg.error")),
                 t(QStringLiteral("mapping.alias_not_applied"), {{QStringLiteral("error"), message}}));
        });
        return;
    }
    const bool renamed = updated_alias != new_alias;
    {
        FlagGuard guard(refreshing_);
        item->setData(STORED_ALIAS_ROLE, updated_alias);
        if (renamed)
            item->setText(updated_alias);
    }
    later([this, renamed, original, updated_alias] {
        if (renamed)
            inform(
                this, t(QStringLiteral("mapping.alias_updated_title")),
                t(QStringLiteral("mapping.alias_updated_msg"), {{QStringLiteral("alias"), updated_alias}}));
        emit alias_changed(original, updated_alias);
    });
}

} // namespace velarion::ui
