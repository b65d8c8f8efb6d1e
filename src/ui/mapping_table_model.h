#pragma once
// The rows of a mapping session as a table model: one row per distinct original, its first mapping in
// session order, with the entity type's label, the original and the alias. The mapping viewer's model adds
// an exclusion column in front (a check box per row, its state decided by the viewer's rule) and an
// editable alias; the De-anonymize tab's model is read-only. A refresh updates the rows in place: a table
// of many rows keeps its scroll position and repaints at once.

#include "core/session.h"

#include <QAbstractTableModel>
#include <QString>
#include <QStyledItemDelegate>

#include <functional>
#include <vector>

namespace velarion::ui {

class MappingTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum class Kind {
        Viewer,  // exclusion column, type, original, editable alias
        ReadOnly // type, original, alias
    };
    // Whether a row's value stays in clear text (the viewer's rule).
    using ExclusionRule = std::function<bool(const QString& original, const QString& entity_type)>;

    explicit MappingTableModel(Kind kind, QObject* parent = nullptr);

    // The columns; exclude_column() is -1 for the read-only kind.
    int exclude_column() const { return kind_ == Kind::Viewer ? 0 : -1; }
    int type_column() const { return first_ + 0; }
    int original_column() const { return first_ + 1; }
    int alias_column() const { return first_ + 2; }

    // Shows `mappings` (triples in session order), one row per distinct original. When the rows shown
    // are the first rows of the new ones (a run added rows, aliases changed), they are updated in place and
    // the new ones appended; otherwise the model is reset.
    void set_rows(const std::vector<MappingTriple>& mappings);

    // The row's original (as stored, blanks included), entity type and the alias its cell shows.
    QString original(int row) const { return rows_.at(static_cast<size_t>(row)).original; }
    QString entity_type(int row) const { return rows_.at(static_cast<size_t>(row)).entity_type; }
    QString alias(int row) const { return rows_.at(static_cast<size_t>(row)).shown_alias; }
    // The alias the session held when the row was last set.
    QString stored_alias(int row) const { return rows_.at(static_cast<size_t>(row)).stored_alias; }
    // The cell shows `shown`; `stored` is what the session now holds.
    void set_alias(int row, const QString& shown, const QString& stored);

    void set_exclusion_rule(ExclusionRule rule) { rule_ = std::move(rule); }
    bool is_excluded(int row) const;
    // The rule's inputs changed: every check box is read again.
    void exclusions_changed();

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // A check box toggled (exclusion_toggled) or an alias typed (alias_typed); the receiver decides what
    // the row shows next.
    bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

signals:
    void exclusion_toggled(int row, bool checked);
    void alias_typed(int row, const QString& text);

private:
    struct Row {
        QString entity_type;
        QString label;
        QString original;
        QString shown_alias;
        QString stored_alias;
    };

    Kind kind_;
    int first_;
    std::vector<Row> rows_;
    ExclusionRule rule_;
};

// Draws a model's check boxes in the middle of their cells, and toggles them by a click there or the space
// bar, as a centred check box in a cell would.
class CentredCheckDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

protected:
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override;

private:
    QRect indicator_rect(const QStyleOptionViewItem& option) const;
};

} // namespace velarion::ui
