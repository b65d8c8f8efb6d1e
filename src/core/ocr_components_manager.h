#pragma once
// The per-user home of the OCR engine and its language data: the folder "tesseract" below the per-user
// application data folder, with the engine executable in it and the language files in "tessdata".

#include <QString>

namespace velarion {

// The engine folder, created with its missing parents on every call. Throws std::filesystem::filesystem_error
// when it cannot be created.
QString user_tesseract_dir();

// The engine executable inside the engine folder (which is created); whether the file exists is the
// caller's question. Throws like user_tesseract_dir().
QString user_tesseract_exe();

// The language-data folder inside the engine folder, created with its missing parents on every call. It is
// not looked into. Throws std::filesystem::filesystem_error when it cannot be created.
QString user_tessdata_dir();

} // namespace velarion
