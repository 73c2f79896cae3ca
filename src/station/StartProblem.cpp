/*
 * Turns a Start that set up no stream into a StartProblem. A discovery failure is described by the
 * adapter's state. Once a camera was found, its family chooses between an unanswered connection, a
 * taken UDP port and an unsupported stream. Each sentence is translated by Tr before Fill puts the
 * values into its %1 and %2 places.
 */
#include "station/StartProblem.h"

#include "platform/Translate.h"

std::string FamilyCamera(CameraFamily family, const std::string& address) {
    return Fill(Tr("the family %1 camera at %2"), {std::to_string(family), address});
}

std::string TellCamera(const LinkConfig& config, CameraFamily family, const std::string& cameraAddress) {
    // A camera name from the config wins over the discovered address; an empty name falls back to
    // cameraAddress.
    return FamilyCamera(family, config.namedCamera.empty() ? cameraAddress : config.namedCamera);
}

StartProblem DescribeStartFailure(const CVideoClient& client) {
    using Kind = StartProblem::Kind;
    using Advice = StartProblem::Advice;
    const DiscoveryResult& seen = client.discovery;
    // Only the Camera kind falls through to the family switch; every other kind returns here
    // without reading the family.
    switch (seen.kind) {
    case DiscoveryResult::Kind::NoAdapterList:
        return {Kind::NoCamera, Advice::None, Tr("No camera found: the list of network adapters could not be read.")};
    case DiscoveryResult::Kind::NoWirelessAdapter:
        return {Kind::NoCamera, Advice::ConnectAdapter, Tr("No camera found: this computer has no wireless adapter.")};
    case DiscoveryResult::Kind::NoAddress:
        return {Kind::NoCamera, Advice::WaitForAddress,
                Fill(Tr("No camera found: the wireless adapter %1 has no address yet."), {seen.adapter})};
    case DiscoveryResult::Kind::NoCameraNetwork:
        return {Kind::NoCamera, Advice::JoinCameraNetwork,
                Fill(Tr("No camera found: the wireless adapter %1 has %2, which is no camera network."),
                     {seen.adapter, seen.adapterAddress})};
    case DiscoveryResult::Kind::Camera:
        break;
    }
    const std::string camera = TellCamera(client.config(), client.family, client.cameraAddress);
    // Families 5 and 9 are told as unanswered connections, 6 and 8 as a UDP port taken by another
    // program, and any other family as a camera found but Unsupported.
    switch (client.family) {
    case 5:
    case 9:
        return {Kind::ConnectionFailed, Advice::CheckCamera,
                Fill(Tr("Connection to %1 failed after %2 attempts: it did not answer."),
                     {camera, std::to_string(CVideoClient::kConnectAttempts)})};
    case 6:
    case 8:
        return {Kind::ConnectionFailed, Advice::None,
                Fill(Tr("Cannot receive from %1: the local UDP port %2 is taken by another program."),
                     {camera, std::to_string(client.config().udpStreamPort)})};
    default:
        return {Kind::Unsupported, Advice::None,
                Fill(Tr("Found %1, whose kind of stream Vindrel cannot show."), {camera})};
    }
}
