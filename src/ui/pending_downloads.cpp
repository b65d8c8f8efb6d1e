/*
 * Turns the list of setup tasks into one yes-or-no question and maps what follows to a
 * PendingDownloads value. The list is built first: a throw while building it ends as Failed, and
 * an empty list ends the call without a question. After Yes the same list goes to the task dialog,
 * whose result decides between Installed and Failed.
 */
#include "ui/pending_downloads.h"

#include "core/i18n.h"
#include "ui/components/user_prompt.h"
#include "ui/setup_wizard/steps/languages.h"
#include "ui/setup_wizard/steps/ner_models.h"

#include <QStringList>

#include <cmath>
#include <exception>

namespace velarion::ui {

QString _fmt_size_mb(double mb) {
    // 0.05 MB gives 51.2, cut to 51 KB; exactly 0.1 already takes the other branch and reads 0.1
    // MB.
    if (mb < 0.1)
        return QString::number(static_cast<long long>(std::trunc(mb * 1024.0))) + QStringLiteral(" KB");
    return QString::number(mb, 'f', 1) + QStringLiteral(" MB");
}

QString pending_downloads_message(const QList<SetupTask>& tasks) {
    double total = 0.0;
    QStringList lines;
    for (const SetupTask& task : tasks) {
        // Adds the unrounded sizes, so the total can differ from the sum of the figures listed.
        total += task.size_mb;
        lines << QStringLiteral("  \u2022 ") + task.name + QStringLiteral("  (~") +
                     _fmt_size_mb(task.size_mb) + QStringLiteral(")");
    }
    return QStringLiteral("Velarion deve scaricare i seguenti componenti:\n\n") +
           lines.join(QLatin1Char('\n')) + QStringLiteral("\n\nDimensione totale: ~") +
           format_rounded_half_even(total) + QStringLiteral(" MB\n\nProcedere?");
}

PendingDownloads run_pending_downloads(QWidget* parent) {
    QList<SetupTask> tasks;
    try {
        tasks = setup_services().build_tasks();
    } catch (const std::exception& e) {
        critical(parent, t(QStringLiteral("dialog.model_download.failed_title")),
                 t(QStringLiteral("msg.setup_failed_reason"),
                   {{QStringLiteral("reason"), QString::fromUtf8(e.what())}}));
        return PendingDownloads::Failed;
    }
    if (tasks.isEmpty())
        return PendingDownloads::NothingPending;
    const auto answer = ask(parent, QStringLiteral("Velarion - Setup"), pending_downloads_message(tasks),
                            QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    // Anything but Yes counts as a refusal.
    if (answer != QMessageBox::Yes)
        return PendingDownloads::Declined;
    return run_tasks_dialog(tasks, parent) ? PendingDownloads::Installed : PendingDownloads::Failed;
}

} // namespace velarion::ui
