#pragma once
// The preferences dialog: a navigation list and a stack of seven pages (anonymization, languages, NER
// models, exclusions, forced words, appearance, privacy), with Cancel and OK. OK first lets every page
// check its choices, then saves them all; a page that refuses keeps the dialog open and nothing is saved.

#include "ui/preferences/page.h"
#include "ui/preferences/services.h"

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class QListWidget;
class QPushButton;
class QStackedWidget;

namespace velarion::ui::preferences {

// The page names in page order; open_to() takes them.
const QStringList& page_names();

class PreferencesDialog : public QDialog {
    Q_OBJECT
public:
    explicit PreferencesDialog(QWidget* parent = nullptr,
                               const QString& initial_page = QStringLiteral("anonymization"),
                               PreferencesServices services = {});

    // Shows the page of that name; the first page for a name that is not one of page_names().
    void open_to(const QString& page_name);

    // The OK handler: validates every page in order, stops at the first refusal, then saves every page
    // and accepts. A failure while checking or saving is shown and keeps the dialog open.
    void on_save();

    QListWidget* navigation() const { return nav_; }
    QStackedWidget* stack() const { return stack_; }
    const QList<PreferencesPage*>& pages() const { return pages_; }
    QPushButton* ok_button() const { return ok_; }
    QPushButton* cancel_button() const { return cancel_; }

private:
    void build_ui(const PreferencesServices& services);

    QList<PreferencesPage*> pages_;
    QListWidget* nav_ = nullptr;
    QStackedWidget* stack_ = nullptr;
    QPushButton* ok_ = nullptr;
    QPushButton* cancel_ = nullptr;
};

// Builds the dialog on `page` and runs it modally.
void open_preferences(QWidget* parent = nullptr, const QString& page = QStringLiteral("appearance"));

} // namespace velarion::ui::preferences
