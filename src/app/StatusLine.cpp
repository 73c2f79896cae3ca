#include "app/StatusLine.h"

#include <QMouseEvent>

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("statusLine"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // A long sentence is cut, never wrapped below the window's edge.
    setWordWrap(false);
    m_shown.start();
}

bool StatusLine::Show(const QString& text, Kind kind, const QString& file) {
    if (kind == Kind::Progress &&
        (m_kind == Kind::Problem || (m_kind == Kind::Notice && m_shown.elapsed() < kNoticeHoldMs)))
        return false;
    if (kind != Kind::Progress || m_kind != Kind::Progress)
        m_shown.restart();
    m_kind = kind;
    m_file = file;
    setText(text);
    setToolTip(file.isEmpty() ? QString() : tr("Click to show %1 in the file manager").arg(file));
    setCursor(file.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    return true;
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !m_file.isEmpty() &&
        rect().contains(event->position().toPoint()))
        emit fileClicked(m_file);
    QLabel::mouseReleaseEvent(event);
}
