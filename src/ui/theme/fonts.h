#pragma once
// The application's own font files in resources/fonts of the application folder (Inter, JetBrains Mono,
// DejaVu Sans), registered with Qt once per process so that the token font families find them.

#include <QString>
#include <QStringList>

namespace velarion::ui {

class FontRegistry {
public:
    // Registers every ".ttf" and ".otf" file (letter case ignored) directly in `folder`, in file-name order
    // (letter case ignored); a file Qt cannot load is skipped. Does nothing once it has succeeded. When the
    // folder does not exist nothing is registered and the next call looks again. Returns whether the fonts
    // are registered now.
    bool register_folder(const QString& folder);
    bool registered() const { return registered_; }
    // The families Qt reported for the files registered.
    const QStringList& families() const { return families_; }

private:
    bool registered_ = false;
    QStringList families_;
};

// <application folder>/resources/fonts.
QString fonts_dir();

} // namespace velarion::ui
