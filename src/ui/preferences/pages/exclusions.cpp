/*
 * Keeps an editable word list in step with one settings key. The list widget is the working copy:
 * load() fills it sorted, while on_add() and on_remove() change it and then call persist(), which
 * writes the whole list back. Changes are stored at once, so cancelling the dialog does not undo
 * them. Blank entries are dropped on reading and again on writing.
 */
#include "ui/preferences/pages/exclusions.h"

#include "core/i18n.h"
#include "core/settings_store.h"
#include "pytext/text.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velarion::ui::preferences {

namespace {

bool blank(const QString& word) {
    return pytext::strip(word).isEmpty();
}

} // namespace

// Delegates to the general constructor, which lets the same page serve another key and
// description.
ExclusionsPage::ExclusionsPage(QWidget* parent)
    : ExclusionsPage(parent, settings_keys::PERMANENT_EXCLUSIONS,
                     QStringLiteral("dialog.permanent_exclusions.desc")) {}

ExclusionsPage::ExclusionsPage(QWidget* parent, QString settings_key, const QString& description_key)
    : PreferencesPage(parent), key_(std::move(settings_key)) {
    // Has to run first, since load() fills the list widget created here.
    build_ui(description_key);
    load();
}

QStringList ExclusionsPage::read_words(const QString& key) {
    QStringList words = read_string_list(*app_settings(), key);
    words.removeIf(blank);
    return words;
}

// Needs no page and reads the settings at each call, so it reflects the last stored change.
// Duplicates in the stored list collapse in the set.
QSet<QString> ExclusionsPage::get_permanent_exclusions() {
    const QStringList words = read_words(settings_keys::PERMANENT_EXCLUSIONS);
    return QSet<QString>(words.begin(), words.end());
}

void ExclusionsPage::build_ui(const QString& description_key) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    auto* description = new QLabel(t(description_key), this);
    description->setWordWrap(true);
    layout->addWidget(description);
    list_ = new QListWidget(this);
    layout->addWidget(list_);
    auto* row = new QHBoxLayout;
    input_ = new QLineEdit(this);
    input_->setPlaceholderText(t(QStringLiteral("placeholder.word_to_add")));
    row->addWidget(input_);
    add_ = new QPushButton(t(QStringLiteral("btn.add")), this);
    row->addWidget(add_);
    layout->addLayout(row);
    remove_ = new QPushButton(t(QStringLiteral("btn.remove_selected")), this);
    layout->addWidget(remove_);
    // Enter in the word field adds the word and goes no further: the dialog's default button would
    // otherwise take it and close the dialog.
    input_->installEventFilter(this);
    connect(add_, &QPushButton::clicked, this, &ExclusionsPage::on_add);
    connect(remove_, &QPushButton::clicked, this, &ExclusionsPage::on_remove);
}

bool ExclusionsPage::eventFilter(QObject* watched, QEvent* event) {
    if (watched == input_ && event->type() == QEvent::KeyPress) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Return is the main key and Key_Enter the keypad's. Returning true ends the event
        // here; other keys go on to the field.
        if (key == Qt::Key_Return || key == Qt::Key_Enter) {
            on_add();
            return true;
        }
    }
    return PreferencesPage::eventFilter(watched, event);
}

void ExclusionsPage::load() {
    QStringList words = read_words(key_);
    // Code-point order, upper case before lower case.
    std::sort(words.begin(), words.end(), [](const QString& a, const QString& b) {
        // QString compares UTF-16 units, which would put U+1F600 (held as D83D DE00) before
        // U+FB01; as code points it comes after.
        const QList<uint> ua = a.toUcs4(), ub = b.toUcs4();
        return std::lexicographical_compare(ua.cbegin(), ua.cend(), ub.cbegin(), ub.cend());
    });
    list_->clear();
    list_->addItems(words);
}

QStringList ExclusionsPage::words() const {
    QStringList out;
    for (int i = 0; i < list_->count(); ++i)
        out << list_->item(i)->text();
    return out;
}

void ExclusionsPage::on_add() {
    const QString word = pytext::strip(input_->text());
    // The match is exact after trimming: with Roma listed, Roma with spaces around it is refused
    // but roma is accepted. A refusal leaves the typed text in the field.
    if (word.isEmpty() || words().contains(word))
        return;
    // Goes to the end of the list; the word takes its sorted place when load() next runs.
    list_->addItem(word);
    input_->clear();
    persist();
}

void ExclusionsPage::on_remove() {
    QListWidgetItem* item = list_->currentItem();
    // An item can be current without being selected, so both are checked before anything is
    // deleted.
    if (!item || !item->isSelected())
        return;
    // takeItem() hands ownership to the caller, so the item must be deleted here.
    delete list_->takeItem(list_->row(item));
    persist();
}

void ExclusionsPage::persist() {
    QStringList stored = words();
    stored.removeIf(blank);
    const auto settings = app_settings();
    settings->setValue(key_, stored);
    settings->sync();
}

} // namespace velarion::ui::preferences
