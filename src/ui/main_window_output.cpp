// Putting a text on the clipboard and saving a text to a file the user chooses: shared by the Anonymize and
// De-anonymize tabs.

#include "core/i18n.h"
#include "core/utils/atomic_file.h"
#include "ui/components/user_prompt.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QClipboard>
#include <QStatusBar>

namespace velarion::ui {

void MainWindow::copy_to_clipboard(const QString& text) {
    // Plain text only: a copy "as HTML" puts the HTML source on the clipboard as text.
    QApplication::clipboard()->setText(text);
    statusBar()->showMessage(t(QStringLiteral("msg.copy_success")), 2000);
}

void MainWindow::save_text_to_file(const QString& text, const QString& default_name,
                                   const QString& file_filter) {
    if (text.isEmpty()) {
        // No dialog for nothing to save, but the user learns why nothing happened.
        statusBar()->showMessage(QStringLiteral("Niente da salvare: il testo è vuoto."), 3000);
        return;
    }
    const QString path = save_file_name(this, t(QStringLiteral("btn.save_as")), default_name, file_filter);
    if (path.isEmpty())
        return;
    try {
        // UTF-8 without byte-order mark, line feeds as they are (the platform's line end here); written
        // beside the destination and renamed over it, so a failed write leaves any earlier file intact.
        write_file_atomically(path, text.toUtf8());
        statusBar()->showMessage(QStringLiteral("\u2713 Salvato: ") + path, 3000);
    } catch (const std::exception& e) {
        critical(this, t(QStringLiteral("msg.error")),
                 QStringLiteral("Impossibile salvare:\n") + QString::fromUtf8(e.what()));
    }
}

} // namespace velarion::ui
