#pragma once
// Before imported mappings touch the session: how they compare with it (counts of new, repeated and
// conflicting rows) and the user's confirmed choice, replace all or merge. The dialog changes no data; the
// caller reads `action()` after exec() returned Accepted.

#include "core/import_manager.h"

#include <QDialog>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;

namespace velarion::ui {

class ImportPreviewDialog : public QDialog {
    Q_OBJECT

public:
    static inline const QString REPLACE = QStringLiteral("replace");
    static inline const QString MERGE = QStringLiteral("merge");

    explicit ImportPreviewDialog(const ImportDiff& diff, QWidget* parent = nullptr);

    // REPLACE or MERGE once a choice was confirmed; no value before, and after a cancel.
    const std::optional<QString>& action() const { return action_; }

    // For the window's tests and the gallery: the count lines in order, and the buttons (null when not
    // offered). Merge is offered only when the file brings originals the session does not hold, since a merge
    // never touches an original the session already has.
    QList<QLabel*> count_labels() const { return count_labels_; }
    QPushButton* replace_button() const { return replace_button_; }
    QPushButton* merge_button() const { return merge_button_; }
    QPushButton* cancel_button() const { return cancel_button_; }

private:
    void build_ui();
    void on_replace();
    void on_merge();

    ImportDiff diff_;
    std::optional<QString> action_;
    QList<QLabel*> count_labels_;
    QPushButton* replace_button_ = nullptr;
    QPushButton* merge_button_ = nullptr;
    QPushButton* cancel_button_ = nullptr;
};

} // namespace velarion::ui
