// The viewer's exclusion state: row checkboxes, the category grid, temporary forced words and the permanent
// exclusions in the settings store.

#include "core/anonymizer.h"
#include "core/detectors/entity_catalog.h"
#include "core/i18n.h"
#include "core/session.h"
#include "core/settings_store.h"
#include "pytext/text.h"
#include "ui/mapping_table_model.h"
#include "ui/mapping_viewer.h"
#include "ui/mapping_viewer_support.h"

#include "ui/components/flow_layout.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <memory>

namespace velarion::ui {

using mapping_viewer_detail::FlagGuard;

// Reads the store at each call instead of keeping a copy, so a caller sees what
// save_permanent_exclusions last wrote. The set drops duplicates and the stored order.
QSet<QString> MappingViewer::load_permanent_exclusions() {
    const std::unique_ptr<QSettings> settings = app_settings();
    const QStringList words = read_string_list(*settings, settings_keys::PERMANENT_EXCLUSIONS);
    return QSet<QString>(words.begin(), words.end());
}

void MappingViewer::save_permanent_exclusions(const QSet<QString>& exclusions) {
    // A QSet iterates in no fixed order, so sorting makes the same words give the same stored
    // list. That list replaces the old one whole: the caller passes the full set, not just the
    // words it adds.
    QStringList sorted(exclusions.begin(), exclusions.end());
    std::sort(sorted.begin(), sorted.end(), pytext::cp_less);
    const std::unique_ptr<QSettings> settings = app_settings();
    settings->setValue(settings_keys::PERMANENT_EXCLUSIONS, sorted);
    settings->sync();
}

// One of three rules is enough: the value itself, a form of a permanent word, or its category.
// permanent_forms_ is a cache of the settings, so refresh it before asking when the stored list
// may have changed, as on_exclusion_toggled does.
bool MappingViewer::row_is_excluded(const QString& original, const QString& entity_type) const {
    return excluded_originals_.contains(original) || is_permanent_word(permanent_forms_, original) ||
           excluded_categories_.contains(entity_type);
}

// Lists each type once: catalogue types in catalogue order, then unknown ones as first met, then
// FORCED. With A before B in the catalogue, and neither Z nor FORCED in it, rows of types B, Z,
// FORCED, A, B give A, B, Z, FORCED.
QStringList MappingViewer::detected_entity_types(const std::vector<MappingTriple>& mappings) {
    QStringList found;
    for (const MappingTriple& mapping : mappings)
        if (!found.contains(mapping.entity_type))
            found.append(mapping.entity_type);
    static const QStringList catalogue =
        get_entity_types_for_languages({QStringLiteral("it"), QStringLiteral("en"), QStringLiteral("de"),
                                        QStringLiteral("fr"), QStringLiteral("es")});
    const QString forced = QStringLiteral("FORCED");
    QStringList types;
    for (const QString& type : catalogue)
        if (found.contains(type))
            types.append(type);
    for (const QString& type : found)
        if (!catalogue.contains(type) && type != forced)
            types.append(type);
    if (found.contains(forced))
        types.append(forced);
    return types;
}

void MappingViewer::rebuild_category_filters(const QStringList& entity_types) {
    // The setChecked calls below fire toggled; with the flag up, on_category_exclusion_changed
    // ignores them, so a rebuild is not taken for a user's choice.
    FlagGuard guard(refreshing_);
    // Two empty lists do not count as unchanged, so the placeholder label is also made on the
    // first build.
    if (entity_types == entity_types_ && !entity_types.isEmpty()) {
        // The same types: the boxes stay and follow the exclusions.
        for (const QString& type : entity_types_)
            if (QCheckBox* box = category_checkboxes_.value(type))
                box->setChecked(excluded_categories_.contains(type));
        return;
    }
    // The widget is read before its layout item is deleted, since a layout item does not delete
    // its widget. The old boxes must be gone before the focus chain is read below, or the new
    // order could start from a dying box.
    while (QLayoutItem* item = category_layout_->takeAt(0)) {
        std::unique_ptr<QWidget> widget(item->widget());
        delete item;
        if (widget)
            widget->setParent(nullptr);
    }
    category_checkboxes_.clear();
    entity_types_ = entity_types;

    QWidget* row = category_layout_->parentWidget();
    if (entity_types.isEmpty()) {
        auto* label = new QLabel(t(QStringLiteral("mapping.no_categories")), row);
        label->setProperty("role", QStringLiteral("muted"));
        category_layout_->addWidget(label);
        return;
    }
    // Tab reaches the boxes in their order, after what comes before the row and before the forced word.
    QWidget* previous = forced_input_->previousInFocusChain();
    for (const QString& type : entity_types) {
        auto* box = new QCheckBox(get_entity_label(type), row);
        box->setToolTip(type);
        connect(box, &QCheckBox::toggled, this, [this, type] { on_category_exclusion_changed(type); });
        box->setChecked(excluded_categories_.contains(type));
        category_checkboxes_.insert(type, box);
        category_layout_->addWidget(box);
        box->show();
        // setTabOrder moves the box right behind the previous one: a chain of A, forced word
        // becomes A, first box, second box, forced word.
        QWidget::setTabOrder(previous, box);
        previous = box;
    }
}

void MappingViewer::on_exclusion_toggled(int row, bool excluded) {
    if (refreshing_)
        return;
    const QString original = model_->original(row);
    if (excluded)
        excluded_originals_.insert(original);
    else
        excluded_originals_.remove(original);

    // A value its category or the permanent list still covers stays in clear text whatever its own box says:
    // the box shows that (it follows the rule), and nothing changed for the value.
    permanent_forms_ = permanent_word_forms(load_permanent_exclusions());
    // When a box is cleared but another rule still covers the value, its own entry is removed and
    // no signal goes out.
    if (!excluded && row_is_excluded(original, model_->entity_type(row)))
        return;
    emit exclusion_changed(original, excluded);
}

void MappingViewer::on_category_exclusion_changed(const QString& entity_type) {
    if (refreshing_)
        return;
    // The box is the source of the new state, so the lookup must succeed before the set is
    // touched.
    QCheckBox* box = category_checkboxes_.value(entity_type);
    if (box == nullptr)
        return;
    const bool excluded = box->isChecked();
    if (excluded)
        excluded_categories_.insert(entity_type);
    else
        excluded_categories_.remove(entity_type);
    emit category_exclusion_changed(entity_type, excluded);
    sync_row_exclusion_checkboxes();
}

void MappingViewer::sync_row_exclusion_checkboxes() {
    // The forms are reloaded before the model is told, so whatever asks row_is_excluded in
    // response gets the stored list.
    permanent_forms_ = permanent_word_forms(load_permanent_exclusions());
    model_->exclusions_changed();
}

// Replaces the set, then lets the boxes follow without the refresh guard: a box whose state flips
// runs on_category_exclusion_changed, which announces the category and syncs the rows.
void MappingViewer::set_excluded_categories(const QSet<QString>& categories) {
    excluded_categories_ = categories;
    for (const QString& type : entity_types_)
        if (QCheckBox* box = category_checkboxes_.value(type))
            box->setChecked(categories.contains(type));
}

// Drops the temporary words and the text still in the input; the permanent list in the settings is
// left alone.
void MappingViewer::reset_forced_words() {
    forced_words_.clear();
    forced_input_->clear();
}

} // namespace velarion::ui
