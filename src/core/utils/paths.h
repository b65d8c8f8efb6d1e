#pragma once
// The folders the program reads from and writes to, in their Linux form.

#include <QString>

namespace velarion {

// The application folder: the folder of the running executable (links resolved), which holds the delivered
// data files (locales/, resources/, optional models/). Tests point it at the build tree's application folder.
QString application_dir();
void set_application_dir(const QString& dir);

// The per-user local application data folder (what LOCALAPPDATA is on Windows): $XDG_DATA_HOME, by default
// ~/.local/share. Not created here.
QString local_app_data_dir();

// Whether the two paths lead to the same existing file (links resolved, hard links included); false when
// either cannot be reached.
bool same_file(const QString& a, const QString& b);

} // namespace velarion
