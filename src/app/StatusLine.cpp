#include "app/StatusLine.h"

#include <QAccessible>
#include <QDir>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QRegularExpression>

StatusLine::StatusLine(QWidget* parent) : QLabel(parent) {
    setObjectName(QStringLiteral("statusLine"));
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setWordWrap(true);
    m_shown.start();
}

int StatusLine::TwoLineHeight(const QFontMetrics& metrics) {
    return 2 * metrics.lineSpacing() + 2;
}

QString WithHomeAsTilde(const QString& text, const QString& home) {
    if (home.isEmpty() || home == QStringLiteral("/"))
        return text;
    // Only where the home folder starts a path and ends at a separator, so /home/ann2 stays whole for /home/ann.
    const QRegularExpression at(QStringLiteral("(^|[\\s(\"'])") + QRegularExpression::escape(home) +
                                QStringLiteral("(?=/|$|[\\s).,;:\"'])"));
    QString shown = text;
    shown.replace(at, QStringLiteral("\\1~"));
    return shown;
}

bool StatusLine::Show(const QString& text, Kind kind, const QString& file) {
    if (kind == Kind::Progress &&
        (m_kind == Kind::Problem || (m_kind == Kind::Notice && m_shown.elapsed() < kNoticeHoldMs)))
        return false;
    // Screen readers are told of a new line, but not of the figures a progress line renews every second.
    const bool tell = (kind != Kind::Progress || m_kind != Kind::Progress) && text != m_fullText;
    if (kind != Kind::Progress || m_kind != Kind::Progress)
        m_shown.restart();
    m_kind = kind;
    m_file = file;
    m_fullText = text;
    setText(WithHomeAsTilde(text, QDir::homePath()));
    QString tip = text;
    if (!file.isEmpty())
        tip += QLatin1Char('\n') + tr("Click to show %1 in the file manager").arg(file);
    setToolTip(tip);
    setCursor(file.isEmpty() ? Qt::ArrowCursor : Qt::PointingHandCursor);
    if (tell) {
        // Qt has no live region; the line's name is its text, and a changed name is read out.
        QAccessibleEvent changed(this, QAccessible::NameChanged);
        QAccessible::updateAccessibility(&changed);
    }
    return true;
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !m_file.isEmpty() &&
        rect().contains(event->position().toPoint()))
        emit fileClicked(m_file);
    QLabel::mouseReleaseEvent(event);
}
