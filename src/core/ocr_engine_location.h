#pragma once
// Where the OCR engine and its language data are found: the setting, the per-user installation, the copy
// beside the program, the environment and the system's packages, in that order; and whether a program is an
// engine that can be used. Nothing is cached; every call looks again.

#include <QProcessEnvironment>
#include <QString>

namespace velarion {

// The engine executable to use: the first executable regular file among the setting "ocr/tesseract_cmd",
// the per-user engine, the engine beside the program, TESSERACT_CMD and the engine on the search path;
// empty when there is none. Creates the per-user engine folder unless the setting decides.
QString resolve_tesseract_cmd();

// The language-data folder to use: the setting "ocr/tessdata_dir" when it is a folder, the per-user data
// folder when it holds a "*.traineddata" entry, "tesseract/tessdata" beside the program, TESSDATA_PREFIX, the
// data folder of the engine on the search path; empty when there is none.
QString resolve_tessdata_dir();

// The environment every engine process runs in: the program's, with the engine held to one thread of its own
// (OMP_THREAD_LIMIT=1, whatever the caller set). Pages are recognised by several engines at once, one per
// core, and even a single engine's OpenMP threads spin for every free core: on a busy machine one engine took
// 30 to 60 seconds on a page that it reads in about one second alone.
QProcessEnvironment ocr_engine_environment();

// The engine's version query: `program` started with the single argument "--version" in
// ocr_engine_environment(), no standard input, its errors merged into its output. True when it ends within
// ten seconds with status 0 and its output names version 3.05 or later. A `program` holding a "/" must be an
// executable regular file; a bare name is looked for on the search path. Blocks the caller while the program
// runs.
bool engine_answers_version_query(const QString& program);

// Whether a version query's output names version 3.05 or later: leading letters, punctuation and blanks
// dropped, the rest cut at its first blank or hyphen.
bool version_output_is_supported(const QString& output);

} // namespace velarion
