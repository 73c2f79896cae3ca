#pragma once

#include "serve/GlibHandles.h"
#include "serve/HostCheck.h"
#include "serve/ServeOptions.h"
#include "video/FrameTap.h"

#include <libsoup/soup.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class LoginGuard;
class HttpGate;
class LoopWaker;

// The camera over HTTP with libsoup: "/" a page that shows the live picture and its state, "/stream.mjpeg"
// the JPEGs of jpegs as a multipart stream, "/snapshot.jpg" the newest picture, "/status.json" the camera
// and its clients. Lives on the server's loop thread.
class HttpService {
  public:
    // madeOnDemand: jpegs are made only while someone reads them (an H.264 camera's), so a snapshot waits
    // for the next one made rather than take one that may be old.
    HttpService(FrameTap& jpegs, bool madeOnDemand, CameraStatusSource status, std::atomic<int>& clients,
                 int maxClients, HostCheck hosts, std::vector<std::string> origins);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Before Listen: wrong passwords counted by guard; certificate, when given, serves https:// only.
    void Secure(std::shared_ptr<LoginGuard> guard, GTlsCertificate* certificate);
    // On the loop's thread, with its context the thread default. Empty address: loopback only.
    bool Listen(const std::string& address, uint16_t port, const Credentials& credentials, std::string& error);
    // Ends every stream and stops listening; on the loop's thread.
    void Close();
    // Before Listen: POST /record?seconds=N asks ask for a clip (see ServeOptions::onRecordRequest).
    void OfferRecording(std::function<void(double, ServeOptions::RecordAnswer)> ask) { record_ = std::move(ask); }

    struct StreamClient;
    struct WaitingSnapshot;
    struct WaitingRecord;
    struct RecordAnswers;

  private:
    static void OnRequest(SoupServer* server, SoupServerMessage* message, const char* path, GHashTable* query,
                          gpointer self);
    void ServeStream(SoupServerMessage* message);
    void ServeSnapshot(SoupServerMessage* message);
    void ServeStatus(SoupServerMessage* message);
    void ServeRecord(SoupServerMessage* message, GHashTable* query);
    // Whether a request comes from no page, a page of this server, or one of the user's own origins.
    bool FromOwnPage(SoupServerMessage* message) const;
    // Sends the answers that came for waiting POST /record requests.
    void SettleRecords();
    // Moves queued frames into the streams whose clients keep up.
    void Pump();
    void Pump(StreamClient& client);
    void Forget(StreamClient* client);
    // Answers a waiting snapshot whose picture came or whose time ran out; true when it waits no more.
    bool Settle(WaitingSnapshot& waiting);
    static void AnswerPicture(SoupServerMessage* message, const TappedFramePtr& frame);
    // Listens on address, with room for a burst of connections; false with error set.
    bool ListenOn(const char* address, uint16_t port, std::string& error);

    FrameTap& tap_;
    const bool madeOnDemand_;
    CameraStatusSource status_;
    std::atomic<int>& clients_;
    const int maxClients_;
    const HostCheck hosts_;
    const std::vector<std::string> origins_;
    GObjectPtr<SoupServer> server_;
    std::shared_ptr<LoginGuard> guard_;
    GTlsCertificate* certificate_ = nullptr; // for Listen only: the server keeps its own reference
    std::unique_ptr<HttpGate> gate_;
    std::shared_ptr<LoopWaker> waker_;
    std::vector<std::unique_ptr<StreamClient>> streams_;
    std::vector<std::unique_ptr<WaitingSnapshot>> snapshots_;
    bool encrypted_ = false;
    std::function<void(double, ServeOptions::RecordAnswer)> record_;
    std::shared_ptr<RecordAnswers> recordAnswers_;
    std::vector<std::unique_ptr<WaitingRecord>> records_;
    uint64_t lastRecordId_ = 0;
};
