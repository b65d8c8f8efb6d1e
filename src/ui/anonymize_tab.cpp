#include "ui/anonymize_tab.h"

#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/run_options.h"
#include "ui/access_keys.h"
#include "ui/components/empty_state.h"
#include "ui/components/flow_layout.h"
#include "ui/components/scrolled.h"
#include "ui/components/user_prompt.h"
#include "ui/input_panel.h"
#include "ui/mapping_viewer.h"
#include "ui/output_actions.h"
#include "ui/preferences/pages/exclusions.h"
#include "ui/preferences/pages/forced.h"
#include "ui/session_controller.h"
#include "ui/theme/icons.h"
#include "ui/theme/style_hooks.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace velarion::ui {

namespace {

QString auto_entry_text() {
    return t(QStringLiteral("settings.auto_detect"));
}

} // namespace

const QList<std::pair<QString, QString>>& AnonymizeTab::ner_language_names() {
    // The names alone: flags are emoji, drawn as black bars where no emoji font is installed; the button
    // carries the kit's globe instead.
    static const QList<std::pair<QString, QString>> names{
        {QStringLiteral("it"), QStringLiteral("Italiano")},
        {QStringLiteral("en"), QStringLiteral("English")},
        {QStringLiteral("de"), QStringLiteral("Deutsch")},
        {QStringLiteral("fr"), QStringLiteral("Fran\u00e7ais")},
        {QStringLiteral("es"), QStringLiteral("Espa\u00f1ol")}};
    return names;
}

QList<QKeySequence> AnonymizeTab::anonymize_shortcuts() {
    return {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)};
}

AnonymizeTab::AnonymizeTab(SessionController& controller, const InputPanel& input, QWidget* window)
    : QWidget(nullptr), controller_(controller), input_(input), window_(window) {
    build();
    connect(&controller_, &SessionController::session_replaced, this, &AnonymizeTab::on_session_replaced);
    connect(&controller_, &SessionController::mappings_changed, this, &AnonymizeTab::refresh_mapping_views);
    connect(&controller_, &SessionController::anonymized_document_changed, this,
            &AnonymizeTab::render_output);
    connect(&controller_, &SessionController::run_finished, this, &AnonymizeTab::on_run_finished);
    connect(&controller_, &SessionController::run_failed, this, &AnonymizeTab::on_run_failed);
    connect(&controller_, &SessionController::ner_language_changed, this,
            &AnonymizeTab::sync_ner_language_menu);
    connect(&controller_, &SessionController::detector_changed, this,
            &AnonymizeTab::populate_ner_language_menu);
    connect(&input_, &InputPanel::mode_changed, this, &AnonymizeTab::render_output);
    populate_ner_language_menu();
    refresh_mapping_views();
    render_output();
}

void AnonymizeTab::build() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The toolbar wraps onto a second row where the tab is too narrow for it, instead of cutting buttons off.
    auto* toolbar = new QWidget(this);
    toolbar->setObjectName(QStringLiteral("anonymizeToolbar"));
    auto* bar = new FlowLayout(toolbar, 12, 6);
    bar->setContentsMargins(8, 8, 8, 0);
    anon_btn_ = new QPushButton(t(QStringLiteral("btn.anonymize")), toolbar);
    anon_btn_->setObjectName(QStringLiteral("anonymizeButton"));
    anon_btn_->setIcon(Icon(QStringLiteral("lock"), 16, QStringLiteral("#ffffff")));
    anon_btn_->setProperty("role", QStringLiteral("primary"));
    anon_btn_->setToolTip(
        t(QStringLiteral("main.tooltip.anonymize"),
          {{QStringLiteral("shortcut"), anonymize_shortcuts().first().toString(QKeySequence::NativeText)}}));
    connect(anon_btn_, &QPushButton::clicked, this, [this] { on_anonymize(); });
    bar->addWidget(anon_btn_);
    // The label stays with its button when the row wraps.
    auto* language = new QWidget(toolbar);
    auto* language_row = new QHBoxLayout(language);
    language_row->setContentsMargins(0, 0, 0, 0);
    auto* language_label = new QLabel(t(QStringLiteral("label.ner_language")), language);
    language_row->addWidget(language_label);
    ner_lang_btn_ = new QPushButton(Icon(QStringLiteral("globe"), 16), auto_entry_text(), language);
    ner_lang_btn_->setObjectName(QStringLiteral("nerLanguageButton"));
    language_label->setBuddy(ner_lang_btn_);
    ner_lang_menu_ = new QMenu(window_);
    ner_lang_btn_->setMenu(ner_lang_menu_);
    language_row->addWidget(ner_lang_btn_);
    bar->addWidget(language);
    bar->add_separator();
    output_actions_ = new OutputActions(controller_, window_, toolbar);
    connect(output_actions_, &OutputActions::status_message, this, &AnonymizeTab::status_message);
    bar->addWidget(output_actions_);
    output_mode_label_ = new QLabel(toolbar);
    bar->addWidget(output_mode_label_);
    layout->addWidget(toolbar);

    anon_stack_ = new QStackedWidget(this);
    anon_empty_ = new EmptyState(QStringLiteral("file-text"), t(QStringLiteral("empty.title")),
                                 t(QStringLiteral("empty.subtitle")),
                                 {t(QStringLiteral("empty.step1")), t(QStringLiteral("empty.step2")),
                                  t(QStringLiteral("empty.step3"))});
    // The placeholder scrolls where the window is too low for it, rather than holding the window taller than
    // its screen.
    anon_stack_->addWidget(scrolled(anon_empty_));
    auto* output_pane = new QWidget();
    auto* output_layout = new QVBoxLayout(output_pane);
    output_layout->setContentsMargins(8, 8, 8, 4);
    auto* output_header = new QLabel(t(QStringLiteral("label.anonymized_output")), output_pane);
    output_header->setProperty("role", QStringLiteral("panel-header"));
    output_layout->addWidget(output_header);
    anon_output_ = new QTextEdit(output_pane);
    anon_output_->setObjectName(QStringLiteral("anonOutput"));
    anon_output_->setReadOnly(true);
    // Read-only, yet a keyboard can select and copy from it.
    anon_output_->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    anon_output_->setPlaceholderText(t(QStringLiteral("label.anonymized_output")) + QStringLiteral("..."));
    anon_output_->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(anon_output_, &QTextEdit::customContextMenuRequested, this,
            [this](const QPoint& pos) { output_actions_->show_context_menu(anon_output_, pos); });
    output_layout->addWidget(anon_output_, 1);
    anon_stack_->addWidget(output_pane);

    // The mapping views sit beside the output, outside the stack: they stay reachable when the session
    // has rows and there is no output (a loaded session, a new input).
    mapping_container_ = new QWidget();
    mapping_container_->setObjectName(QStringLiteral("mappingViews"));
    mapping_scroll_ = scrolled(mapping_container_);
    auto* mapping_layout = new QVBoxLayout(mapping_container_);
    mapping_layout->setContentsMargins(8, 4, 8, 8);
    auto* mapping_header = new QWidget(mapping_container_);
    auto* header_row = new QHBoxLayout(mapping_header);
    header_row->setContentsMargins(0, 0, 0, 0);
    auto* mappings_label = new QLabel(t(QStringLiteral("label.mappings")), mapping_header);
    mappings_label->setProperty("role", QStringLiteral("panel-header"));
    header_row->addWidget(mappings_label);
    header_row->addStretch(1);
    apply_btn_ = new QPushButton(t(QStringLiteral("btn.apply_variations")), mapping_header);
    apply_btn_->setObjectName(QStringLiteral("applyVariationsButton"));
    apply_btn_->setIcon(Icon(QStringLiteral("refresh-ccw"), 16));
    apply_btn_->setToolTip(t(QStringLiteral("tooltip.apply_variations")));
    connect(apply_btn_, &QPushButton::clicked, this, [this] { on_apply_exclusions(); });
    header_row->addWidget(apply_btn_);
    mapping_layout->addWidget(mapping_header);
    mapping_viewer_ = new MappingViewer(mapping_container_);
    mapping_viewer_->setObjectName(QStringLiteral("mappingViewer"));
    mapping_layout->addWidget(mapping_viewer_, 1);
    const auto variations_noted = [this] {
        emit status_message(t(QStringLiteral("msg.variations_updated")), 3500);
    };
    connect(mapping_viewer_, &MappingViewer::exclusion_changed, this, variations_noted);
    connect(mapping_viewer_, &MappingViewer::category_exclusion_changed, this, variations_noted);
    // The viewer delivers alias_changed after the cell's edit has ended, so refreshing its table here is
    // safe.
    connect(mapping_viewer_, &MappingViewer::alias_changed, this,
            [this](const QString& original, const QString& alias) {
                controller_.mappings_edited();
                emit status_message(
                    QStringLiteral("Alias aggiornato per '%1' -> '%2'. Premi 'Applica variazioni' "
                                   "per rigenerare l'output.")
                        .arg(original, alias),
                    4500);
            });
    connect(mapping_viewer_, &MappingViewer::permanent_exclusions_changed, this, [this] {
        refresh_mapping_views();
        emit status_message(t(QStringLiteral("msg.exclusions_permanent_updated")), 3000);
    });
    // An import replaced or merged rows: every view of the session follows.
    connect(mapping_viewer_, &MappingViewer::mappings_changed, &controller_,
            &SessionController::mappings_edited);

    // The output takes what the mapping views leave: they start at the height they ask for (the table's
    // first rows included), and scroll where the window is lower than that.
    content_splitter_ = new QSplitter(Qt::Vertical, this);
    content_splitter_->setObjectName(QStringLiteral("anonymizeContent"));
    content_splitter_->addWidget(anon_stack_);
    content_splitter_->addWidget(mapping_scroll_);
    content_splitter_->setStretchFactor(0, 1);
    content_splitter_->setStretchFactor(1, 0);
    content_splitter_->installEventFilter(this);
    // Only a move of the handle by the user ends the automatic split (setSizes reports no move).
    connect(content_splitter_, &QSplitter::splitterMoved, this, [this] { user_split_ = true; });
    layout->addWidget(content_splitter_, 1);
}

void AnonymizeTab::populate_ner_language_menu() {
    ner_lang_menu_->clear();
    QAction* automatic = ner_lang_menu_->addAction(auto_entry_text());
    automatic->setCheckable(true);
    automatic->setChecked(true);
    connect(automatic, &QAction::triggered, this, [this] { choose_ner_language(std::nullopt); });
    for (const QString& code : controller_.ner_languages()) {
        QString label = code;
        for (const auto& [known, name] : ner_language_names())
            if (known == code)
                label = name;
        QAction* action = ner_lang_menu_->addAction(label);
        action->setData(code);
        action->setCheckable(true);
        connect(action, &QAction::triggered, this, [this, code] { choose_ner_language(code); });
    }
    assign_access_keys(ner_lang_menu_);
    sync_ner_language_menu();
}

void AnonymizeTab::sync_ner_language_menu() {
    // Each entry checked exactly when it is the stored choice; the button names that entry. A stored code
    // the menu does not offer leaves every entry unchecked and the button as it is.
    const std::optional<QString> stored = SessionController::stored_ner_language();
    for (QAction* action : ner_lang_menu_->actions()) {
        const bool match = stored ? action->data().toString() == *stored : !action->data().isValid();
        action->setChecked(match);
        if (match)
            ner_lang_btn_->setText(text_without_access_key(action->text()));
    }
}

void AnonymizeTab::choose_ner_language(const std::optional<QString>& code) {
    if (!controller_.detector())
        return;
    try {
        if (!controller_.choose_ner_language(code))
            warn(window_, t(QStringLiteral("msg.error")),
                 t(QStringLiteral("msg.ner_language_not_available")));
    } catch (const std::exception& e) {
        // Anything else leaves the choice as it was and says why.
        critical(window_, t(QStringLiteral("msg.error")), QString::fromUtf8(e.what()));
        sync_ner_language_menu();
    }
}

void AnonymizeTab::on_anonymize() {
    anonymize_with_options(false);
}

void AnonymizeTab::on_apply_exclusions() {
    anonymize_with_options(true);
}

void AnonymizeTab::anonymize_with_options(bool apply_exclusions) {
    const QString source_text = input_.run_source_text();
    if (source_text.trimmed().isEmpty()) {
        warn(window_, t(QStringLiteral("msg.input_empty_title")),
             t(QStringLiteral("msg.input_empty_anonymize")));
        return;
    }
    RunRequest request;
    request.input = input_.document_for_run(source_text);
    request.source_text = source_text;
    // Anonymize finds everything again; only Apply variations leaves the viewer's exclusions in clear. The
    // permanent lists are read as the preferences hand them out, and hold for both.
    const ViewerChoices choices{mapping_viewer_->get_excluded_mappings(),
                                mapping_viewer_->get_excluded_categories(),
                                mapping_viewer_->get_forced_words()};
    const StoredRunSettings stored =
        read_run_settings(QSettings(), preferences::ExclusionsPage::get_permanent_exclusions(),
                          preferences::ForcedPage::get_permanent_forced());
    request.options = make_run_options(stored, choices, apply_exclusions);
    request.primary_language = primary_language(get_working_languages());
    request.apply_exclusions = apply_exclusions;
    controller_.anonymize(std::move(request), window_);
}

void AnonymizeTab::on_run_finished(const RunReport& report) {
    emit document_warnings(report.warnings, t(QStringLiteral("dialog.anon_warnings.title")));
    if (!report.language_error.isEmpty())
        warn(window_, t(QStringLiteral("msg.warning")),
             t(QStringLiteral("main.language_not_recognized"),
               {{QStringLiteral("language"), report.language},
                {QStringLiteral("error"), report.language_error}}));
    if (report.apply_exclusions)
        emit status_message(QStringLiteral("\u2713 Variazioni applicate all'anonimizzazione (%1 esclusioni)")
                                .arg(report.excluded_count),
                            3000);
}

void AnonymizeTab::on_run_failed(const QString& message) {
    critical(window_, t(QStringLiteral("msg.anonymize_error_title")),
             t(QStringLiteral("msg.anonymize_error"), {{QStringLiteral("error"), message}}));
}

void AnonymizeTab::on_session_replaced(SessionOrigin origin) {
    // The viewer's forced words belong to the replaced session; so does the output.
    mapping_viewer_->reset_forced_words();
    refresh_mapping_views();
    render_output();
    if (origin == SessionOrigin::New)
        populate_ner_language_menu();
}

void AnonymizeTab::refresh_mapping_views() {
    mapping_viewer_->refresh(controller_.session());
    // The mapping views are reachable whenever the session has rows, with or without output.
    mapping_scroll_->setVisible(controller_.session().mapping_count() > 0);
    size_mapping_views();
}

bool AnonymizeTab::eventFilter(QObject* watched, QEvent* event) {
    if (watched == content_splitter_ && event->type() == QEvent::Resize)
        size_mapping_views();
    return QWidget::eventFilter(watched, event);
}

void AnonymizeTab::size_mapping_views() {
    // Whenever the views show or the room changes, until the user moves the handle: they get the height
    // they ask for (the table's first rows included) up to two thirds of the room; a window made larger
    // later gives them their rows too. The user's own split is kept from then on.
    if (user_split_ || mapping_scroll_->isHidden() || content_splitter_->height() <= 0)
        return;
    const int height = content_splitter_->height() - content_splitter_->handleWidth();
    const int mapping = std::min(mapping_scroll_->sizeHint().height(), height * 2 / 3);
    content_splitter_->setSizes({height - mapping, mapping});
}

void AnonymizeTab::render_output() {
    const OutputMode mode = input_.selected_mode();
    const std::optional<AnonymizedDocument>& doc = controller_.anonymized_document();
    if (!doc) {
        anon_output_->clear();
    } else if (mode == OutputMode::MARKDOWN && !doc->markdown_text.isEmpty()) {
        anon_output_->setMarkdown(doc->markdown_text);
    } else if (mode == OutputMode::PRESERVED && !doc->rich_text_html.isEmpty()) {
        anon_output_->setHtml(doc->rich_text_html);
    } else {
        anon_output_->setPlainText(doc->plain_text);
    }
    // The monospace look follows the selected mode, not the text shown.
    set_monospace(anon_output_, mode == OutputMode::PLAIN);
    output_mode_label_->setText(InputPanel::mode_label(mode));
    update_anon_stack();
}

void AnonymizeTab::update_anon_stack() {
    anon_stack_->setCurrentIndex(anon_output_->toPlainText().trimmed().isEmpty() ? 0 : 1);
}

} // namespace velarion::ui
