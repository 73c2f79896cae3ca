/*
 * Turns a camera start that set up no stream into a StartProblem: a kind, a piece of advice and a
 * sentence. DescribeStartFailure looks first at what discovery saw, and any result short of a
 * camera yields NoCamera with the reason. Only when a camera was found does the camera's family
 * decide between a camera that never answered, a local UDP port in use, and a stream that cannot
 * be shown. TellCamera names the camera for these sentences and prefers a configured name to the
 * discovered address.
 */
#include "app/StartProblem.h"

std::string FamilyCamera(CameraFamily family, const std::string& address) {
    return "the family " + std::to_string(family) + " camera at " + address;
}

std::string TellCamera(const LinkConfig& config, CameraFamily family, const std::string& cameraAddress) {
    // The configured namedCamera wins whenever it is non-empty; the discovered address is used
    // only when no name is set.
    return FamilyCamera(family, config.namedCamera.empty() ? cameraAddress : config.namedCamera);
}

StartProblem DescribeStartFailure(const CVideoClient& client) {
    using Kind = StartProblem::Kind;
    using Advice = StartProblem::Advice;
    const DiscoveryResult& seen = client.discovery;
    switch (seen.kind) {
    case DiscoveryResult::Kind::NoAdapterList:
        return {Kind::NoCamera, Advice::None, "No camera found: the list of network adapters could not be read."};
    case DiscoveryResult::Kind::NoWirelessAdapter:
        return {Kind::NoCamera, Advice::ConnectAdapter, "No camera found: this computer has no wireless adapter."};
    case DiscoveryResult::Kind::NoAddress:
        return {Kind::NoCamera, Advice::WaitForAddress,
                "No camera found: the wireless adapter " + seen.adapter + " has no address yet."};
    case DiscoveryResult::Kind::NoCameraNetwork:
        return {Kind::NoCamera, Advice::JoinCameraNetwork,
                "No camera found: the wireless adapter " + seen.adapter + " has " + seen.adapterAddress +
                    ", which is no camera network."};
    // Only this case falls through to the family switch below; every other discovery result has
    // already returned.
    case DiscoveryResult::Kind::Camera:
        break;
    }
    const std::string camera = TellCamera(client.config(), client.family, client.cameraAddress);
    switch (client.family) {
    // Families 5 and 9 failed by not answering, families 6 and 8 by the local port, and any other
    // family reaches default and counts as Unsupported rather than as a failed connection.
    case 5:
    case 9:
        return {Kind::ConnectionFailed, Advice::CheckCamera,
                "Connection to " + camera + " failed after " + std::to_string(CVideoClient::kConnectAttempts) +
                    " attempts: it did not answer."};
    case 6:
    case 8:
        return {Kind::ConnectionFailed, Advice::None,
                "Cannot receive from " + camera + ": the local UDP port " +
                    std::to_string(client.config().udpStreamPort) + " is taken by another program."};
    default:
        return {Kind::Unsupported, Advice::None, "Found " + camera + ", whose kind of stream Vindrel cannot show."};
    }
}
