/*
 * Builds the startup window, paints it and puts it on screen. The constructor loads the picture
 * first, because the fixed window size is derived from it, and then places title, version and
 * tagline near the bottom edge. Painting draws the picture and a darkening gradient, and the
 * labels, being child widgets, appear over both. The splash has no parent, so no Qt parent deletes
 * it.
 */
#include "ui/splash_screen.h"

#include "core/app_meta.h"
#include "core/i18n.h"
#include "core/settings_store.h"
#include "core/utils/paths.h"
#include "ui/app_icon.h"

#include <QApplication>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QRandomGenerator>
#include <QScreen>
#include <QSettings>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace velarion::ui {

namespace {

const QString kFirstRunFallback =
    QStringLiteral("Primo avvio: configurazione del sistema in corso (potrebbe richiedere 1-2 minuti)...");

// Halving rounded towards minus infinity.
int floor_half(int value) {
    // -3 gives -2, where integer division would give -1. Negative values occur when the drawn
    // picture is larger than the window.
    return static_cast<int>(std::floor(value / 2.0));
}

} // namespace

const QStringList& StartupSplash::tagline_keys() {
    // The first-run key is not in this list, so the random pick in choose_tagline() cannot return
    // it.
    static const QStringList keys{
        QStringLiteral("splash.tagline.local_first"), QStringLiteral("splash.tagline.offline"),
        QStringLiteral("splash.tagline.gdpr"), QStringLiteral("splash.tagline.plausible_aliases"),
        QStringLiteral("splash.tagline.before_share")};
    return keys;
}

StartupSplash::StartupSplash(const QString& version) : QWidget(nullptr) {
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen);
    background_ = load_background_logo();
    // A default QSize is invalid and therefore counts as empty, which selects the 620 by 340
    // fallback.
    setFixedSize(compute_splash_size(background_.isNull() ? QSize() : background_.size()));
    const QIcon icon = load_app_icon();
    if (!icon.isNull())
        setWindowIcon(icon);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 16, 18, 24);
    layout->setSpacing(6);
    // The stretch takes the spare height above the labels and pushes them down to where the
    // gradient is darkest.
    layout->addStretch(1);

    title_label_ = new QLabel(QStringLiteral("Velarion"), this);
    title_label_->setAlignment(Qt::AlignHCenter);
    title_label_->setStyleSheet(
        QStringLiteral("font-size: 36px; font-weight: 800; letter-spacing: 1px; color: #fff7ed;"));
    apply_text_shadow(title_label_, 12.0, 1.5);
    layout->addWidget(title_label_);

    version_label_ = new QLabel(QStringLiteral("v") + version, this);
    version_label_->setAlignment(Qt::AlignHCenter);
    version_label_->setStyleSheet(QStringLiteral("font-size: 13px; color: #cbd5e1;"));
    apply_text_shadow(version_label_, 8.0, 1.0);
    layout->addWidget(version_label_);

    tagline_label_ = new QLabel(choose_tagline(), this);
    tagline_label_->setAlignment(Qt::AlignHCenter);
    tagline_label_->setStyleSheet(
        QStringLiteral("font-size: 11px; color: #cbd5e1; font-style: italic; margin-top: 2px;"));
    tagline_label_->setWordWrap(true);
    apply_text_shadow(tagline_label_, 6.0, 1.0);
    layout->addWidget(tagline_label_);
}

void StartupSplash::apply_text_shadow(QLabel* label, double blur, double offset_y) {
    // The label takes ownership of the effect. A widget holds one graphics effect at a time, so a
    // second call for the same label replaces its shadow.
    auto* effect = new QGraphicsDropShadowEffect(label);
    effect->setBlurRadius(blur);
    effect->setOffset(0, offset_y);
    effect->setColor(QColor(2, 8, 18, 220));
    label->setGraphicsEffect(effect);
}

QPixmap StartupSplash::load_background_logo() {
    return QPixmap(application_dir() + QStringLiteral("/resources/logo.png"));
}

QSize StartupSplash::compute_splash_size(const QSize& picture) {
    // Also catches a picture with one side of zero, which has no usable aspect ratio.
    if (picture.isEmpty())
        return {620, 340};
    const long long w = std::max(1, picture.width());
    const long long h = std::max(1, picture.height());
    // The width is limited first, then the height, and a height correction recomputes the width
    // without limiting it again. 1000 by 500 gives 760 by 380; 1600 by 400 starts as 760 by 190
    // and ends as 1120 by 280; 400 by 400 ends as 420 by 420.
    long long width = std::clamp<long long>(w, 520, 760);
    long long height = width * h / w;
    if (height < 280) {
        height = 280;
        width = 280 * w / h;
    } else if (height > 420) {
        height = 420;
        width = 420 * w / h;
    }
    return {static_cast<int>(width), static_cast<int>(height)};
}

QString StartupSplash::choose_tagline() {
    const bool first_run = !QSettings().value(settings_keys::FIRST_ML_LOAD_DONE, false).toBool();
    if (first_run) {
        const QString key = QStringLiteral("splash.tagline.first_run");
        const QString text = t(key);
        // A text equal to its key counts as untranslated; the built-in sentence then replaces the
        // raw key.
        return text == key ? kFirstRunFallback : text;
    }
    const QStringList& keys = tagline_keys();
    // bounded() excludes its upper limit, so the index stays within the list.
    return t(keys.at(static_cast<qsizetype>(QRandomGenerator::global()->bounded(keys.size()))));
}

void StartupSplash::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    // Returning here also keeps the scale below from dividing by the zero width of a null pixmap.
    if (background_.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    // The larger ratio makes the picture cover the window in both directions; what sticks out is
    // split between opposite edges, giving target a negative origin.
    const double scale = std::max(static_cast<double>(width()) / background_.width(),
                                  static_cast<double>(height()) / background_.height());
    const int drawn_w = static_cast<int>(background_.width() * scale);
    const int drawn_h = static_cast<int>(background_.height() * scale);
    const QRect target(floor_half(width() - drawn_w), floor_half(height() - drawn_h), drawn_w, drawn_h);
    painter.drawPixmap(target, background_);
    // Fully transparent at the top and darkest at the bottom, so the picture stays visible while
    // the light text keeps its contrast.
    QLinearGradient gradient(0, 0, 0, height());
    gradient.setColorAt(0.0, QColor(3, 10, 20, 0));
    gradient.setColorAt(0.55, QColor(3, 10, 20, 90));
    gradient.setColorAt(1.0, QColor(3, 10, 20, 180));
    painter.fillRect(rect(), gradient);
}

void StartupSplash::finish(QWidget*) {
    // close() only hides the widget, since WA_DeleteOnClose is not set; the object lives until it
    // is deleted.
    close();
}

StartupSplash* show_startup_splash(QApplication& app) {
    auto* splash = new StartupSplash(app_version_from_env());
    splash->show();
    // Without a primary screen the splash stays where the window system put it.
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->availableGeometry().center();
        splash->move(centre.x() - floor_half(splash->width()), centre.y() - floor_half(splash->height()));
    }
    // Runs after the move, so pending paint events are handled with the splash already at its
    // final position.
    app.processEvents();
    return splash;
}

} // namespace velarion::ui
