#pragma once

#include "AppTestSupport.h"
#include "camsim/CameraSimulator.h"
#include "support/FreePort.h"

#include <QTest>

#include <memory>

namespace apptest {

// Starts the simulator as a family-8 camera (640x480, 25 pictures a second) and opens a window whose client
// finds it through the real discovery and presses Start; unless told not to, waits until the stream is set
// up (Start connects off the window thread).
inline std::unique_ptr<CVindrelDlg> OpenStreamingWindow(std::unique_ptr<camsim::CameraSimulator>& camera,
                                                        bool waitForStream = true, QString settingsFile = {}) {
    const uint16_t udpPort = FreePort(SOCK_DGRAM);
    camsim::SimOptions options;
    options.family = 8;
    options.udpTargetPort = udpPort;
    camera = std::make_unique<camsim::CameraSimulator>(options);
    if (!camera->Start())
        qFatal("simulator: %s", camera->error().c_str());
    CVindrelDlg::Options window;
    window.link = LinkConfig::Loopback("192.168.29.100", camera->commandPort(), camera->tcpPort(), udpPort);
    window.settingsFile = std::move(settingsFile);
    auto dialog = std::make_unique<CVindrelDlg>(std::move(window));
    dialog->show();
    QTest::mouseClick(Button(*dialog, ControlId::Start), Qt::LeftButton);
    if (waitForStream && !QTest::qWaitFor([&] { return !dialog->connecting(); }, 10000))
        qFatal("the window did not finish its Start");
    return dialog;
}

} // namespace apptest
