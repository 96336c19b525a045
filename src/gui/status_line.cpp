/*
 * Implements a QLabel that paints its own text on one line. paintEvent draws shownText, which is
 * the text with line breaks turned to spaces and, when it does not fit, cut short to leave room
 * for the More mark drawn underlined at the right. setStatus and resizeEvent both call followCut,
 * so the cursor and Tab stop match isCut after every text or width change. A click, or Enter or
 * Space with focus, emits wholeTextRequested with the full text, and only while the text is cut.
 */
#include "gui/status_line.hpp"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

namespace ovd::gui {

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setFocusPolicy(Qt::NoFocus);
}

QString StatusLine::moreMark() { return QStringLiteral("More\u2026"); }

void StatusLine::setStatus(const QString& text) {
    // Setting the same text again does nothing, so the tooltip, focus policy and repaint are not
    // redone.
    if (text == this->text()) return;
    setText(text);
    setToolTip(text);
    setAccessibleDescription(text);
    followCut();
    update();
}

QString StatusLine::oneLine() const {
    QString line = text();
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    // The run pads its table lines with blanks at the start; on a line of
    // its own they would only push the words out of sight.
    return line.trimmed();
}

// QLabel's indent defaults to -1, which counts as 0 here. For example, a 300-pixel contents width
// with indent 4 gives 292 pixels of room.
int StatusLine::room() const { return std::max(0, contentsRect().width() - 2 * std::max(0, indent())); }

bool StatusLine::isCut() const { return fontMetrics().horizontalAdvance(oneLine()) > room(); }

QString StatusLine::shownText() const {
    const QString line = oneLine();
    if (!isCut()) return line;
    // The start says what happened; the rest is one click away.
    const int mark = fontMetrics().horizontalAdvance(QLatin1Char(' ') + moreMark());
    // The text gives up the mark's width plus a space. With 292 pixels of room and a 40-pixel
    // mark, the text is cut to at most 252 pixels.
    return fontMetrics().elidedText(line, Qt::ElideRight, std::max(0, room() - mark));
}

void StatusLine::followCut() {
    // Empty text is never treated as cut, so an empty line takes no Tab stop.
    const bool cut = !text().isEmpty() && isCut();
    setCursor(cut ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(cut ? Qt::StrongFocus : Qt::NoFocus);
}

void StatusLine::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    followCut();
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && isCut()) emit wholeTextRequested(text());
    QLabel::mouseReleaseEvent(event);
}

void StatusLine::keyPressEvent(QKeyEvent* event) {
    const int key = event->key();
    // Other keys, and these keys when the text fits, go to QLabel as usual.
    if (isCut() && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        emit wholeTextRequested(text());
        return;
    }
    QLabel::keyPressEvent(event);
}

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const int margin = std::max(0, indent());
    const QRect area = contentsRect().adjusted(margin, 0, -margin, 0);
    style()->drawItemText(&painter, area, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
    if (!isCut()) return;
    QFont font = painter.font();
    font.setUnderline(true);
    painter.setFont(font);
    painter.setPen(palette().color(QPalette::Link));
    painter.drawText(area, Qt::AlignRight | Qt::AlignVCenter | Qt::TextSingleLine, moreMark());
    if (hasFocus()) {
        QRect mark = fontMetrics().boundingRect(moreMark());
        // The dotted focus rectangle is centred on the mark at the right edge, since the mark, not
        // the whole line, is what acts.
        mark.moveCenter(QPoint(area.right() - mark.width() / 2, area.center().y()));
        painter.setPen(QPen(palette().color(QPalette::Highlight), 1, Qt::DotLine));
        painter.drawRect(mark.adjusted(-2, -1, 1, 0));
    }
}

}  // namespace ovd::gui
