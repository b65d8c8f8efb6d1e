/*
 * Shows mapping triples as a flat table of type, original and alias, with an extra check column
 * and editable aliases in the Viewer kind. Rows come in through set_rows, which updates the table
 * in place when it can. User edits are not stored here: setData turns them into signals, and the
 * listener answers through set_alias, or by changing what the exclusion rule says. The delegate at
 * the end draws the check box in the middle of its cell and sends clicks and key presses back
 * through setData.
 */
#include "ui/mapping_table_model.h"

#include "core/detectors/entity_catalog.h"
#include "core/i18n.h"

#include <QApplication>
#include <QHash>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QSet>
#include <QStyle>

namespace velarion::ui {

// first_ makes room for the check column, so columnCount gives 4 for a Viewer and 3 otherwise.
MappingTableModel::MappingTableModel(Kind kind, QObject* parent)
    : QAbstractTableModel(parent), kind_(kind), first_(kind == Kind::Viewer ? 1 : 0) {}

// The new list is built in full and then compared with the one shown. With A, B shown, a list A,
// B, C only appends C, while A, C or A alone resets the model, which costs the views their
// selection.
void MappingTableModel::set_rows(const std::vector<MappingTriple>& mappings) {
    std::vector<Row> rows;
    rows.reserve(mappings.size());
    QSet<QString> seen;
    seen.reserve(static_cast<qsizetype>(mappings.size()));
    QHash<QString, QString> labels;
    for (const MappingTriple& mapping : mappings) {
        // The first triple of an original wins; later ones are dropped even if their type or alias
        // differs.
        if (seen.contains(mapping.original))
            continue;
        seen.insert(mapping.original);
        // Each entity type's label is looked up once per call, however many rows share it.
        auto label = labels.find(mapping.entity_type);
        if (label == labels.end())
            label = labels.insert(mapping.entity_type, get_entity_label(mapping.entity_type));
        rows.push_back({mapping.entity_type, *label, mapping.original, mapping.alias, mapping.alias});
    }

    const size_t kept = rows_.size();
    // Only the originals decide whether rows can stay; a changed type or alias is handled as an
    // update. An empty table counts as a prefix of any list, so a first fill is an insertion and
    // not a reset.
    bool prefix = kept <= rows.size();
    for (size_t i = 0; prefix && i < kept; ++i)
        prefix = rows_[i].original == rows[i].original;
    if (!prefix) {
        beginResetModel();
        rows_ = std::move(rows);
        endResetModel();
        return;
    }
    // The rows shown stay where they are; what changed in them is repainted, the new ones are appended.
    int first_changed = -1, last_changed = -1;
    for (size_t i = 0; i < kept; ++i) {
        Row& old = rows_[i];
        const Row& now = rows[i];
        // New rows carry the mapping's alias in both fields, so a shown text that set_alias made
        // different from the stored one gives way to the mapping's alias here.
        if (old.entity_type != now.entity_type || old.shown_alias != now.shown_alias ||
            old.stored_alias != now.stored_alias) {
            old = now;
            if (first_changed < 0)
                first_changed = static_cast<int>(i);
            last_changed = static_cast<int>(i);
        }
    }
    // One signal spans the first to the last changed row, unchanged ones between them included:
    // changes in rows 2 and 7 repaint 2 to 7.
    if (first_changed >= 0)
        emit dataChanged(index(first_changed, 0), index(last_changed, columnCount() - 1));
    if (rows.size() > kept) {
        // Qt takes the last index inclusively: with 3 rows kept out of 5, rows 3 to 4 are
        // announced. The announcement must come before the vector grows.
        beginInsertRows({}, static_cast<int>(kept), static_cast<int>(rows.size()) - 1);
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin() + static_cast<std::ptrdiff_t>(kept)),
                     std::make_move_iterator(rows.end()));
        endInsertRows();
    }
}

void MappingTableModel::set_alias(int row, const QString& shown, const QString& stored) {
    // A row outside the table makes at() throw std::out_of_range; a negative one turns into a huge
    // index and throws as well.
    Row& r = rows_.at(static_cast<size_t>(row));
    r.shown_alias = shown;
    r.stored_alias = stored;
    const QModelIndex cell = index(row, alias_column());
    emit dataChanged(cell, cell);
}

bool MappingTableModel::is_excluded(int row) const {
    const Row& r = rows_.at(static_cast<size_t>(row));
    // Without a rule nothing is excluded. The rule is asked on each call and its answer is not
    // kept, so a change in it reaches the screen only after a repaint signal such as the one from
    // exclusions_changed.
    return rule_ && rule_(r.original, r.entity_type);
}

void MappingTableModel::exclusions_changed() {
    // Other kinds have no check column to refresh, and an empty table has no last row to name in
    // the signal.
    if (kind_ != Kind::Viewer || rows_.empty())
        return;
    emit dataChanged(index(0, exclude_column()), index(rowCount() - 1, exclude_column()),
                     {Qt::CheckStateRole});
}

int MappingTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int MappingTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : first_ + 3;
}

QVariant MappingTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const Row& row = rows_[static_cast<size_t>(index.row())];
    const int column = index.column();
    // The check column answers for its state alone, so no text appears beside the box.
    if (column == exclude_column())
        return role == Qt::CheckStateRole ? QVariant(is_excluded(index.row()) ? Qt::Checked : Qt::Unchecked)
                                          : QVariant();
    if (column == type_column()) {
        switch (role) {
        case Qt::DisplayRole:
        case Qt::EditRole:
            return row.label;
        // The raw entity type stays reachable behind the translated label, as user data and as the
        // tooltip.
        case Qt::UserRole:
        case Qt::ToolTipRole:
            return row.entity_type;
        case Qt::TextAlignmentRole:
            return QVariant::fromValue(Qt::Alignment(Qt::AlignCenter));
        default:
            return {};
        }
    }
    if (role != Qt::DisplayRole && role != Qt::EditRole)
        return {};
    // The alias cell gives the shown text; the stored alias is not available through any role.
    return column == original_column() ? row.original : row.shown_alias;
}

QVariant MappingTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    if (section == exclude_column())
        return t(QStringLiteral("mapping.col.exclude"));
    if (section == type_column())
        return t(QStringLiteral("mapping.col.type"));
    if (section == original_column())
        return t(QStringLiteral("mapping.col.original"));
    if (section == alias_column())
        return t(QStringLiteral("mapping.col.alias"));
    return {};
}

Qt::ItemFlags MappingTableModel::flags(const QModelIndex& index) const {
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags flags = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == exclude_column())
        flags |= Qt::ItemIsUserCheckable;
    if (kind_ == Kind::Viewer && index.column() == alias_column())
        flags |= Qt::ItemIsEditable;
    return flags;
}

bool MappingTableModel::setData(const QModelIndex& index, const QVariant& value, int role) {
    if (!index.isValid() || index.row() >= rowCount())
        return false;
    if (index.column() == exclude_column() && role == Qt::CheckStateRole) {
        // The listener is told first and the cell repainted after, so the box is redrawn from the
        // rule's answer. If a directly connected listener leaves the rule unchanged, the box goes
        // back to its former state.
        emit exclusion_toggled(index.row(), value.value<Qt::CheckState>() == Qt::Checked);
        emit dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }
    if (kind_ == Kind::Viewer && index.column() == alias_column() && role == Qt::EditRole) {
        // Returning true means the text was passed on, not that it was accepted: the cell keeps
        // its old alias until set_alias is called.
        emit alias_typed(index.row(), value.toString());
        return true;
    }
    return false;
}

// ---- The centred check box ----------------------------------------------------------------------------

QRect CentredCheckDelegate::indicator_rect(const QStyleOptionViewItem& option) const {
    const QStyle* style = option.widget ? option.widget->style() : QApplication::style();
    const int w = style->pixelMetric(QStyle::PM_IndicatorWidth, &option, option.widget);
    const int h = style->pixelMetric(QStyle::PM_IndicatorHeight, &option, option.widget);
    // Painting, size hint and hit test share this rectangle, so the clickable area matches the
    // drawn box. In a cell spanning x 0 to 99 the centre is 49, and a box 16 wide starts at 41.
    return QRect(option.rect.center().x() - w / 2, option.rect.center().y() - h / 2, w, h);
}

void CentredCheckDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const {
    QStyleOptionViewItem cell = option;
    initStyleOption(&cell, index);
    const QStyle* style = cell.widget ? cell.widget->style() : QApplication::style();
    // The cell's background (selection included) across its whole width, then the box alone in its middle.
    cell.features &= ~QStyleOptionViewItem::HasCheckIndicator;
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell, painter, cell.widget);
    QStyleOptionViewItem box = cell;
    box.rect = indicator_rect(option);
    // The state flags are cleared first so that exactly one is set afterwards; a partly checked
    // value is drawn as unchecked.
    box.state &= ~(QStyle::State_On | QStyle::State_Off | QStyle::State_NoChange);
    box.state |= index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked ? QStyle::State_On
                                                                                       : QStyle::State_Off;
    // Drawn in the check boxes' own palette, which the theme gives a frame and a tick that stand out from its
    // surfaces; the table's palette would draw the frame in a shade of the window colour, lost in the dark.
    box.palette = QApplication::palette("QCheckBox");
    style->drawPrimitive(QStyle::PE_IndicatorItemViewItemCheck, &box, painter, cell.widget);
}

QSize CentredCheckDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    const QRect box = indicator_rect(option);
    // Leaves at least 8 pixels across and 4 down around the box: a 16 by 16 indicator asks for 24
    // by 20 or more.
    return QStyledItemDelegate::sizeHint(option, index).expandedTo(box.size() + QSize(8, 4));
}

bool CentredCheckDelegate::editorEvent(QEvent* event, QAbstractItemModel* model,
                                       const QStyleOptionViewItem& option, const QModelIndex& index) {
    // Cells without a check box lack the checkable flag and are left alone here.
    if (!(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled))
        return false;
    const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
    switch (event->type()) {
    case QEvent::MouseButtonRelease: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // The toggle happens on release, and only for the left button inside the box; a click
        // elsewhere in the cell does not change it.
        if (mouse->button() != Qt::LeftButton ||
            !indicator_rect(option).contains(mouse->position().toPoint()))
            return false;
        break;
    }
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseButtonPress: {
        // Taken here, so that a click on the box does not also start anything else.
        const auto* mouse = static_cast<QMouseEvent*>(event);
        return mouse->button() == Qt::LeftButton &&
               indicator_rect(option).contains(mouse->position().toPoint());
    }
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Space and Select toggle the current cell as a click would; other keys are left to the
        // view.
        if (key != Qt::Key_Space && key != Qt::Key_Select)
            return false;
        break;
    }
    default:
        return false;
    }
    // Reached only by a valid release or key press. The model gets the opposite of the state read
    // above and decides what becomes of it.
    return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
}

} // namespace velarion::ui
