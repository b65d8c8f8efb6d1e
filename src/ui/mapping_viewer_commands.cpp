// The viewer's commands: temporary forced words, permanent exclusions (buttons and the table's context
// menu), and the export and import of the session's mappings.

#include "core/anonymizer.h"
#include "core/export_manager.h"
#include "core/i18n.h"
#include "core/import_manager.h"
#include "core/session.h"
#include "pytext/text.h"
#include "ui/components/user_prompt.h"
#include "ui/import_preview_dialog.h"
#include "ui/mapping_table_model.h"
#include "ui/mapping_viewer.h"

#include <QAction>
#include <QFileInfo>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMenu>
#include <QTableView>

#include <exception>

namespace velarion::ui {

namespace {

// Takes a plain char pointer so that callers can pick a key at run time, as the singular and
// plural messages do; QStringLiteral accepts only a literal.
QString tr_key(const char* key, const QHash<QString, QVariant>& values = {}) {
    return t(QString::fromLatin1(key), values);
}

// Qt splits the entries at ";;" and hands the chosen one back as translated text. on_export
// searches that text for "json", so in every language the JSON entry must contain the word and the
// other two must not.
QString mapping_file_filter() {
    return tr_key("dialog.export.filter_csv") + QStringLiteral(";;") + tr_key("dialog.export.filter_json") +
           QStringLiteral(";;") + tr_key("dialog.export.filter_all");
}

QString error_text(const std::exception& error) {
    return QString::fromUtf8(error.what());
}

} // namespace

// Words are compared exactly after trimming, so "Anna" and "anna" are two entries. A rejected word
// stays in the input for the user to correct; only an accepted one clears it. No signal is sent:
// readers fetch the set through get_forced_words.
void MappingViewer::on_add_forced_word() {
    const QString word = pytext::strip(forced_input_->text());
    if (word.isEmpty()) {
        warn(this, tr_key("msg.error"), tr_key("msg.cannot_be_empty"));
        return;
    }
    if (forced_words_.contains(word)) {
        inform(this, tr_key("msg.warning"),
               tr_key("mapping.already_temp_list", {{QStringLiteral("word"), word}}));
        return;
    }
    forced_words_.insert(word);
    forced_input_->clear();
    inform(this, tr_key("mapping.word_added_title"),
           tr_key("mapping.word_added_msg", {{QStringLiteral("word"), word}}));
}

QStringList MappingViewer::selected_originals() const {
    QStringList originals;
    const QItemSelectionModel* selection = table_->selectionModel();
    if (selection == nullptr)
        return originals;
    // selectedRows lists rows selected across all columns, which the table's SelectRows behaviour
    // provides.
    for (const QModelIndex& index : selection->selectedRows()) {
        const QString original = pytext::strip(model_->original(index.row()));
        // Duplicates are checked after trimming, so rows holding "Anna" and " Anna" yield one
        // entry. The linear search keeps the selection's order, which a set would lose.
        if (!original.isEmpty() && !originals.contains(original))
            originals.append(original);
    }
    return originals;
}

void MappingViewer::show_table_context_menu(const QPoint& viewport_pos) {
    // On the stack: the menu of one right-click is gone when the command has run.
    QMenu menu(this);
    const QStringList selected = selected_originals();
    QAction* add_selected = menu.addAction(tr_key("mapping.exclude_permanent_selected"));
    add_selected->setEnabled(!selected.isEmpty());
    QAction* add_custom = menu.addAction(tr_key("mapping.add_custom_permanent"));
    QAction* chosen = menu_runner_(menu, table_->viewport()->mapToGlobal(viewport_pos));
    // A replaced menu runner can return any action, even the disabled one, so the enabled state is
    // checked again. A dismissed menu returns null and matches neither branch.
    if (chosen == add_selected && add_selected->isEnabled())
        on_add_selected_to_permanent_exclusions();
    else if (chosen == add_custom)
        on_add_custom_permanent_exclusion();
}

// Adds the selected originals that are not yet permanent and reports both groups. Presence is
// tested through permanent_word_forms, as in the custom command, not by plain membership in the
// set.
void MappingViewer::on_add_selected_to_permanent_exclusions() {
    const QStringList selected = selected_originals();
    if (selected.isEmpty()) {
        warn(this, tr_key("msg.error"), tr_key("mapping.select_row"));
        return;
    }
    // The words themselves are loaded again because the saver takes the whole set; the cached
    // permanent_forms_ holds derived forms, not the list to write back.
    QSet<QString> permanent = load_permanent_exclusions();
    const QSet<QString> forms = permanent_word_forms(permanent);
    QStringList to_add;
    for (const QString& original : selected)
        if (!is_permanent_word(forms, original))
            to_add.append(original);
    // With three originals selected and one already permanent, to_add holds two and already is 1,
    // so the summary reports two added and one present.
    const qsizetype already = selected.size() - to_add.size();
    if (to_add.isEmpty()) {
        if (selected.size() == 1)
            inform(this, tr_key("msg.warning"),
                   tr_key("mapping.already_permanent", {{QStringLiteral("word"), selected.first()}}));
        else
            inform(this, tr_key("msg.warning"), tr_key("mapping.already_permanent_plural"));
        return;
    }
    for (const QString& original : to_add)
        permanent.insert(original);
    // Saved before the signal, so a receiver that loads the exclusions finds the new words.
    save_permanent_exclusions(permanent);
    emit permanent_exclusions_changed();

    // A single selected original that got this far is itself the one entry of to_add, so first()
    // is valid.
    if (selected.size() == 1) {
        inform(this, tr_key("mapping.permanent_added_title"),
               tr_key("mapping.permanent_added_msg", {{QStringLiteral("word"), to_add.first()}}));
        return;
    }
    const qlonglong added = to_add.size();
    QString summary =
        tr_key(added == 1 ? "mapping.permanent_added_count_singular" : "mapping.permanent_added_count_plural",
               {{QStringLiteral("count"), added}});
    if (already > 0)
        summary += QLatin1Char(' ') + tr_key(already == 1 ? "mapping.already_present_singular"
                                                          : "mapping.already_present_plural",
                                             {{QStringLiteral("count"), static_cast<qlonglong>(already)}});
    inform(this, tr_key("mapping.permanent_updated_title"), summary);
}

// The prompt starts with the first selected original, even if several are selected. Cancelling
// ends silently, while an accepted blank text gets a warning.
void MappingViewer::on_add_custom_permanent_exclusion() {
    const QStringList selected = selected_originals();
    const QString initial = selected.isEmpty() ? QString() : selected.first();
    const std::optional<QString> answer = text_asker_(this, tr_key("mapping.custom_exclusion_title"),
                                                      tr_key("mapping.custom_exclusion_prompt"), initial);
    if (!answer)
        return;
    const QString word = pytext::strip(*answer);
    if (word.isEmpty()) {
        warn(this, tr_key("msg.error"), tr_key("mapping.empty_text"));
        return;
    }
    QSet<QString> permanent = load_permanent_exclusions();
    if (is_permanent_word(permanent_word_forms(permanent), word)) {
        inform(this, tr_key("msg.warning"),
               tr_key("mapping.already_permanent", {{QStringLiteral("word"), word}}));
        return;
    }
    permanent.insert(word);
    save_permanent_exclusions(permanent);
    emit permanent_exclusions_changed();
    inform(this, tr_key("mapping.permanent_added_title"),
           tr_key("mapping.permanent_added_msg", {{QStringLiteral("word"), word}}));
}

// A viewer that has no session yet is answered like one whose session is empty, before any file
// dialog opens.
void MappingViewer::on_export() {
    if (session_ == nullptr || session_->mapping_count() == 0) {
        inform(this, tr_key("msg.info"), tr_key("msg.export.empty_session"));
        return;
    }
    QString selected_filter;
    const QString path = save_file_name(this, tr_key("dialog.export.title"), QString(), mapping_file_filter(),
                                        &selected_filter);
    if (path.isEmpty())
        return;
    try {
        // Either the filter or the suffix is enough for JSON; everything else becomes CSV.
        // "map.json" under the CSV filter and "map.csv" under the JSON filter are both written as
        // JSON, "map.txt" under the CSV filter as CSV.
        const bool json = selected_filter.toLower().contains(QStringLiteral("json")) ||
                          QFileInfo(path).suffix().toLower() == QStringLiteral("json");
        if (json)
            ExportManager::export_to_json(*session_, path);
        else
            ExportManager::export_to_csv(*session_, path);
        inform(this, tr_key("msg.info"), tr_key("msg.export.success", {{QStringLiteral("path"), path}}));
    } catch (const std::exception& error) {
        warn(this, tr_key("msg.error"),
             tr_key("msg.export.error", {{QStringLiteral("error"), error_text(error)}}));
    }
}

// Parses the file, compares it with the session and shows the difference; the mappings are
// replaced or merged only after the user accepts the preview.
void MappingViewer::on_import() {
    if (session_ == nullptr) {
        warn(this, tr_key("msg.error"), tr_key("msg.session_not_initialized"));
        return;
    }
    const QString path =
        open_file_name(this, tr_key("dialog.import_preview.title"), QString(), mapping_file_filter());
    if (path.isEmpty())
        return;

    std::vector<MappingEntry> entries;
    ImportDiff diff;
    // One block covers reading and comparing, so a failure in either ends the import before the
    // preview opens.
    try {
        entries = ImportManager::parse(path);
        diff = ImportManager::diff(entries, *session_);
    } catch (const std::exception& error) {
        warn(this, tr_key("msg.error"),
             tr_key("msg.import.error", {{QStringLiteral("error"), error_text(error)}}));
        return;
    }

    ImportPreviewDialog dialog(diff, this);
    // Accepting without a chosen action counts as cancelling, which also makes the dereferences of
    // action() below valid.
    if (dialog.exec() != QDialog::Accepted || !dialog.action())
        return;
    Session& session = *session_;
    try {
        // Replacing hands over all parsed entries, merging only those in diff.new_. Any other
        // action leaves without a refresh or a signal.
        if (*dialog.action() == ImportPreviewDialog::REPLACE)
            session.replace_mappings(entries);
        else if (*dialog.action() == ImportPreviewDialog::MERGE)
            session.merge_mappings(diff.new_);
        else
            return;
    } catch (const std::exception& error) {
        // Whatever part of the entries the session took is shown and announced before the failure.
        refresh(session);
        emit mappings_changed();
        warn(this, tr_key("msg.error"),
             tr_key("msg.import.error", {{QStringLiteral("error"), error_text(error)}}));
        return;
    }
    // This is the session already shown, so the row exclusions survive the import as long as its
    // id is unchanged.
    refresh(session);
    emit mappings_changed();
}

} // namespace velarion::ui
