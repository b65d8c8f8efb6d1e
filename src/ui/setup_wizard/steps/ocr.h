#pragma once
// The wizard page on which the user decides how the OCR engine is provided: downloaded by the setup (only
// where an engine archive address is configured), installed with the system's package manager and looked
// for again, an engine program chosen on disk (accepted only when it answers its version query), or no OCR.

#include "ui/setup_wizard/wizard_step.h"

#include <QString>

class QLabel;
class QLineEdit;
class QPushButton;

namespace velarion::ui {

class OcrStep : public WizardStep {
    Q_OBJECT
public:
    explicit OcrStep(QWidget* parent = nullptr);

    // Names, in the install command, the packages of the working languages stored now (the languages step
    // before this one has just stored them).
    void activate() override;
    bool is_complete() const override { return !choice_.isEmpty(); }
    // "", "download", "installed", "configured" or "skip": the last successful choice.
    const QString& choice() const { return choice_; }

    QPushButton* download_button() const { return download_btn_; }
    QPushButton* look_again_button() const { return look_again_btn_; }
    QPushButton* manual_button() const { return manual_btn_; }
    QPushButton* skip_button() const { return skip_btn_; }
    QLabel* status_label() const { return status_label_; }
    QLabel* description_label() const { return desc_label_; }
    // The package manager's command; null when the engine can be downloaded.
    QLineEdit* install_command() const { return command_edit_; }

    void on_download();
    void on_look_again();
    void on_manual();
    void on_skip();

private:
    void build_ui();
    void accept_choice(const QString& choice);
    void show_engine_found(const QString& path);

    QString choice_;
    QLabel* desc_label_ = nullptr;
    QLineEdit* command_edit_ = nullptr;
    QPushButton* download_btn_ = nullptr;
    QPushButton* look_again_btn_ = nullptr;
    QPushButton* manual_btn_ = nullptr;
    QPushButton* skip_btn_ = nullptr;
    QLabel* status_label_ = nullptr;
};

// The Debian packages that provide the engine and the OCR data of the working languages:
// "tesseract-ocr tesseract-ocr-ita tesseract-ocr-eng" and so on.
QString ocr_system_packages();
// The command that installs them: "sudo apt install " and the packages.
QString ocr_install_command();

} // namespace velarion::ui
