/*
 * Builds the preferences window from one table of pages and runs the two passes behind OK. A
 * page's place in the table is at once its navigation row, its stack index and its position in
 * pages_, so selecting a row is enough to show the matching page. The constructor builds the
 * widgets and then selects the starting page. On OK the pages are walked once to validate and once
 * to save, skipping those whose saves_on_ok() is false.
 */
#include "ui/preferences/dialog.h"

#include "core/i18n.h"
#include "ui/components/user_prompt.h"
#include "ui/preferences/pages/anonymization.h"
#include "ui/preferences/pages/appearance.h"
#include "ui/preferences/pages/exclusions.h"
#include "ui/preferences/pages/forced.h"
#include "ui/preferences/pages/languages.h"
#include "ui/preferences/pages/ner_models.h"
#include "ui/preferences/pages/privacy.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

#include <exception>

namespace velarion::ui::preferences {

namespace {

// name is the untranslated identifier, used by open_to() and as the page's object name; title_key
// is translated when the navigation list is filled.
struct PageRow {
    const char* name;
    const char* title_key;
};

// The order must match the cases of make_page(): moving a row here alone would put its title on
// another page's content.
constexpr PageRow kPages[] = {
    {"anonymization", "prefs.page.anonymization"},
    {"languages", "prefs.page.languages"},
    {"ner_models", "prefs.page.ner_models"},
    {"exclusions", "prefs.page.exclusions"},
    {"forced", "prefs.page.forced"},
    {"appearance", "prefs.page.appearance"},
    {"privacy", "prefs.page.privacy"},
};

// index is a row of kPages. The last row, 6, falls to default, so a page added to the table needs
// its own case or it would show a second privacy page.
PreferencesPage* make_page(int index, QWidget* parent, const PreferencesServices& services) {
    switch (index) {
    case 0:
        return new AnonymizationPage(parent);
    case 1:
        return new LanguagesPage(parent, services.ocr, services.language_setup);
    case 2:
        return new NerModelsPage(parent, services.transformer);
    case 3:
        return new ExclusionsPage(parent);
    case 4:
        return new ForcedPage(parent);
    case 5:
        return new AppearancePage(parent);
    default:
        return new PrivacyPage(parent, services.send_opt_out_ping);
    }
}

} // namespace

// Built from kPages on the first call and kept for the rest of the run, so the returned reference
// stays valid and the names cannot drift from the table.
const QStringList& page_names() {
    static const QStringList names = [] {
        QStringList list;
        for (const PageRow& row : kPages)
            list << QString::fromLatin1(row.name);
        return list;
    }();
    return names;
}

PreferencesDialog::PreferencesDialog(QWidget* parent, const QString& initial_page,
                                     PreferencesServices services)
    : QDialog(parent) {
    setWindowTitle(t(QStringLiteral("prefs.title")));
    setMinimumSize(680, 480);
    resize(760, 520);
    build_ui(complete(std::move(services)));
    // Comes after build_ui(), since it needs nav_ filled and already connected to the stack.
    open_to(initial_page);
}

void PreferencesDialog::build_ui(const PreferencesServices& services) {
    auto* root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    nav_ = new QListWidget(this);
    nav_->setObjectName(QStringLiteral("prefsNav"));
    nav_->setFixedWidth(176);
    nav_->setSpacing(2);
    nav_->setFrameShape(QFrame::NoFrame);
    for (const PageRow& row : kPages)
        nav_->addItem(t(QString::fromLatin1(row.title_key)));
    root->addWidget(nav_);

    auto* separator = new QFrame(this);
    separator->setFrameShape(QFrame::VLine);
    root->addWidget(separator);

    auto* column = new QVBoxLayout;
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    stack_ = new QStackedWidget(this);
    for (int i = 0; i < static_cast<int>(std::size(kPages)); ++i) {
        PreferencesPage* page = make_page(i, this, services);
        page->setObjectName(QString::fromLatin1(kPages[i].name));
        pages_.append(page);
        stack_->addWidget(page);
    }
    column->addWidget(stack_, 1);
    // The row number serves directly as the stack index, which holds because both are filled from
    // kPages in the same order.
    connect(nav_, &QListWidget::currentRowChanged, stack_, &QStackedWidget::setCurrentIndex);

    auto* footer = new QFrame(this);
    footer->setObjectName(QStringLiteral("prefsFooter"));
    auto* buttons = new QHBoxLayout(footer);
    buttons->setContentsMargins(12, 8, 12, 8);
    buttons->addStretch();
    cancel_ = new QPushButton(t(QStringLiteral("btn.cancel")), footer);
    connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_);
    ok_ = new QPushButton(t(QStringLiteral("btn.ok")), footer);
    ok_->setProperty("role", QStringLiteral("primary"));
    ok_->setDefault(true);
    connect(ok_, &QPushButton::clicked, this, &PreferencesDialog::on_save);
    buttons->addWidget(ok_);
    column->addWidget(footer);
    root->addLayout(column, 1);
}

void PreferencesDialog::open_to(const QString& page_name) {
    const int index = page_names().indexOf(page_name);
    // indexOf() gives -1 for an unknown name, which becomes row 0. Changing the row also switches
    // the stack, through the signal connected in build_ui().
    nav_->setCurrentRow(index < 0 ? 0 : index);
}

void PreferencesDialog::on_save() {
    try {
        for (PreferencesPage* page : pages_)
            if (page->saves_on_ok() && !page->validate())
                return;
        for (PreferencesPage* page : pages_)
            if (page->saves_on_ok())
                page->save();
    } catch (const std::exception& e) {
        critical(
            this, t(QStringLiteral("msg.error")),
            t(QStringLiteral("prefs.save_failed"), {{QStringLiteral("error"), QString::fromUtf8(e.what())}}));
        return;
    }
    accept();
}

void open_preferences(QWidget* parent, const QString& page) {
    // A local object: exec() blocks until the dialog closes, then the dialog and its pages are
    // destroyed, so each opening fills new pages from the settings.
    PreferencesDialog dialog(parent, page);
    dialog.exec();
}

} // namespace velarion::ui::preferences
