#pragma once
// The one-line strip under the main window: the mapping session (id and count) at the left, the language
// and engine of entity recognition at the right. It shows what its owner tells it and nothing else.

#include <QVariant>
#include <QWidget>

class QLabel;

namespace velarion::ui {

class StatusFooter : public QWidget {
    Q_OBJECT
public:
    explicit StatusFooter(QWidget* parent = nullptr);

    // The text of "status.session" with id = `session_id` (a text or a whole number), count =
    // `mapping_count` and an empty `excluded`.
    void set_session(const QVariant& session_id, int mapping_count);
    // "NER " + the code upper-cased, then " · " + `engine` when it is not empty.
    void set_ner_lang(const QString& lang_code, const QString& engine = QString());

    QString session_text() const;
    QString ner_text() const;

private:
    QLabel* session_lbl_;
    QLabel* ner_lbl_;
};

} // namespace velarion::ui
