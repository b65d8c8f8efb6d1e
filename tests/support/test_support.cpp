#include "test_support.h"

#include <QDir>
#include <QFileInfo>

namespace velarion::testing {

QString shared_dir() {
    const QByteArray env = qgetenv("VELARION_SHARED_DIR");
    return QDir::cleanPath(env.isEmpty() ? QString::fromUtf8(VELARION_DEFAULT_SHARED_DIR) : QString::fromUtf8(env));
}

QString fixtures_dir() {
    const QString dir = shared_dir() + "/fixtures";
    return QFileInfo(dir).isDir() ? dir : QString();
}

QString app_dir() {
    const QByteArray env = qgetenv("VELARION_APP_DIR");
    return QDir::cleanPath(env.isEmpty() ? QString::fromUtf8(VELARION_DEFAULT_APP_DIR) : QString::fromUtf8(env));
}

QString sandbox_dir() { return QString::fromLocal8Bit(qgetenv("VELARION_TEST_SANDBOX")); }

} // namespace velarion::testing
