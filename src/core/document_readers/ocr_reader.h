#pragma once
// The Tesseract OCR engine, a separate program: where it and its language data are, and the text it
// recognises in an image. Nothing is cached; every call looks again.

#include "core/document_readers/time_budget.h"
#include "core/ocr_engine_location.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <stdexcept>

namespace velarion {

// The engine command cannot be started because there is no such program.
struct TesseractNotFoundError : std::runtime_error {
    explicit TesseractNotFoundError(const QString& command);
};

// The engine ended with a non-zero exit status; `message` is its error output on one line.
struct TesseractError : std::runtime_error {
    TesseractError(int status, const QString& message);
    int status;
    QString message;
};

// The engine did not finish within the time limit and was stopped.
struct TesseractTimeoutError : std::runtime_error {
    explicit TesseractTimeoutError(int seconds);
};

// The recognition of a whole document did not finish within its total time budget; the engines still
// running were stopped. The message names the budget in seconds.
struct OcrBudgetError : std::runtime_error {
    explicit OcrBudgetError(std::int64_t seconds);
};

// The image is in a format the engine is not given: "Unsupported image format/type".
struct ImageTypeError : std::runtime_error {
    ImageTypeError();
};

// The image file exists but holds no image that can be decoded.
struct ImageOpenError : std::runtime_error {
    explicit ImageOpenError(const QString& path);
};

// The image is larger than the image reader takes (its allocation limit): the message names its size in
// pixels, the limit and the file.
struct ImageTooLargeError : std::runtime_error {
    ImageTooLargeError(const QString& path, const QSize& size, int limit_mb);
};

// "Nessuna lingua OCR disponibile. Completa il setup dei file traineddata prima di usare l'OCR."
extern const QString NO_OCR_LANGUAGE_MESSAGE;

// Whether the image shows anything an engine could read: false for a page of one colour (white paper, a
// tinted or grey scan), scanner noise and a few specks included. Every pixel is looked at, so a single faint
// line of small text counts as ink; the cost is one pass over the pixels, far below any recognition.
bool image_has_ink(const QImage& image);

// True when an engine is found, without starting it; otherwise whether the current engine command answers
// its version query with version 3.05 or later.
bool is_tesseract_available();

// The engine's text for the image file at `path` (its first frame), unchanged. Throws FileReadError for a
// missing file, ImageOpenError, ImageTooLargeError, ImageTypeError, std::runtime_error with
// NO_OCR_LANGUAGE_MESSAGE, and the engine errors above.
QString ocr_image(const QString& path);

// The engine's text for an image in memory, handed to the engine as PNG. Throws like ocr_image.
QString ocr_pil_image(const QImage& img);

namespace ocr_reader_internal {

// The program that recognitions and version queries start: "tesseract" until a configuration finds one.
QString engine_command();
// Points the engine at what the resolutions find now (the engine command and TESSDATA_PREFIX); what a
// resolution does not find stays as an earlier configuration left it.
void configure_tesseract();

// The longest a recognition may run before the engine is stopped (milliseconds).
int recognition_time_limit_ms();
void set_recognition_time_limit_ms(int ms);

// Configures the engine and returns the OCR language string; throws std::runtime_error with
// NO_OCR_LANGUAGE_MESSAGE when there is none. What a recognition does first; callers that run several
// recognitions at once call it once beforehand and give its result to run_tesseract.
QString prepare_recognition();

// The recognition of a prepared image in a given format ("PNG", "JPEG", ...): checks the format, writes the
// image into a private temporary folder that is removed on every path (also when a termination signal ends
// the process: the folder and the engine process are registered with termination_cleanup while they
// exist), runs the engine with `languages` and OMP_THREAD_LIMIT=1 in its environment. The engine is stopped
// at the recognition time limit (TesseractTimeoutError) or when `budget` runs out first (OcrBudgetError).
// Safe to call from several threads at once once the engine is configured.
QString run_tesseract(const QImage& image, const QString& format, const QString& languages,
                      const TimeBudget& budget = TimeBudget::unlimited());

} // namespace ocr_reader_internal

} // namespace velarion
