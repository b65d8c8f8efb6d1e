#pragma once
// A panel whose look comes entirely from the application style sheet (object names "card", "cardHeader").

#include <QString>
#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace velarion::ui {

// A panel with an optional header row (upper-cased title with role "panel-header" and, at its right end, an
// optional widget of the caller) and a separator above a body that callers fill through body_layout. Without
// a header text there is no header and a right widget given anyway is neither shown nor adopted.
class Card : public QWidget {
    Q_OBJECT
public:
    explicit Card(const std::optional<QString>& header = std::nullopt, QWidget* right_widget = nullptr,
                  QWidget* parent = nullptr);

    QVBoxLayout* body_layout = nullptr;
};

} // namespace velarion::ui
