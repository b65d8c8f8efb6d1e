/*
 * Gives a benchmark a private user folder with settings and a model, and reads its memory use from
 * Linux's /proc. The environment variables set first decide where Qt later places settings and
 * data, so name_application and the models folder a caller passes on both land in the private
 * home. The pipeline is installed there by copy_tree. For memory, reset_peak_rss goes before the
 * measured work and status_kb after it.
 */
#include "bench_support.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

namespace velarion::bench {

bool copy_tree(const QString& from, const QString& to) {
    QDir().mkpath(to);
    QDirIterator it(from, QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = QDir(to).filePath(QDir(from).relativeFilePath(path));
        if (it.fileInfo().isDir()) {
            QDir().mkpath(target);
        } else {
            // QFile::copy does not overwrite, so a file already present at the target ends the
            // copy with false and leaves the earlier files in place.
            if (!QFile::copy(path, target))
                return false;
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
        }
    }
    return true;
}

QString shared_dir() {
    return qEnvironmentVariableIsSet("VELARION_SHARED_DIR") ? qEnvironmentVariable("VELARION_SHARED_DIR")
                                                            : QStringLiteral(VELARION_SHARED_DIR);
}

bool install_italian_fixture_pipeline(const QString& models_dir) {
    return copy_tree(shared_dir() + QStringLiteral("/fixtures/spacy/pipelines/it_test_ner_lg"),
                     QDir(models_dir).filePath(QStringLiteral("it_core_news_lg/it_core_news_lg-3.7.0")));
}

long status_kb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // The colon makes the whole name match: without it "Rss" would also find the RssAnon line.
    const QByteArray prefix = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n')) {
        if (line.startsWith(prefix)) {
            bool ok = false;
            // A line such as "VmHWM:   51200 kB" is cut to "51200 kB", then to its first word,
            // giving 51200.
            const long kb = line.mid(prefix.size()).trimmed().split(' ').value(0).toLong(&ok);
            return ok ? kb : -1;
        }
    }
    return -1;
}

bool reset_peak_rss() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

void use_private_home() {
    static QTemporaryDir home; // removed when the process ends
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
}

void name_application(const QStringList& languages) {
    QCoreApplication::setOrganizationName(QStringLiteral("Velarion"));
    QCoreApplication::setApplicationName(QStringLiteral("Velarion"));
    // A default QSettings takes its file from the two names above, so they must be set first.
    QSettings().setValue(QStringLiteral("languages/working"), languages);
}

} // namespace velarion::bench
