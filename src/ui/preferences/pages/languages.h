#pragma once
// The languages page: interface language, recognition-language override, OCR engine paths and the working
// languages (one box each; unticking removes the language on OK). Adding a language runs the setup wizard
// on its language step and offers the components still missing; both take effect at once.

#include "config/base.h"
#include "ui/preferences/page.h"
#include "ui/preferences/services.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <utility>

class QCheckBox;
class QGridLayout;
class QLineEdit;
class QPushButton;

namespace velarion::ui {
class MenuButton;
}

namespace velarion::ui::preferences {

// `value` in fixed-point notation with `decimals` digits, a point as separator, ties to even.
QString format_fixed(double value, int decimals);

class LanguagesPage : public PreferencesPage {
    Q_OBJECT
public:
    explicit LanguagesPage(QWidget* parent = nullptr, OcrEnvironment ocr = {}, LanguageSetupFlow setup = {});

    bool saves_on_ok() const override { return true; }
    // Refuses, with a warning, when no working language would be left.
    bool validate() override;
    // Writes every choice; shows the restart notice when the interface language changed.
    void save() override;

    // The working languages the page would store: the previous ones in their order, less those unticked,
    // then those newly ticked in box order.
    QStringList compute_new_working_languages() const;

    // The question asked before downloading `tasks`.
    static QString pending_downloads_text(const QList<PendingTask>& tasks);

    void browse_tesseract();
    void browse_tessdata();
    void on_add_language();
    void on_install_tesseract_download();

    MenuButton* ui_language_combo() const { return ui_language_combo_; }
    MenuButton* ner_language_combo() const { return ner_language_combo_; }
    QLineEdit* tesseract_cmd_edit() const { return tesseract_cmd_edit_; }
    QLineEdit* tessdata_edit() const { return tessdata_edit_; }
    // (OCR code, box) in grid order.
    const QList<std::pair<QString, QCheckBox*>>& ocr_language_checkboxes() const { return boxes_; }
    QCheckBox* ocr_checkbox(const QString& ocr_code) const;
    QPushButton* add_language_button() const { return add_language_button_; }
    // Null when the engine is installed or cannot be downloaded.
    QPushButton* install_engine_button() const { return install_engine_button_; }

private:
    enum class DownloadOutcome { NothingPending, Declined, Finished, Failed };

    void build_ui();
    void load();
    void rebuild_ocr_checkboxes();
    void rebuild_ner_items();
    DownloadOutcome run_pending_downloads();
    // run_pending_downloads() with "ocr/skipped" lifted, so that the missing OCR components are offered
    // too; the flag comes back unless the user let the downloads run.
    DownloadOutcome run_pending_downloads_with_ocr();
    // The error box: the text of `key` with the failure's message as {error}.
    void show_failure(const QString& key, const std::exception& e);

    OcrEnvironment ocr_;
    LanguageSetupFlow setup_;
    QList<OCRLanguageConfig> available_ocr_languages_;
    QList<std::pair<QString, QCheckBox*>> boxes_;
    MenuButton* ui_language_combo_ = nullptr;
    MenuButton* ner_language_combo_ = nullptr;
    QLineEdit* tesseract_cmd_edit_ = nullptr;
    QLineEdit* tessdata_edit_ = nullptr;
    QGridLayout* ocr_langs_layout_ = nullptr;
    QPushButton* add_language_button_ = nullptr;
    QPushButton* install_engine_button_ = nullptr;
};

} // namespace velarion::ui::preferences
