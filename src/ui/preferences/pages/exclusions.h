#pragma once
// The permanent exclusions page: words never anonymized nor de-anonymized. Every addition and removal is
// stored at once. Blank words are never stored, listed or returned.

#include "ui/preferences/page.h"

#include <QSet>
#include <QString>
#include <QStringList>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace velarion::ui::preferences {

class ExclusionsPage : public PreferencesPage {
    Q_OBJECT
public:
    explicit ExclusionsPage(QWidget* parent = nullptr);

    // The stored exclusions, without blank entries.
    static QSet<QString> get_permanent_exclusions();

    // Adds the trimmed input unless it is empty or already listed, then stores the list.
    void on_add();
    // Removes the selected item, if any, then stores the list.
    void on_remove();

    QListWidget* list_widget() const { return list_; }
    QLineEdit* input_field() const { return input_; }
    QPushButton* add_button() const { return add_; }
    QPushButton* remove_button() const { return remove_; }
    // The listed words, in display order.
    QStringList words() const;

protected:
    ExclusionsPage(QWidget* parent, QString settings_key, const QString& description_key);
    bool eventFilter(QObject* watched, QEvent* event) override;

    // The entries stored under `key`, blank ones left out.
    static QStringList read_words(const QString& key);

private:
    void build_ui(const QString& description_key);
    void load();
    void persist();

    QString key_;
    QListWidget* list_ = nullptr;
    QLineEdit* input_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* remove_ = nullptr;
};

} // namespace velarion::ui::preferences
