#include "ui/theme/icons.h"

#include "core/utils/logging.h"
#include "core/utils/paths.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QPixmap>
#include <QStringDecoder>
#include <QStyle>
#include <QStyleOption>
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

// The SVG text with `fill` in place of currentColor, drawn into a square of `edge` device pixels.
QPixmap render_svg(const QString& svg, const QString& fill, int edge) {
    QString coloured = svg;
    coloured.replace(QStringLiteral("currentColor"), fill);
    QSvgRenderer renderer(coloured.toUtf8());
    QPixmap pixmap(edge, edge);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    if (renderer.isValid())
        renderer.render(&painter, QRectF(0, 0, edge, edge));
    return pixmap;
}

// An icon in the theme's colour: it is drawn when a widget paints it, with the default icon colour of that
// moment, so an icon handed out before a theme switch shows the new theme's colour at the next paint. The
// disabled form is the style's, made from the drawing in that colour.
class ThemedIconEngine : public QIconEngine {
public:
    // `edge`: the device pixels of the drawing the icon was asked for, its one available size.
    ThemedIconEngine(QString svg, int edge) : svg_(std::move(svg)), edge_(edge) {}

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return scaledPixmap(size, mode, state, 1.0);
    }
    // `size` is in device pixels already (QIcon multiplies by the ratio before it asks).
    QPixmap scaledPixmap(const QSize& size, QIcon::Mode mode, QIcon::State, qreal scale) override {
        const int edge = qMax(1, qMin(size.width(), size.height()));
        const QString fill = default_color();
        const QString key = fill + QLatin1Char('/') + QString::number(edge) + QLatin1Char('/') +
                            QString::number(static_cast<int>(mode));
        if (const auto hit = drawn_.constFind(key); hit != drawn_.constEnd())
            return *hit;
        QPixmap pixmap = render_svg(svg_, fill, edge);
        if (mode == QIcon::Disabled && qApp) {
            QStyleOption option;
            option.palette = QApplication::palette();
            pixmap = QApplication::style()->generatedIconPixmap(QIcon::Disabled, pixmap, &option);
        }
        pixmap.setDevicePixelRatio(scale);
        drawn_.insert(key, pixmap);
        return pixmap;
    }
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State state) override {
        const qreal scale = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, scaledPixmap(rect.size() * scale, mode, state, scale));
    }
    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int edge = qMin(size.width(), size.height());
        return {edge, edge};
    }
    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override { return {QSize(edge_, edge_)}; }
    QIconEngine* clone() const override { return new ThemedIconEngine(svg_, edge_); }
    QString key() const override { return QStringLiteral("velarion-themed"); }

private:
    QString svg_;
    int edge_;
    QHash<QString, QPixmap> drawn_;
};

} // namespace

QString default_icon_color() {
    return default_color();
}

void set_default_icon_color(const QString& color) {
    default_color() = color;
}

QIcon Icon(const QString& name, int size, const QString& color) {
    const qreal dpr = screen_pixel_ratio();
    // An icon in the theme's colour is kept under an empty colour: it follows the theme by itself.
    const CacheKey key{name, size, color, dpr};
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
    const QString svg = decode(bytes);
    if (decode.hasError()) {
        log().warning(QStringLiteral("Icona non leggibile (non UTF-8): %1").arg(path));
        return QIcon();
    }

    const int edge = qRound(size * dpr);
    QIcon icon;
    if (color.isEmpty()) {
        icon = QIcon(new ThemedIconEngine(svg, edge));
    } else {
        QPixmap pixmap = render_svg(svg, color, edge);
        pixmap.setDevicePixelRatio(dpr);
        icon = QIcon(pixmap);
    }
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
