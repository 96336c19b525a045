// The window's status line: one line in a box. A text that fits is shown
// whole. A longer one (an error with the driver's reason, a long path) shows
// its start, cut at the end, and a "More" mark: a click on the line, or Enter
// or Space once it has the focus (it takes Tab stops only then), asks for the
// whole text (wholeTextRequested), which the window shows in a box. The whole
// text is also the tooltip and the accessible description.
#pragma once

#include <QLabel>

namespace ovd::gui {

class StatusLine : public QLabel {
    Q_OBJECT
public:
    explicit StatusLine(QWidget* parent = nullptr);

    // Sets the text, its tooltip and its description.
    void setStatus(const QString& text);
    // What the box shows at its current width, the "More" mark aside.
    QString shownText() const;
    // The text does not fit: the box shows its start and the "More" mark.
    bool isCut() const;
    static QString moreMark();

signals:
    void wholeTextRequested(const QString& text);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    QString oneLine() const;
    int room() const;
    void followCut();  // cursor and Tab stop follow isCut()
};

}  // namespace ovd::gui
