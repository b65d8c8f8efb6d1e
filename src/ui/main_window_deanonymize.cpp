// The De-anonymize tab: the assistant's answer (typed, pasted, dropped as text or read from a dropped
// file), the mappings of the session that will be resolved, the run that puts the originals back, and
// copying and saving its result.

#include "core/deanonymizer_html.h"
#include "core/detectors/entity_catalog.h"
#include "core/document_readers/reader_factory.h"
#include "core/i18n.h"
#include "ui/components/background_task.h"
#include "ui/components/user_prompt.h"
#include "ui/drop_zone.h"
#include "ui/main_window.h"
#include "ui/mapping_viewer.h"
#include "ui/preferences/pages/exclusions.h"
#include "ui/theme/icons.h"

#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableWidget>
#include <QTextEdit>
#include <QToolBar>
#include <QVBoxLayout>

namespace velarion::ui {

namespace {

QLabel* panel_header(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("role", QStringLiteral("panel-header"));
    return label;
}

// The application-wide wait cursor for one scope: restored on every way out.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore; tying the
    // pair to an object's lifetime guarantees that.
    WaitCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QGuiApplication::restoreOverrideCursor(); }
    // A copy would restore a second time in its own destructor and remove a cursor that another
    // scope had set.
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

} // namespace

// Lays out the page from top to bottom in the order of use: the answer, the mappings, the actions,
// the result. Several handlers refer to editors that are created further down; this works because
// they capture the window and read the member when they fire, not when they are connected.
QWidget* MainWindow::build_deanon_tab() {
    auto* page = new QWidget();
    auto* layout = new QVBoxLayout(page);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    layout->addWidget(panel_header(t(QStringLiteral("label.ai_response")), page));

    // The drop zone's signals arrive after the drop has returned, so reading a file never runs inside
    // the drag.
    response_drop_ = new DropZone(t(QStringLiteral("label.drop_ai_response")), page);
    response_drop_->setObjectName(QStringLiteral("responseDrop"));
    connect(response_drop_, &DropZone::files_dropped, this,
            [this](const QStringList& paths) { load_response_files(paths); });
    // Dropped text replaces the whole answer.
    connect(response_drop_, &DropZone::text_dropped, this,
            [this](const QString& text) { response_edit_->setPlainText(text); });
    // The stretch factors on this page are 1 for the drop zone, 2 for the answer, 1 for the table
    // and 2 for the result. Of 600 pixels to share, they aim at about 100, 200, 100 and 200.
    layout->addWidget(response_drop_, 1);

    // The editor keeps QTextEdit's default of accepting rich text, so a formatted answer can be
    // pasted with its formatting; on_deanonymize() checks for that and picks its path accordingly.
    response_edit_ = new QTextEdit(page);
    response_edit_->setObjectName(QStringLiteral("responseEdit"));
    response_edit_->setPlaceholderText(t(QStringLiteral("msg.input_empty_deanonymize")));
    layout->addWidget(response_edit_, 2);

    layout->addWidget(panel_header(t(QStringLiteral("label.active_map")), page));

    // Starts without rows; fill_deanon_mapping_table() adds them and relies on this column order
    // of type, original and alias.
    deanon_mapping_table_ = new QTableWidget(0, 3, page);
    deanon_mapping_table_->setObjectName(QStringLiteral("deanonMappingTable"));
    deanon_mapping_table_->setHorizontalHeaderLabels({t(QStringLiteral("mapping.col.type")),
                                                      t(QStringLiteral("mapping.col.original")),
                                                      t(QStringLiteral("mapping.col.alias"))});
    deanon_mapping_table_->verticalHeader()->setVisible(false);
    deanon_mapping_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    deanon_mapping_table_->setAlternatingRowColors(false);
    // The table is a view of the session. An edit in a cell would not reach the mappings, so
    // editing is switched off.
    deanon_mapping_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    QHeaderView* header = deanon_mapping_table_->horizontalHeader();
    // The type column is as wide as its content, and the other two share the remaining width
    // equally.
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(deanon_mapping_table_, 1);

    auto* bar = new QToolBar(page);
    bar->setMovable(false);
    deanon_btn_ = new QPushButton(Icon(QStringLiteral("unlock"), 16, QStringLiteral("#ffffff")),
                                  t(QStringLiteral("btn.deanonymize")), bar);
    deanon_btn_->setObjectName(QStringLiteral("deanonymizeButton"));
    deanon_btn_->setProperty("role", QStringLiteral("primary"));
    connect(deanon_btn_, &QPushButton::clicked, this, [this] { on_deanonymize(); });
    bar->addWidget(deanon_btn_);
    bar->addSeparator();

    // The menus read the result when an entry is chosen, whatever it holds then.
    auto* copy_menu = new QMenu(this);
    copy_menu->addAction(t(QStringLiteral("menu.output_plain")), this,
                         [this] { copy_to_clipboard(final_output_->toPlainText()); });
    // toHtml() exports a complete HTML document, even when the result was set as plain text.
    copy_menu->addAction(t(QStringLiteral("menu.output_html")), this,
                         [this] { copy_to_clipboard(final_output_->toHtml()); });
    deanon_copy_btn_ =
        new QPushButton(Icon(QStringLiteral("copy"), 16), t(QStringLiteral("btn.copy_output")), bar);
    deanon_copy_btn_->setObjectName(QStringLiteral("deanonCopyButton"));
    deanon_copy_btn_->setMenu(copy_menu);
    bar->addWidget(deanon_copy_btn_);

    auto* save_menu = new QMenu(this);
    save_menu->addAction(t(QStringLiteral("menu.save_as_file_txt")), this, [this] {
        save_text_to_file(final_output_->toPlainText(), QStringLiteral("risultato.txt"));
    });
    save_menu->addAction(t(QStringLiteral("menu.save_as_file_html")), this, [this] {
        save_text_to_file(final_output_->toHtml(), QStringLiteral("risultato.html"),
                          QStringLiteral("File HTML (*.html)"));
    });
    deanon_save_btn_ =
        new QPushButton(Icon(QStringLiteral("download"), 16), t(QStringLiteral("btn.save")), bar);
    deanon_save_btn_->setObjectName(QStringLiteral("deanonSaveButton"));
    deanon_save_btn_->setMenu(save_menu);
    bar->addWidget(deanon_save_btn_);

    // QToolBar has no stretch item, so an expanding empty widget takes the free width and keeps
    // the buttons on the left.
    auto* spacer = new QWidget(bar);
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    bar->addWidget(spacer);
    layout->addWidget(bar);

    layout->addWidget(panel_header(t(QStringLiteral("label.deanonymized_output")), page));

    final_output_ = new QTextEdit(page);
    final_output_->setObjectName(QStringLiteral("finalOutput"));
    final_output_->setReadOnly(true);
    final_output_->setPlaceholderText(t(QStringLiteral("label.deanonymized_output")) + QStringLiteral("..."));
    layout->addWidget(final_output_, 2);
    return page;
}

// Rebuilds the table from the session. It lists mappings whether or not the mapping viewer
// excludes them, since no exclusion is consulted here.
void MainWindow::fill_deanon_mapping_table() {
    if (!session_ || !deanon_mapping_table_)
        return;
    // Removing the rows also deletes their items, which the table owns, while the column headers
    // stay.
    deanon_mapping_table_->setRowCount(0);
    // One row per original, its first mapping in session order.
    QSet<QString> seen;
    for (const MappingTriple& row : session_->iter_mappings()) {
        // If the session holds "Roma" with alias X1 and later "Roma" with alias X2, the table
        // shows just the row with X1.
        if (seen.contains(row.original))
            continue;
        seen.insert(row.original);
        // The current row count is the index just past the last row, so the new row goes to the
        // end and session order is kept.
        const int at = deanon_mapping_table_->rowCount();
        deanon_mapping_table_->insertRow(at);
        auto* type_item = new QTableWidgetItem(get_entity_label(row.entity_type));
        // The cell displays a label, so the raw entity type is kept as item data and shown as the
        // tooltip.
        type_item->setData(Qt::UserRole, row.entity_type);
        type_item->setToolTip(row.entity_type);
        type_item->setTextAlignment(Qt::AlignCenter);
        deanon_mapping_table_->setItem(at, 0, type_item);
        deanon_mapping_table_->setItem(at, 1, new QTableWidgetItem(row.original));
        deanon_mapping_table_->setItem(at, 2, new QTableWidgetItem(row.alias));
    }
}

// The run needs a session with at least one mapping, so the button follows that condition. The
// tooltip explains the disabled state and is emptied when the button becomes usable.
// on_deanonymize() tests the same condition again and does not rely on the button.
void MainWindow::update_deanon_button_state() {
    if (!deanon_btn_)
        return;
    const bool has_mapping = session_ && session_->mapping_count() > 0;
    deanon_btn_->setEnabled(has_mapping);
    deanon_btn_->setToolTip(has_mapping ? QString() : t(QStringLiteral("msg.mapping_absent")));
}

// Empties the answer and the result. The session and the mapping table are not touched, and the
// null checks allow a call before the tab is built.
void MainWindow::clear_deanonymization() {
    if (response_edit_)
        response_edit_->clear();
    if (final_output_)
        final_output_->clear();
}

// Reads an answer from a file into the editor. The editor is changed only after a successful read,
// so after a failure the previous answer is still there.
void MainWindow::load_response_files(const QStringList& paths) {
    if (paths.isEmpty() || !response_edit_)
        return;
    // Only the first file: an answer is one text. Reading may take long (OCR), so it runs on the worker.
    const QString path = paths.first();
    // The worker writes into this local, and the widget is filled after the call has returned,
    // back on the GUI thread.
    QString text;
    try {
        run_with_busy_indicator(this, QStringLiteral("Lettura della risposta in corso..."),
                                [&path, &text] { text = read_document(path); });
    } catch (const std::exception& e) {
        warn(this, t(QStringLiteral("msg.error")),
             t(QStringLiteral("msg.cannot_read"), {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
        return;
    } catch (...) {
        // Reached by exceptions that do not derive from std::exception and so carry no message to
        // show.
        warn(this, t(QStringLiteral("msg.error")),
             t(QStringLiteral("msg.cannot_read"),
               {{QStringLiteral("error"), QStringLiteral("errore sconosciuto")}}));
        return;
    }
    // The file's content arrives as plain text and replaces the previous answer, including any
    // formatting it had.
    response_edit_->setPlainText(text);
}

// Checks its preconditions one by one, each with its own message, then restores the originals
// directly in this call, without a worker; hence the wait cursor instead of the busy indicator.
// The result goes to the read-only editor and the session is only read from here.
void MainWindow::on_deanonymize() {
    if (!deanonymizer_) {
        critical(this, t(QStringLiteral("msg.error")), t(QStringLiteral("msg.session_not_initialized")));
        return;
    }
    if (!session_ || session_->mapping_count() == 0) {
        warn(this, t(QStringLiteral("msg.mapping_absent_title")), t(QStringLiteral("msg.mapping_absent")));
        return;
    }
    if (!response_edit_ || response_edit_->toPlainText().trimmed().isEmpty()) {
        warn(this, t(QStringLiteral("msg.input_empty_title")),
             t(QStringLiteral("msg.input_empty_deanonymize")));
        return;
    }
    // Set after the checks, so their message boxes appear with the normal cursor.
    const WaitCursor wait;
    try {
        // Always the current exclusions: those of the mapping viewer and the permanent ones.
        QSet<QString> excluded_mappings, excluded_categories;
        // Without a mapping viewer both sets stay empty and just the permanent exclusions apply.
        if (mapping_viewer_) {
            excluded_mappings = mapping_viewer_->get_excluded_mappings();
            excluded_categories = mapping_viewer_->get_excluded_categories();
        }
        const QSet<QString> permanent_exclusions = preferences::ExclusionsPage::get_permanent_exclusions();
        // Richness comes from the document's formats: the HTML export names fonts and styles even for
        // plain text. A formatted answer is de-anonymized in its text nodes, so its markup survives and
        // aliases holding & < > " are found.
        if (document_has_rich_content(*response_edit_)) {
            // Both paths pass the same three sets, so an exclusion has the same meaning for a
            // formatted and a plain answer. The text is computed before the editor is touched: if
            // the call throws, the previous result stays on display.
            final_output_->setHtml(deanonymize_html(*deanonymizer_, response_edit_->toHtml(),
                                                    excluded_mappings, excluded_categories,
                                                    permanent_exclusions));
        } else {
            // Taken when the answer has no formatting of its own; the result is then plain as
            // well, and characters such as < are shown literally and not read as markup.
            final_output_->setPlainText(deanonymizer_->deanonymize(
                response_edit_->toPlainText(), excluded_mappings, excluded_categories, permanent_exclusions));
        }
    } catch (const std::exception& e) {
        critical(this, t(QStringLiteral("msg.error")),
                 t(QStringLiteral("msg.deanonymize_error"),
                   {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
    } catch (...) {
        critical(this, t(QStringLiteral("msg.error")),
                 t(QStringLiteral("msg.deanonymize_error"),
                   {{QStringLiteral("error"), QStringLiteral("errore sconosciuto")}}));
    }
}

} // namespace velarion::ui
