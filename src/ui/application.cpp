/*
 * Catches what escapes a Qt event handler and ends the process there, and supplies the message box
 * for fatal errors.
 */
#include "ui/application.h"

#include "core/crash_capture.h"

#include <QMessageBox>

#include <cstdlib>

namespace velarion {

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

bool Application::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const ExitRequest& exit) {
        // An ExitRequest is a wanted exit: its code is passed on without a crash report.
        std::exit(exit.code);
    } catch (...) {
        fatal_error_hook(report_for(std::current_exception()));
        std::exit(1);
    }
}

void install_fatal_message_box() {
    set_fatal_message_presenter([](const QString& title, const QString& text) {
        // A QMessageBox needs a QApplication; false reports that nothing was shown.
        if (!QApplication::instance())
            return false;
        QMessageBox::critical(nullptr, title, text, QMessageBox::Ok);
        return true;
    });
}

} // namespace velarion
