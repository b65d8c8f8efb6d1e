#include "ui/theme/icons.h"

#include "core/utils/logging.h"
#include "core/utils/paths.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QPainter>
#include <QPixmap>
#include <QStringDecoder>
#include <QSvgRenderer>

namespace velarion::ui {

namespace {

struct CacheKey {
    QString name;
    int size;
    QString color;
    qreal dpr;
    bool operator==(const CacheKey&) const = default;
};

size_t qHash(const CacheKey& key, size_t seed = 0) {
    return qHashMulti(seed, key.name, key.size, key.color, key.dpr);
}

QHash<CacheKey, QIcon>& cache() {
    static QHash<CacheKey, QIcon> icons;
    return icons;
}

QString& default_color() {
    static QString color = QStringLiteral("#4b5563");
    return color;
}

int file_reads = 0;

const logging::Logger& log() {
    return logging::get_logger(QStringLiteral("ui.theme.icons"));
}

qreal screen_pixel_ratio() {
    return qGuiApp ? qMax<qreal>(1.0, qGuiApp->devicePixelRatio()) : 1.0;
}

} // namespace

QString default_icon_color() {
    return default_color();
}

void set_default_icon_color(const QString& color) {
    default_color() = color;
}

QIcon Icon(const QString& name, int size, const QString& color) {
    const QString fill = color.isEmpty() ? default_color() : color;
    const qreal dpr = screen_pixel_ratio();
    const CacheKey key{name, size, fill, dpr};
    if (const auto hit = cache().constFind(key); hit != cache().constEnd())
        return *hit;

    const QString path =
        QDir(application_dir()).filePath(QStringLiteral("resources/icons/") + name + QStringLiteral(".svg"));
    QFile file(path);
    ++file_reads;
    if (!file.open(QIODevice::ReadOnly)) {
        log().warning(QStringLiteral("Icona non disponibile: %1 (%2)").arg(path, file.errorString()));
        return QIcon();
    }
    const QByteArray bytes = file.readAll();
    QStringDecoder decode(QStringDecoder::Utf8);
    QString svg = decode(bytes);
    if (decode.hasError()) {
        log().warning(QStringLiteral("Icona non leggibile (non UTF-8): %1").arg(path));
        return QIcon();
    }
    svg.replace(QStringLiteral("currentColor"), fill);

    QSvgRenderer renderer(svg.toUtf8());
    const int edge = qRound(size * dpr);
    QPixmap pixmap(edge, edge);
    pixmap.fill(Qt::transparent);
    {
        QPainter painter(&pixmap);
        if (renderer.isValid())
            renderer.render(&painter, QRectF(0, 0, edge, edge));
    }
    pixmap.setDevicePixelRatio(dpr);
    QIcon icon(pixmap);
    cache().insert(key, icon);
    return icon;
}

void clear_icon_cache() {
    cache().clear();
}

int icon_file_reads() {
    return file_reads;
}

} // namespace velarion::ui
