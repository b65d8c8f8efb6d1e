/*
 * Shows an import comparison as count lines and records which action the user confirmed. The
 * constructor copies the diff and builds the widgets from it once, so the lines and buttons do not
 * follow later changes to the caller's diff. Replace and Merge each ask a second question before
 * they store the action and accept; Cancel rejects and stores nothing.
 */
#include "ui/import_preview_dialog.h"

#include "core/i18n.h"
#include "ui/components/user_prompt.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velarion::ui {

namespace {
// The cast gives the placeholder value one signed 64-bit type, whereas size_t differs between
// platforms.
QString count_text(const char* key, size_t count) {
    return t(QString::fromLatin1(key), {{QStringLiteral("count"), static_cast<qlonglong>(count)}});
}
} // namespace

ImportPreviewDialog::ImportPreviewDialog(const ImportDiff& diff, QWidget* parent)
    : QDialog(parent), diff_(diff) {
    setWindowTitle(t(QStringLiteral("dialog.import_preview.title")));
    setMinimumWidth(480);
    build_ui();
}

void ImportPreviewDialog::build_ui() {
    auto* layout = new QVBoxLayout(this);
    // Duplicates alone do not count as news: 0 new, 5 duplicates and 0 conflicts give the single
    // "nothing new" line and only a Cancel button.
    const bool nothing_new = diff_.new_.empty() && diff_.conflicts.empty();

    auto add_label = [&](const QString& text) {
        auto* label = new QLabel(text, this);
        layout->addWidget(label);
        count_labels_.append(label);
    };
    if (nothing_new) {
        add_label(t(QStringLiteral("dialog.import_preview.nothing_new")));
    } else {
        if (!diff_.new_.empty())
            add_label(count_text("dialog.import_preview.new", diff_.new_.size()));
        // Zero counts get no line: 3 new, 5 duplicates and 0 conflicts show two lines, in that
        // order.
        if (!diff_.duplicates.empty())
            add_label(count_text("dialog.import_preview.duplicates", diff_.duplicates.size()));
        if (!diff_.conflicts.empty())
            add_label(count_text("dialog.import_preview.conflicts", diff_.conflicts.size()));
    }
    layout->addStretch();

    auto* buttons = new QHBoxLayout();
    if (!nothing_new) {
        replace_button_ = new QPushButton(t(QStringLiteral("btn.replace_all")), this);
        connect(replace_button_, &QPushButton::clicked, this, &ImportPreviewDialog::on_replace);
        buttons->addWidget(replace_button_);
        // With 0 new and 2 conflicts Replace stands alone, and `merge_button_` stays null.
        if (!diff_.new_.empty()) {
            merge_button_ = new QPushButton(t(QStringLiteral("btn.merge")), this);
            connect(merge_button_, &QPushButton::clicked, this, &ImportPreviewDialog::on_merge);
            buttons->addWidget(merge_button_);
        }
    }
    buttons->addStretch();
    cancel_button_ = new QPushButton(t(QStringLiteral("btn.cancel")), this);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);
}

void ImportPreviewDialog::on_replace() {
    // Any answer but Yes leaves the dialog open with `action_` untouched, so the user can still
    // pick another button.
    if (ask(this, t(QStringLiteral("msg.confirm_title")),
            t(QStringLiteral("dialog.import_preview.confirm_replace"))) == QMessageBox::Yes) {
        // Stored before accept(), which emits its signals at once, so whoever reacts to them
        // already finds the choice.
        action_ = REPLACE;
        accept();
    }
}

void ImportPreviewDialog::on_merge() {
    // Follows the same path as on_replace(), with its own question; the two handlers are the only
    // places that set `action_`.
    if (ask(this, t(QStringLiteral("msg.confirm_title")),
            t(QStringLiteral("dialog.import_preview.confirm_merge"))) == QMessageBox::Yes) {
        action_ = MERGE;
        accept();
    }
}

} // namespace velarion::ui
