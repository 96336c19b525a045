#include "gui/status_line.hpp"

#include <QPainter>
#include <QStyle>

namespace ovd::gui {

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

void StatusLine::setStatus(const QString& text) {
    if (text == this->text()) return;
    setText(text);
    setToolTip(text);
    update();
}

QString StatusLine::shownText() const {
    // One line whatever the text holds.
    QString line = text();
    line.replace(QLatin1String("\r\n"), QLatin1String(" "));
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    line.replace(QLatin1Char('\r'), QLatin1Char(' '));
    const int room = contentsRect().width() - 2 * std::max(0, indent());
    return fontMetrics().elidedText(line, Qt::ElideMiddle, std::max(0, room));
}

void StatusLine::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    drawFrame(&painter);
    const int margin = std::max(0, indent());
    const QRect room = contentsRect().adjusted(margin, 0, -margin, 0);
    style()->drawItemText(&painter, room, int(alignment()) | Qt::TextSingleLine, palette(), isEnabled(),
                          shownText(), foregroundRole());
}

}  // namespace ovd::gui
