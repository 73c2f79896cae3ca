/*
 * Builds a fixed-size modal About dialog, laid out in dialog units taken from the dialog font,
 * with an icon, three plain-text labels and an OK button that accepts the dialog; the header's
 * okButton() hands that button out.
 */
#include "app/CAboutDlg.h"

#include "app/AppIcon.h"
#include "app/DialogUnits.h"

#include <QLabel>
#include <QPushButton>

CAboutDlg::CAboutDlg(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("100"));
    setWindowTitle(QStringLiteral("关于 Vindrel"));
    setFont(DialogFont());
    setModal(true);
    // The units are measured from the font set just above, so setFont has to come first for the
    // box and every rectangle below to scale with it.
    const DialogUnits du(font());
    setFixedSize(du.X(170), du.Y(62));

    auto* icon = new QLabel(this);
    icon->setPixmap(AppIcon().pixmap(32, 32));
    // The position is in dialog units but the size stays 32 by 32 pixels, matching the pixmap.
    icon->setGeometry(du.X(14), du.Y(14), 32, 32);

    auto* name = new QLabel(QStringLiteral("Vindrel，1.0 版"), this);
    name->setTextFormat(Qt::PlainText);
    name->setGeometry(du.Rect(42, 14, 114, 8));

    auto* second = new QLabel(QStringLiteral("版权所有 (C) 2026 Vindrel"), this);
    second->setTextFormat(Qt::PlainText);
    second->setGeometry(du.Rect(42, 26, 114, 8));

    // The original's texts above; this program's own version beside OK.
    auto* version = new QLabel(QStringLiteral("Vindrel " VINDREL_VERSION), this);
    // VINDREL_VERSION is joined to the literal at compile time, so the build must define it as a
    // string literal.
    version->setObjectName(QStringLiteral("programVersion"));
    version->setTextFormat(Qt::PlainText);
    version->setGeometry(du.Rect(42, 44, 68, 8));

    m_ok = new QPushButton(QStringLiteral("确定"), this);
    m_ok->setObjectName(QStringLiteral("1"));
    m_ok->setGeometry(du.Rect(113, 41, 50, 14));
    // As the default button, OK is pressed by Enter and closes the dialog through accept().
    m_ok->setDefault(true);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}
