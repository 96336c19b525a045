// The window's status line: one line in a box. A text too long for the box is
// shortened in the middle, so both its start (what happened) and its end (the
// driver's reason, a path's file name) stay readable; the whole text is the
// tooltip.
#pragma once

#include <QLabel>

namespace ovd::gui {

class StatusLine : public QLabel {
public:
    explicit StatusLine(QWidget* parent = nullptr);

    // Sets the text and its tooltip.
    void setStatus(const QString& text);
    // What the box shows at its current width.
    QString shownText() const;

protected:
    void paintEvent(QPaintEvent* event) override;
};

}  // namespace ovd::gui
