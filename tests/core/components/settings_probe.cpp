// A tiny program for the tests that need a second process: QSettings caches what a process wrote, so only a
// new process reads the store as the next run of the program would.
//   settings_probe write <key> [<text>...]   stores the texts as a list (none: an empty list)
//   settings_probe working                   prints get_working_languages()
//   settings_probe list <key>                prints read_string_list(<key>, {"<absent>"})
// Lists are printed as one line: "[" the items joined with "," "]".
#include "core/language_manager.h"
#include "core/settings_store.h"

#include <QCoreApplication>
#include <QSettings>

#include <cstdio>
#include <cstring>

namespace {
int print(const QStringList& list) {
    const QByteArray line = ('[' + list.join(u',') + "]\n").toUtf8();
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stdout);
    return 0;
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Velarion"));
    QCoreApplication::setApplicationName(QStringLiteral("Velarion"));
    const char* mode = argc > 1 ? argv[1] : "";
    if (std::strcmp(mode, "write") == 0 && argc > 2) {
        QStringList texts;
        for (int i = 3; i < argc; ++i)
            texts << QString::fromLocal8Bit(argv[i]);
        QSettings settings;
        settings.setValue(QString::fromLocal8Bit(argv[2]), texts);
        settings.sync();
        return settings.status() == QSettings::NoError ? 0 : 1;
    }
    if (std::strcmp(mode, "working") == 0)
        return print(velarion::get_working_languages());
    if (std::strcmp(mode, "list") == 0 && argc > 2)
        return print(velarion::read_string_list(QSettings(), QString::fromLocal8Bit(argv[2]),
                                                {QStringLiteral("<absent>")}));
    return 2;
}
