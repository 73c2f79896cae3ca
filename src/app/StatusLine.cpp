#include "app/StatusLine.h"

#include <QDir>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QRegularExpression>

StatusLine::StatusLine(QWidget* parent, Holds holds) : QLabel(parent), m_holds(holds) {
    setObjectName(QStringLiteral("statusLine"));
    // A name of its own, so that a new text is no change of name: only announcements are.
    setAccessibleName(tr("Status"));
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

bool StatusLine::Show(const QString& text, Kind kind, const QString& file, bool announce) {
    if (kind == Kind::Progress &&
        ((m_kind == Kind::Notice && m_shown.elapsed() < m_holds.noticeMs) ||
         (m_kind == Kind::Problem && m_shown.elapsed() < m_holds.problemMs)))
        return false;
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
    if (kind != Kind::Progress && announce)
        Announce(text);
    return true;
}

void StatusLine::Announce(const QString& text) {
    if (text.isEmpty() || text == m_announced)
        return;
    m_announced = text;
    // This Qt has no announcement event: a status bar's new name is what screen readers read out.
    setAccessibleName(text);
    emit announced(text);
}

void StatusLine::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !m_file.isEmpty() &&
        rect().contains(event->position().toPoint()))
        emit fileClicked(m_file);
    QLabel::mouseReleaseEvent(event);
}
