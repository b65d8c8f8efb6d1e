#pragma once
// The windowed program's application object. An exception that escapes an event handler ends the program
// through the fatal-error hook (crash file and message box) instead of unwinding through Qt.

#include <QApplication>

namespace velarion {

class Application : public QApplication {
public:
    Application(int& argc, char** argv);
    bool notify(QObject* receiver, QEvent* event) override;
};

// Makes the fatal-error hook show its message in a modal critical message box.
void install_fatal_message_box();

} // namespace velarion
