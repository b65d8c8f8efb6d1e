#pragma once
// A centred placeholder panel for a place without content yet: an icon disc, a title, an optional subtitle
// and an optional row of numbered step cards joined by arrows. Built once from its arguments; its icon is
// drawn again whenever the theme changes, so it keeps the theme's icon colour.

#include <QString>
#include <QStringList>
#include <QWidget>

class QLabel;

namespace velarion::ui {

class EmptyState : public QWidget {
    Q_OBJECT
public:
    EmptyState(const QString& icon_name, const QString& title, const QString& subtitle = QString(),
               const QStringList& steps = {}, QWidget* parent = nullptr);

    QLabel* icon_label() const { return icon_label_; }

private:
    void build_ui();
    void refresh_icon();

    QString icon_name_;
    QString title_;
    QString subtitle_;
    QStringList steps_;
    QLabel* icon_label_ = nullptr;
};

} // namespace velarion::ui
