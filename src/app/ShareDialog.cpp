/*
 * Builds the modal dialog for the sharing settings and the texts that warn about port choices.
 * AskShareSettings shows the current settings, addresses rebuilt from the two port boxes and a red
 * note when the ports are equal, keeps OK disabled while SharePortProblem reports a problem, and
 * returns settings only on accept. SharePortAdvice repeats the equality check and then probes each
 * port by listening on it.
 */
#include "app/ShareDialog.h"

#include "app/ScreenFit.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRegularExpression>
#include <QRegularExpressionValidator>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QSpinBox* PortBox(uint16_t port, QWidget* parent)
{
    auto* box = new QSpinBox(parent);
    // Starting at 1 keeps port 0 out, and 65535 fits the uint16_t casts made on the values.
    box->setRange(1, 65535);
    box->setValue(port);
    return box;
}

bool PortTaken(uint16_t port) {
    // A port counts as taken whenever a throwaway server cannot listen on it on any address; the
    // probe stops listening when it leaves scope.
    QTcpServer probe;
    return !probe.listen(QHostAddress::Any, port);
}

} // namespace

QString SharePortProblem(uint16_t rtspPort, uint16_t httpPort)
{
    if (rtspPort == httpPort)
        return QCoreApplication::translate("ShareDialog", "The RTSP and HTTP ports must differ: choose another HTTP port.");
    return {};
}

QString SharePortAdvice(const ShareSettings& settings)
{
    if (settings.rtspPort == settings.httpPort)
        return QCoreApplication::translate("ShareDialog", "The RTSP and HTTP ports are the same: choose another HTTP port in \"Share the picture...\" "
                    "(right-click the window).");
    // Checked in order, equal ports, then RTSP, then HTTP; only the first problem found is told.
    if (PortTaken(settings.rtspPort))
        return QCoreApplication::translate("ShareDialog", "Another program uses the RTSP port: choose another in \"Share the picture...\" (right-click "
                    "the window).");
    if (PortTaken(settings.httpPort))
        return QCoreApplication::translate("ShareDialog", "Another program uses the HTTP port: choose another in \"Share the picture...\" (right-click "
                    "the window).");
    return {};
}

std::optional<ShareSettings> AskShareSettings(QWidget* parent, const ShareSettings& current)
{
    // The dialog lives on the stack and its child widgets go with it on return, after their values
    // have been read.
    QDialog dialog(parent);
    dialog.setWindowTitle(QCoreApplication::translate("ShareDialog", "Share the picture"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* share = new QCheckBox(QCoreApplication::translate("ShareDialog", "Share the picture with other programs on this computer"), &dialog);
    share->setChecked(current.on);
    layout->addWidget(share);
    auto* form = new QFormLayout;
    QSpinBox* rtsp = PortBox(current.rtspPort, &dialog);
    QSpinBox* http = PortBox(current.httpPort, &dialog);
    form->addRow(QCoreApplication::translate("ShareDialog", "RTSP port:"), rtsp);
    form->addRow(QCoreApplication::translate("ShareDialog", "HTTP port:"), http);
    rtsp->setObjectName(QStringLiteral("rtspPort"));
    http->setObjectName(QStringLiteral("httpPort"));
    // Said under the HTTP port while the pair cannot be used; OK waits until it can.
    auto* portProblem = new QLabel(&dialog);
    portProblem->setObjectName(QStringLiteral("portProblem"));
    portProblem->setWordWrap(true);
    portProblem->setTextFormat(Qt::PlainText);
    QPalette problemPalette = portProblem->palette();
    problemPalette.setColor(QPalette::WindowText, QColor(192, 0, 0));
    portProblem->setPalette(problemPalette);
    form->addRow(QString(), portProblem);
    // Host names only: letters, digits, dots and dashes, separated by spaces or commas.
    auto* names = new QLineEdit(current.allowedHosts.join(QLatin1Char(' ')), &dialog);
    // The validator admits letters, digits, dots, colons, square brackets, dashes, commas and
    // spaces; the names are shown joined by spaces and split again on runs of spaces or commas.
    names->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[A-Za-z0-9.:\\[\\]\\-, ]*")), names));
    names->setPlaceholderText(QStringLiteral("camera.home"));
    names->setToolTip(QCoreApplication::translate(
        "ShareDialog", "Browsers that ask for the picture by any other name than these, localhost, this computer's "
                       "addresses and its host name are refused, so that no web site can read it."));
    form->addRow(QCoreApplication::translate("ShareDialog", "Other names of this computer:"), names);
    layout->addLayout(form);
    // The addresses each on a line of its own that never breaks: a URL cut in two cannot be copied.
    auto* where = new QLabel(QCoreApplication::translate(
                                 "ShareDialog", "While the camera streams, players find it at the first address and "
                                                "browsers at the second:"),
                             &dialog);
    where->setWordWrap(true);
    layout->addWidget(where);
    // Each address sits in a frameless read-only line edit so it can be selected and copied;
    // click-only focus keeps it out of the tab order.
    const auto address = [&dialog, layout](const char* name) {
        auto* line = new QLineEdit(&dialog);
        line->setObjectName(QString::fromLatin1(name));
        line->setReadOnly(true);
        line->setFrame(false);
        line->setFocusPolicy(Qt::ClickFocus);
        layout->addWidget(line);
        return line;
    };
    QLineEdit* rtspAddress = address("rtspAddress");
    QLineEdit* httpAddress = address("httpAddress");
    const auto tell = [rtsp, http, rtspAddress, httpAddress] {
        rtspAddress->setText(QStringLiteral("rtsp://127.0.0.1:%1/camera").arg(rtsp->value()));
        httpAddress->setText(QStringLiteral("http://127.0.0.1:%1/").arg(http->value()));
        // The text width plus 8 pixels, capped at 400; a longer address scrolls, and the cursor at
        // 0 shows its start.
        for (QLineEdit* line : {rtspAddress, httpAddress}) {
            // Wide enough to show the whole address where the screen allows; scrolled, never broken, where not.
            line->setMinimumWidth(std::min(line->fontMetrics().horizontalAdvance(line->text()) + 8, 400));
            line->setCursorPosition(0);
        }
    };
    tell();
    QObject::connect(rtsp, &QSpinBox::valueChanged, rtspAddress, tell);
    QObject::connect(http, &QSpinBox::valueChanged, httpAddress, tell);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    // The ports are checked again here, so the dialog closes with accept only while they differ.
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, [&dialog, rtsp, http] {
        if (SharePortProblem(static_cast<uint16_t>(rtsp->value()), static_cast<uint16_t>(http->value())).isEmpty())
            dialog.accept();
    });
    const auto check = [portProblem, rtsp, http, buttons] {
        const QString problem =
            SharePortProblem(static_cast<uint16_t>(rtsp->value()), static_cast<uint16_t>(http->value()));
        portProblem->setText(problem);
        portProblem->setVisible(!problem.isEmpty());
        buttons->button(QDialogButtonBox::Ok)->setEnabled(problem.isEmpty());
    };
    // Run once before showing, so the note and OK match the starting ports: 8554 and 8554 open
    // with OK disabled.
    check();
    QObject::connect(rtsp, &QSpinBox::valueChanged, portProblem, check);
    QObject::connect(http, &QSpinBox::valueChanged, portProblem, check);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    FitDialog(&dialog, parent);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    // Read only after acceptance; cancelling returns nothing and the caller's settings stay as
    // they were.
    return ShareSettings{share->isChecked(), static_cast<uint16_t>(rtsp->value()), static_cast<uint16_t>(http->value()),
                         names->text().split(QRegularExpression(QStringLiteral("[ ,]+")), Qt::SkipEmptyParts)};
}
