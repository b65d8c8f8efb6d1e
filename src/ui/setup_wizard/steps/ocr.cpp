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
#include <QLineEdit>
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

QString ocr_install_command() {
    return QStringLiteral("sudo apt install ") + ocr_system_packages();
}

OcrStep::OcrStep(QWidget* parent) : WizardStep(parent) {
    build_ui();
}

void OcrStep::build_ui() {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 16, 24, 16);
    // Closer than the other pages, so that the page with the install command fits the height the wizard
    // opened with on its first page.
    layout->setSpacing(12);
    QString bundle_url;
    try {
        bundle_url = setup_services().engine_bundle_url();
    } catch (const std::exception&) {
        // No usable engine download configured: the system's packages are the way.
    }
    // The text offers the download only where there is one.
    desc_label_ = new QLabel(t(bundle_url.isEmpty() ? QStringLiteral("setup.ocr.desc_without_download")
                                                    : QStringLiteral("dialog.tesseract.desc")),
                             this);
    desc_label_->setWordWrap(true);
    desc_label_->setTextFormat(Qt::RichText);
    layout->addWidget(desc_label_);

    if (!bundle_url.isEmpty()) {
        download_btn_ = new QPushButton(t(QStringLiteral("btn.download_portable")), this);
        download_btn_->setProperty("role", QStringLiteral("primary"));
        connect(download_btn_, &QPushButton::clicked, this, &OcrStep::on_download);
        layout->addWidget(download_btn_);
    } else {
        // No engine archive to fetch: on this system the engine comes from the package manager. The command
        // is filled in when the step is shown, once the working languages are known; a line of its own that
        // never wraps, so that it can be copied whole.
        command_edit_ = new QLineEdit(this);
        command_edit_->setReadOnly(true);
        layout->addWidget(command_edit_);
        look_again_btn_ = new QPushButton(t(QStringLiteral("setup.ocr.look_again")), this);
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

void OcrStep::activate() {
    if (command_edit_) {
        command_edit_->setText(ocr_install_command());
        command_edit_->setCursorPosition(0);
    }
}

void OcrStep::show_engine_found(const QString& path) {
    status_label_->setText(t(QStringLiteral("setup.ocr.found"), {{QStringLiteral("path"), path}}));
    status_label_->show();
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
    if (found) {
        show_engine_found(resolve_tesseract_cmd());
        accept_choice(QStringLiteral("installed"));
    } else {
        status_label_->setText(t(QStringLiteral("setup.ocr.not_found_yet")));
        status_label_->show();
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
    const QString engine = QDir::toNativeSeparators(info.absoluteFilePath());
    settings->setValue(settings_keys::TESSERACT_CMD, engine);
    settings->sync();
    show_engine_found(engine);
    accept_choice(QStringLiteral("configured"));
}

void OcrStep::on_skip() {
    auto settings = app_settings();
    settings->setValue(settings_keys::OCR_SKIPPED, true);
    settings->sync();
    accept_choice(QStringLiteral("skip"));
}

} // namespace velarion::ui
