#pragma once
// The frameless window shown while the main window is being built (the language models load then): the
// background picture, the product name, the version and a one-line tagline.

#include <QPixmap>
#include <QSize>
#include <QString>
#include <QWidget>

class QApplication;
class QLabel;

namespace velarion::ui {

class StartupSplash : public QWidget {
    Q_OBJECT
public:
    explicit StartupSplash(const QString& version);

    // Closes the splash at once; the window argument is not waited for.
    void finish(QWidget* main_window);

    QLabel* title_label() const { return title_label_; }
    QLabel* version_label() const { return version_label_; }
    QLabel* tagline_label() const { return tagline_label_; }
    const QPixmap& background() const { return background_; }

    // The window size for a picture of `picture` pixels (an empty size: no picture): the width held to 520
    // to 760 and the height to 280 to 420, the picture's aspect ratio kept over the width range.
    static QSize compute_splash_size(const QSize& picture);
    // "resources/logo.png" beside the executable; a null pixmap when it is missing or unreadable.
    static QPixmap load_background_logo();
    // The first-run text until the main window has been built once, else one of the everyday taglines.
    static QString choose_tagline();
    static const QStringList& tagline_keys();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    static void apply_text_shadow(QLabel* label, double blur = 8.0, double offset_y = 1.0);

    QPixmap background_;
    QLabel* title_label_ = nullptr;
    QLabel* version_label_ = nullptr;
    QLabel* tagline_label_ = nullptr;
};

// Builds the splash with the configured version, shows it centred on the primary screen's available
// area and processes pending events once so that it is painted.
StartupSplash* show_startup_splash(QApplication& app);

} // namespace velarion::ui
