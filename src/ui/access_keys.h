#pragma once
// Access keys for the entries of a menu or a menu bar, in every interface language: each entry without one
// gets the first letter or digit of its text that no other entry of the same menu uses yet, so that
// Alt+letter (a menu bar) or the letter (an open menu) reaches it. Texts that already name an access key or
// hold an ampersand of their own are left as they are.

#include <QAction>
#include <QList>
#include <QMenu>
#include <QMenuBar>
#include <QSet>
#include <QString>

namespace velarion::ui {

inline void assign_access_keys(const QList<QAction*>& actions) {
    QSet<QChar> used;
    for (const QAction* action : actions) {
        const QString text = action->text();
        const qsizetype at = text.indexOf(u'&');
        if (at >= 0 && at + 1 < text.size() && text.at(at + 1) != u'&')
            used.insert(text.at(at + 1).toLower());
    }
    for (QAction* action : actions) {
        const QString text = action->text();
        if (action->isSeparator() || text.isEmpty() || text.contains(u'&'))
            continue;
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar letter = text.at(i).toLower();
            if (text.at(i).isLetterOrNumber() && !used.contains(letter)) {
                used.insert(letter);
                action->setText(text.left(i) + u'&' + text.mid(i));
                break;
            }
        }
    }
}

// The menu's own entries and, in turn, those of its submenus.
inline void assign_access_keys(QMenu* menu) {
    assign_access_keys(menu->actions());
    for (QAction* action : menu->actions())
        if (action->menu())
            assign_access_keys(action->menu());
}

// The menu bar's menus and every entry in them.
inline void assign_access_keys(QMenuBar* bar) {
    assign_access_keys(bar->actions());
    for (QAction* action : bar->actions())
        if (action->menu())
            assign_access_keys(action->menu());
}

// An entry's text as the user reads it: without the ampersand that marks its access key.
inline QString text_without_access_key(const QString& text) {
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == u'&' && i + 1 < text.size()) {
            plain += text.at(++i);
            continue;
        }
        plain += text.at(i);
    }
    return plain;
}

} // namespace velarion::ui
