#include "ui/setup_wizard/steps/ocr.h"

#include "core/i18n.h"
#include "core/language_manager.h"
#include "core/ocr_engine_location.h"
#include "core/settings_store.h"
#include "ui/components/user_prompt.h"
#include "ui/setup_wizard/download_runner.h"

#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <exception>

namespace velarion::ui {

QString ocr_system_packages() {
    QStringList packages{QStringLiteral("tesseract-ocr")};
    for (const LanguageModel& language : working_language_objects()) {
        const QString package = QStringLiteral("tesseract-ocr-") + language.tesseract_code;
        if (!language.tesseract_code.isEmpty() && !packages.contains(package))
            packages << package;
    }
    return packages.join(QLatin1Char(' '));
}

OcrStep::OcrStep(QWidget* parent) : WizardStep(parent) {
    build_ui();
}

void OcrStep::build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    layout->setSpacing(16);
    auto* desc = new QLabel(t(QStringLiteral("dialog.tesseract.desc")), this);
    desc->setWordWrap(true);
    desc->setTextFormat(Qt::RichText);
    layout->addWidget(desc);

    QString bundle_url;
    try {
        bundle_url = setup_services().engine_bundle_url();
    } catch (const std::exception&) {
        // No usable engine download configured: the system's packages are the way.
    }
    if (!bundle_url.isEmpty()) {
        download_btn_ = new QPushButton(t(QStringLiteral("btn.download_portable")), this);
        download_btn_->setProperty("role", QStringLiteral("primary"));
        connect(download_btn_, &QPushButton::clicked, this, &OcrStep::on_download);
        layout->addWidget(download_btn_);
    } else {
        // No engine archive to fetch: on this system the engine comes from the package manager.
        auto* hint = new QLabel(QStringLiteral("Il motore OCR si installa con il gestore dei pacchetti del "
                                               "sistema, per esempio:<br><code>sudo apt install %1</code>")
                                    .arg(ocr_system_packages().toHtmlEscaped()),
                                this);
        hint->setWordWrap(true);
        hint->setTextFormat(Qt::RichText);
        hint->setTextInteractionFlags(Qt::TextSelectableByMouse);
        layout->addWidget(hint);
        look_again_btn_ = new QPushButton(QStringLiteral("Cerca di nuovo il motore OCR"), this);
        look_again_btn_->setProperty("role", QStringLiteral("primary"));
        connect(look_again_btn_, &QPushButton::clicked, this, &OcrStep::on_look_again);
        layout->addWidget(look_again_btn_);
    }
    manual_btn_ = new QPushButton(t(QStringLiteral("btn.manual_path")), this);
    connect(manual_btn_, &QPushButton::clicked, this, &OcrStep::on_manual);
    layout->addWidget(manual_btn_);
    status_label_ = new QLabel(QString(), this);
    status_label_->setWordWrap(true);
    status_label_->setProperty("role", QStringLiteral("muted"));
    status_label_->hide();
    layout->addWidget(status_label_);
    layout->addStretch();
    skip_btn_ = new QPushButton(t(QStringLiteral("btn.continue_without_ocr")), this);
    connect(skip_btn_, &QPushButton::clicked, this, &OcrStep::on_skip);
    layout->addWidget(skip_btn_);
}

void OcrStep::accept_choice(const QString& choice) {
    choice_ = choice;
    emit step_complete();
}

void OcrStep::on_download() {
    // The engine download is wanted now: an earlier "continue without OCR" must not suppress it.
    auto settings = app_settings();
    settings->remove(settings_keys::OCR_SKIPPED);
    settings->sync();
    accept_choice(QStringLiteral("download"));
}

void OcrStep::on_look_again() {
    bool found = false;
    try {
        found = setup_services().engine_installed();
    } catch (const std::exception& e) {
        warn(this, t(QStringLiteral("msg.warning")), QString::fromUtf8(e.what()));
        return;
    }
    status_label_->show();
    if (found) {
        status_label_->setText(QStringLiteral("Motore OCR trovato: ") + resolve_tesseract_cmd());
        accept_choice(QStringLiteral("installed"));
    } else {
        status_label_->setText(
            QStringLiteral("Motore OCR non ancora trovato. Installa i pacchetti indicati e "
                           "riprova."));
    }
}

void OcrStep::on_manual() {
    const QString path =
        open_file_name(this, t(QStringLiteral("dialog.tesseract.file_dialog")), QString(), QString());
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile()) {
        warn(this, t(QStringLiteral("msg.warning")),
             t(QStringLiteral("msg.tesseract_not_found"), {{QStringLiteral("path"), path}}));
        return;
    }
    auto settings = app_settings();
    // Only a program that answers its version query is taken as the engine.
    if (!engine_answers_version_query(path)) {
        settings->remove(settings_keys::TESSERACT_CMD);
        settings->sync();
        warn(this, t(QStringLiteral("msg.tesseract_invalid_title")),
             t(QStringLiteral("msg.tesseract_invalid")));
        return;
    }
    settings->setValue(settings_keys::TESSERACT_CMD, QDir::toNativeSeparators(info.absoluteFilePath()));
    settings->sync();
    accept_choice(QStringLiteral("configured"));
}

void OcrStep::on_skip() {
    auto settings = app_settings();
    settings->setValue(settings_keys::OCR_SKIPPED, true);
    settings->sync();
    accept_choice(QStringLiteral("skip"));
}

} // namespace velarion::ui
