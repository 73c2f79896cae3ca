/*
 * Checks the state of a newly built CVideoClient, its pipeline, recorder and default link
 * configuration, and then checks that DebugPrint cuts one overlong message at 4095 characters
 * while the next message still prints whole.
 */
#include "camera/CVideoClient.h"
#include "platform/DebugPrint.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

TEST(ClientCore, FreshClientFields)
{
    CVideoClient client;
    EXPECT_EQ(client.pipeline.callbackUser, nullptr);
    EXPECT_EQ(client.pipeline.frameCallback, nullptr);
    EXPECT_TRUE(client.cameraAddress.empty());
    EXPECT_EQ(client.pipeline.picture(), nullptr);
    EXPECT_EQ(client.sock, -1);
    EXPECT_EQ(client.family, -1);
    EXPECT_EQ(client.receiveThreadId, 1444u);
    EXPECT_EQ(client.recorder.recordThreadId, 1444u);
    EXPECT_EQ(client.running, 0);
    EXPECT_EQ(client.recordQueue.size(), 0u);
    EXPECT_EQ(client.pipeline.decodedFrame(), nullptr);
    EXPECT_EQ(client.pipeline.recordFrame(), nullptr);
    EXPECT_EQ(client.pipeline.codec(), nullptr);
    EXPECT_EQ(client.pipeline.codecContext(), nullptr);
    EXPECT_EQ(client.pipeline.workFrame(), nullptr);
    EXPECT_EQ(client.pipeline.workPixelFormat(), 0);
    // recordWidth and recordHeight are static members of FramePipeline, so they are read through
    // the class rather than the client.
    EXPECT_EQ(FramePipeline::recordWidth, 640);
    EXPECT_EQ(FramePipeline::recordHeight, 480);
    EXPECT_FALSE(client.recorder.recording);
    EXPECT_EQ(client.recorder.recordFps, 20);
    EXPECT_TRUE(client.recorder.recordPath.empty());
    EXPECT_TRUE(client.recorder.recordTempPath.empty());
    EXPECT_EQ(client.pipeline.parser(), nullptr);
    EXPECT_EQ(client.pipeline.zoom, 1.0f);
    EXPECT_EQ(client.config().commandPort, 20000);
    EXPECT_EQ(client.config().tcpStreamPort, 8080);
    EXPECT_EQ(client.config().udpStreamPort, 10900);
    // The default configuration's Dial gives back the address it is handed, unchanged.
    EXPECT_EQ(client.config().Dial("192.168.29.1"), "192.168.29.1");
}

TEST(ClientCore, DebugPrintCutsAt4095Characters)
{
    // Each test runs in a process of its own; the switch is read by the first line printed.
    ::setenv("VINDREL_DEBUG", "1", 1);
    // If diagnostics are already off in this process, the variable set above comes too late, so
    // the test skips instead of failing.
    if (!DebugEnabled())
        GTEST_SKIP() << "an earlier test of this process printed with diagnostics off";
    const std::string longText(5000, 'x');
    testing::internal::CaptureStderr();
    DebugPrint("%s", longText.c_str());
    DebugPrint("naStop");
    const std::string printed = testing::internal::GetCapturedStderr();
    // Of the 5000 characters only 4095 come out, then a newline; the other 905 are dropped rather
    // than spilling into the next message.
    EXPECT_EQ(printed, std::string(4095, 'x') + "\nnaStop\n");
}
