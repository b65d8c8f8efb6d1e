/*
 * Builds a row of two muted labels and rewrites their texts on request. Each setter replaces its
 * label's whole text, and the getters read the labels back, so no separate copy of the state is
 * kept.
 */
#include "ui/components/status_footer.h"

#include "core/i18n.h"

#include <QHBoxLayout>
#include <QLabel>

namespace velarion::ui {

StatusFooter::StatusFooter(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("statusFooter"));
    // A QWidget subclass paints its style-sheet background and top line only when asked to.
    setAttribute(Qt::WA_StyledBackground, true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(8, 0, 8, 0);
    layout->setSpacing(16);
    // U+2014 is a long dash, shown in both labels until their setters are first called.
    session_lbl_ = new QLabel(QString(QChar(0x2014)), this);
    session_lbl_->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(session_lbl_);
    // The stretch takes the spare width, which holds one label at the left edge and the other at
    // the right.
    layout->addStretch(1);
    ner_lbl_ = new QLabel(QStringLiteral("NER ") + QChar(0x2014), this);
    ner_lbl_->setProperty("role", QStringLiteral("muted"));
    layout->addWidget(ner_lbl_);
}

void StatusFooter::set_session(const QVariant& session_id, int mapping_count) {
    session_lbl_->setText(t(QStringLiteral("status.session"), {{QStringLiteral("id"), session_id},
                                                               {QStringLiteral("count"), mapping_count},
                                                               {QStringLiteral("excluded"), QString()}}));
}

void StatusFooter::set_ner_lang(const QString& lang_code, const QString& engine) {
    // For example, "it" with the engine "abc" gives "NER IT · abc"; without an engine it stays
    // "NER IT".
    QString text = QStringLiteral("NER ") + lang_code.toUpper();
    if (!engine.isEmpty())
        text += QStringLiteral(" \u00b7 ") + engine;
    ner_lbl_->setText(text);
}

QString StatusFooter::session_text() const {
    return session_lbl_->text();
}

QString StatusFooter::ner_text() const {
    return ner_lbl_->text();
}

} // namespace velarion::ui
