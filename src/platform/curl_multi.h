#pragma once

#include <QObject>
#include <QTimer>

#include <curl/curl.h>

#include <functional>
#include <map>

class QSocketNotifier;

namespace picwell {

// libcurl's multi interface driven by the Qt event loop: sockets are watched with
// QSocketNotifier, libcurl's timeout with one single-shot QTimer. Nothing blocks and
// nothing pumps the event loop.
//
// Rules for users:
// - `done` runs from the event loop (never inside a libcurl callback), after the easy
//   handle has been removed from the multi handle; it may add or remove other handles.
// - To abort from inside a libcurl callback (write, progress), return the callback's
//   error value; call remove() only from event-loop context (a timer slot, a done callback).
// - Never destroy a CurlMulti from one of its own done callbacks; use deleteLater().
class CurlMulti final : public QObject {
    Q_OBJECT
public:
    using Done = std::function<void(CURLcode)>;

    explicit CurlMulti(QObject* parent = nullptr);
    ~CurlMulti() override;
    CurlMulti(const CurlMulti&) = delete;
    CurlMulti& operator=(const CurlMulti&) = delete;

    // Starts the transfer of `easy`; `done` is called exactly once when it ends,
    // unless remove() abandons it first.
    void add(CURL* easy, Done done);
    // Abandons a transfer in progress; its `done` is not called. A handle that is
    // not in progress is ignored.
    void remove(CURL* easy);
    bool active(CURL* easy) const { return pending_.count(easy) != 0; }
    std::size_t transfers() const { return pending_.size(); }

private:
    struct Watch {
        QSocketNotifier* read = nullptr;
        QSocketNotifier* write = nullptr;
    };

    static int socket_callback(CURL* easy, curl_socket_t s, int what, void* userp, void* socketp);
    static int timer_callback(CURLM* multi, long timeout_ms, void* userp);
    void watch(curl_socket_t s, int what);
    void unwatch(curl_socket_t s);
    void on_socket(curl_socket_t s, int event);
    void on_timeout();
    void finish_done();

    CURLM* multi_ = nullptr;
    QTimer timer_;
    std::map<curl_socket_t, Watch> watches_;
    std::map<CURL*, Done> pending_;
};

}  // namespace picwell
