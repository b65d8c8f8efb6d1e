// The strategy detection is silent on the terminal whatever it is given: Poppler's complaints about a file
// that is not a PDF, or a damaged one, go to the debug log. Its own executable, so that no earlier test has
// opened a document with Poppler in the same process.

#include "core/document_writers/pdf_strategy_detector.h"
#include "core/utils/logging.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

#include <unistd.h>

namespace {

using velarion::detect_pdf_strategy;
namespace logging = velarion::logging;

// What `call` writes on the standard error stream (file descriptor 2).
QByteArray standard_error_of(const std::function<void()>& call) {
    QTemporaryFile capture;
    if (!capture.open())
        return "capture failed";
    std::fflush(stderr);
    const int saved = ::dup(2);
    ::dup2(capture.handle(), 2);
    call();
    std::fflush(stderr);
    ::dup2(saved, 2);
    ::close(saved);
    capture.seek(0);
    return capture.readAll();
}

TEST(StrategyDetectorMessages, PopplerComplaintsGoToTheDebugLogNotTheTerminal) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString not_pdf = dir.filePath(QStringLiteral("lettera.pdf"));
    const QString damaged = dir.filePath(QStringLiteral("rotto.pdf"));
    for (const auto& [file, bytes] :
         {std::pair{not_pdf, QByteArray("Gentile signor Rossi,\nnon sono un PDF.\n")},
          std::pair{damaged, QByteArray("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 9 "
                                        "0 R >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n")}}) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    logging::configure_root(logging::Level::Info);
    QString results;
    const QByteArray printed = standard_error_of(
        [&] { results = detect_pdf_strategy(not_pdf) + QLatin1Char(' ') + detect_pdf_strategy(damaged); });
    EXPECT_EQ(results, QStringLiteral("visual-overlay visual-overlay"));
    EXPECT_EQ(printed, QByteArray()) << printed.toStdString();

    // Not lost either: a debug-level log shows them as its own records.
    logging::configure_root(logging::Level::Debug);
    const QByteArray logged = standard_error_of([&] { detect_pdf_strategy(not_pdf); });
    logging::configure_root(logging::Level::Info);
    EXPECT_TRUE(logged.startsWith("DEBUG  velarion.poppler  poppler: ")) << logged.toStdString();
    EXPECT_TRUE(logged.contains("May not be a PDF file")) << logged.toStdString();
}

} // namespace
