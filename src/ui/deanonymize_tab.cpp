/*
 * Builds the tab that turns an answer containing aliases back into original text, using the
 * session's mappings. An answer is typed, pasted, dropped as text or read from a file in the
 * background, and lands in response_edit_; on_deanonymize() then sends it with the current
 * exclusions to the session controller, whose callback fills final_output_. The controller's
 * signals keep the mapping table and the main button in step with the session, and replacing the
 * session empties both texts. The copy and save buttons follow the result's text alone.
 */
#include "ui/deanonymize_tab.h"

#include "core/document_readers/reader_factory.h"
#include "core/i18n.h"
#include "ui/access_keys.h"
#include "ui/components/background_task.h"
#include "ui/components/flow_layout.h"
#include "ui/components/scrolled.h"
#include "ui/components/user_prompt.h"
#include "ui/drop_zone.h"
#include "ui/input_panel.h"
#include "ui/mapping_table_model.h"
#include "ui/mapping_viewer.h"
#include "ui/output_actions.h"
#include "ui/preferences/pages/exclusions.h"
#include "ui/session_controller.h"
#include "ui/theme/icons.h"

#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTableView>
#include <QTextEdit>
#include <QVBoxLayout>

namespace velarion::ui {

namespace {

QLabel* panel_header(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setProperty("role", QStringLiteral("panel-header"));
    return label;
}

} // namespace

// Return and Enter are separate keys in Qt, the second usually on the keypad, so both are listed.
// The tooltip names the first, so the order matters.
QList<QKeySequence> DeanonymizeTab::deanonymize_shortcuts() {
    return {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Return),
            QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Enter)};
}

// The controller and the exclusions are kept as references and must outlive the tab. build() comes
// first because refresh() uses the model and the button it creates; the last refresh() shows the
// mappings the session already has, for which no signal will arrive.
DeanonymizeTab::DeanonymizeTab(SessionController& controller, const MappingViewer& exclusions,
                               QWidget* window)
    : QWidget(nullptr), controller_(controller), exclusions_(exclusions), window_(window) {
    build();
    connect(&controller_, &SessionController::session_replaced, this, [this] {
        // The answer and the result belong to the session that was replaced.
        clear_deanonymization();
        refresh();
    });
    connect(&controller_, &SessionController::mappings_changed, this, &DeanonymizeTab::refresh);
    refresh();
}

void DeanonymizeTab::build() {
    // The tab scrolls where the window is lower than its content needs.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* content = new QWidget();
    // scrolled() takes `content` over and returns an area without a parent, which the outer layout
    // then adopts. The widgets made below with `this` as parent move under `content` when its
    // layout receives them.
    outer->addWidget(scrolled(content));
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(6);

    layout->addWidget(panel_header(t(QStringLiteral("label.ai_response")), this));

    // The drop zone's signals arrive after the drop has returned, so reading a file never runs inside
    // the drag.
    response_drop_ = new DropZone(t(QStringLiteral("label.drop_ai_response")), this);
    response_drop_->setObjectName(QStringLiteral("responseDrop"));
    // The lambdas read response_edit_ when a drop arrives, so it does not matter that the editor
    // is created further down.
    connect(response_drop_, &DropZone::files_dropped, this,
            [this](const QStringList& paths) { load_response_files(paths); });
    connect(response_drop_, &DropZone::text_dropped, this,
            [this](const QString& text) { response_edit_->setPlainText(text); });
    // The stretch factors share out spare height: 1 for the drop zone, 2 for the answer, 1 for the
    // table and 2 for the result. Headers and the tool row have none.
    layout->addWidget(response_drop_, 1);

    response_edit_ = new QTextEdit(this);
    response_edit_->setObjectName(QStringLiteral("responseEdit"));
    response_edit_->setPlaceholderText(t(QStringLiteral("msg.input_empty_deanonymize")));
    // Tab moves on to the next control rather than into the answer.
    response_edit_->setTabChangesFocus(true);
    layout->addWidget(response_edit_, 2);

    layout->addWidget(panel_header(t(QStringLiteral("label.active_map")), this));

    model_ = new MappingTableModel(MappingTableModel::Kind::ReadOnly, this);
    deanon_mapping_table_ = new QTableView(this);
    deanon_mapping_table_->setObjectName(QStringLiteral("deanonMappingTable"));
    deanon_mapping_table_->setModel(model_);
    deanon_mapping_table_->verticalHeader()->setVisible(false);
    deanon_mapping_table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    deanon_mapping_table_->setAlternatingRowColors(false);
    deanon_mapping_table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    deanon_mapping_table_->setWordWrap(false);
    // Tab leaves the table for the next control; the arrow keys move between its cells.
    deanon_mapping_table_->setTabKeyNavigation(false);
    QHeaderView* header = deanon_mapping_table_->horizontalHeader();
    // The first column is as wide as its contents, and the other two share the rest of the width.
    // The model must already be set, since a header has no sections to configure without one.
    header->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    header->setSectionResizeMode(2, QHeaderView::Stretch);
    layout->addWidget(deanon_mapping_table_, 1);

    // The tool row wraps where the tab is narrow, so no button goes behind an overflow arrow.
    auto* bar = new QWidget(this);
    bar->setObjectName(QStringLiteral("deanonymizeToolbar"));
    // Items are 8 pixels apart in a row and wrapped rows are 4 apart.
    auto* row = new FlowLayout(bar, 8, 4);
    deanon_btn_ = new QPushButton(Icon(QStringLiteral("unlock"), 16, QStringLiteral("#ffffff")),
                                  t(QStringLiteral("btn.deanonymize")), bar);
    deanon_btn_->setObjectName(QStringLiteral("deanonymizeButton"));
    deanon_btn_->setProperty("role", QStringLiteral("primary"));
    connect(deanon_btn_, &QPushButton::clicked, this, [this] { on_deanonymize(); });
    row->addWidget(deanon_btn_);
    row->add_separator();

    // Adapts the output helpers' callback to this tab's status_message signal. The menu lambdas
    // keep their own copies, because this local is gone by the time an entry is chosen.
    const StatusNotice notice = [this](const QString& text, int timeout_ms) {
        emit status_message(text, timeout_ms);
    };
    // The menus read the result when an entry is chosen, whatever it holds then.
    auto* copy_menu = new QMenu(window_);
    // The menu's parent is the window, but the connection's context is the tab, so Qt drops the
    // connection when the tab is destroyed and the lambda cannot run on a dead `this`.
    // final_output_ is created later in this method, which is fine because it is read only when an
    // entry is chosen.
    copy_menu->addAction(t(QStringLiteral("menu.output_plain")), this,
                         [this, notice] { copy_text_to_clipboard(final_output_->toPlainText(), notice); });
    copy_menu->addAction(t(QStringLiteral("menu.output_html")), this,
                         [this, notice] { copy_text_to_clipboard(final_output_->toHtml(), notice); });
    deanon_copy_btn_ =
        new QPushButton(Icon(QStringLiteral("copy"), 16), t(QStringLiteral("btn.copy_output")), bar);
    deanon_copy_btn_->setObjectName(QStringLiteral("deanonCopyButton"));
    // Called once the menu has its entries, so that there is something to give keys to; the save
    // menu keeps the same order.
    assign_access_keys(copy_menu);
    deanon_copy_btn_->setMenu(copy_menu);
    row->addWidget(deanon_copy_btn_);

    auto* save_menu = new QMenu(window_);
    save_menu->addAction(t(QStringLiteral("menu.save_as_file_txt")), this, [this, notice] {
        save_text_with_dialog(window_, final_output_->toPlainText(), QStringLiteral("risultato.txt"),
                              QStringLiteral("File di testo (*.txt)"), notice);
    });
    save_menu->addAction(t(QStringLiteral("menu.save_as_file_html")), this, [this, notice] {
        // Both formats are derived from the same result widget, so the HTML entry also works when
        // the result was set as plain text.
        save_text_with_dialog(window_, final_output_->toHtml(), QStringLiteral("risultato.html"),
                              QStringLiteral("File HTML (*.html)"), notice);
    });
    deanon_save_btn_ =
        new QPushButton(Icon(QStringLiteral("download"), 16), t(QStringLiteral("btn.save")), bar);
    deanon_save_btn_->setObjectName(QStringLiteral("deanonSaveButton"));
    assign_access_keys(save_menu);
    deanon_save_btn_->setMenu(save_menu);
    row->addWidget(deanon_save_btn_);
    layout->addWidget(bar);

    layout->addWidget(panel_header(t(QStringLiteral("label.deanonymized_output")), this));

    final_output_ = new QTextEdit(this);
    final_output_->setObjectName(QStringLiteral("finalOutput"));
    final_output_->setReadOnly(true);
    final_output_->setPlaceholderText(t(QStringLiteral("label.deanonymized_output")) + QStringLiteral("..."));
    // Read-only, yet a keyboard can select and copy from it.
    final_output_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // Connected after both buttons exist, since the slot uses them. Every later change of the
    // result, clearing included, passes through here, so no other code has to enable or disable
    // the buttons.
    connect(final_output_, &QTextEdit::textChanged, this, &DeanonymizeTab::update_result_actions);
    layout->addWidget(final_output_, 2);
    // The signal reports only changes, so the starting state, an empty result with both buttons
    // off, has to be set once by hand.
    update_result_actions();
}

void DeanonymizeTab::update_result_actions() {
    const bool has_result = !final_output_->toPlainText().isEmpty();
    deanon_copy_btn_->setEnabled(has_result);
    deanon_save_btn_->setEnabled(has_result);
}

void DeanonymizeTab::refresh() {
    // One row per original, its first mapping in session order, updated in place.
    model_->set_rows(controller_.session().iter_mappings());
    // The button depends on the mapping count, so it is brought up to date together with the
    // table.
    update_deanon_button_state();
}

void DeanonymizeTab::update_deanon_button_state() {
    const bool has_mapping = controller_.session().mapping_count() > 0;
    deanon_btn_->setEnabled(has_mapping);
    // While the button is disabled its tooltip gives the reason; once there is a mapping it names
    // the shortcut, written the way the platform writes it.
    deanon_btn_->setToolTip(has_mapping
                                ? t(QStringLiteral("main.tooltip.deanonymize"),
                                    {{QStringLiteral("shortcut"),
                                      deanonymize_shortcuts().first().toString(QKeySequence::NativeText)}})
                                : t(QStringLiteral("msg.mapping_absent")));
}

// Clearing the result also turns off copy and save through its textChanged signal.
void DeanonymizeTab::clear_deanonymization() {
    response_edit_->clear();
    final_output_->clear();
}

void DeanonymizeTab::load_response_files(const QStringList& paths) {
    if (paths.isEmpty())
        return;
    // Only the first file: an answer is one text. Reading may take long (OCR).
    const QString path = paths.first();
    // On failure the answer already in the editor stays as it is; on success the file's text
    // replaces it completely. The value is read only after the error check.
    auto done = [this](TaskResult<QString>& result) {
        if (result.error) {
            warn(window_, t(QStringLiteral("msg.error")),
                 t(QStringLiteral("msg.cannot_read"), {{QStringLiteral("error"), result.error_text()}}));
            return;
        }
        response_edit_->setPlainText(*result.value);
    };
    // The work captures a copy of `path` and no widget, so it does not depend on this call's
    // locals; the editor is touched only in `done`.
    BackgroundTask* task = BackgroundTask::start(
        this, [path](TaskControl&) { return read_document(path); }, std::move(done));
    show_busy_indicator(window_, task, t(QStringLiteral("main.busy.read_response")));
}

void DeanonymizeTab::on_deanonymize() {
    // Checked here as well as through the button's enabled state, so a call that does not come
    // from the button gets a warning too.
    if (controller_.session().mapping_count() == 0) {
        warn(window_, t(QStringLiteral("msg.mapping_absent_title")), t(QStringLiteral("msg.mapping_absent")));
        return;
    }
    // An answer of nothing but spaces or line breaks counts as empty. The test uses the plain text
    // because toHtml() returns markup even for an empty document.
    if (response_edit_->toPlainText().trimmed().isEmpty()) {
        warn(window_, t(QStringLiteral("msg.input_empty_title")),
             t(QStringLiteral("msg.input_empty_deanonymize")));
        return;
    }
    // Always the current exclusions: those of the mapping viewer and the permanent ones. Richness comes from
    // the document's formats: the HTML export names fonts and styles even for plain text. A formatted answer
    // is de-anonymized in its text nodes, so its markup survives and aliases holding & < > " are found.
    DeanonymizeRequest request;
    request.as_html = InputPanel::document_has_rich_content(*response_edit_);
    request.text = request.as_html ? response_edit_->toHtml() : response_edit_->toPlainText();
    request.excluded_mappings = exclusions_.get_excluded_mappings();
    request.excluded_categories = exclusions_.get_excluded_categories();
    request.permanent_exclusions = preferences::ExclusionsPage::get_permanent_exclusions();
    // Copied out before the request is moved from: the callback needs it to show the result in the
    // form in which the answer was sent.
    const bool as_html = request.as_html;
    controller_.deanonymize(std::move(request), window_, [this, as_html](TaskResult<QString>& result) {
        // On failure the previous result stays in place, and copy and save go on working with it.
        if (result.error) {
            critical(
                window_, t(QStringLiteral("msg.error")),
                t(QStringLiteral("msg.deanonymize_error"), {{QStringLiteral("error"), result.error_text()}}));
            return;
        }
        // Plain results must not go through setHtml(), which would take a literal < or & as
        // markup; in the same way setPlainText() would show an HTML result's tags.
        if (as_html)
            final_output_->setHtml(*result.value);
        else
            final_output_->setPlainText(*result.value);
    });
}

} // namespace velarion::ui
