#include "platform/curl_multi.h"

#include <QPointer>
#include <QSocketNotifier>

#include <mutex>
#include <vector>

namespace picwell {

namespace {

void global_init_once()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void drop_notifier(QSocketNotifier*& n)
{
    if (n != nullptr) {
        // The removal can come while this very notifier is emitting: never delete it here.
        n->setEnabled(false);
        n->deleteLater();
        n = nullptr;
    }
}

}  // namespace

CurlMulti::CurlMulti(QObject* parent) : QObject(parent)
{
    global_init_once();
    multi_ = curl_multi_init();
    curl_multi_setopt(multi_, CURLMOPT_SOCKETFUNCTION, &CurlMulti::socket_callback);
    curl_multi_setopt(multi_, CURLMOPT_SOCKETDATA, this);
    curl_multi_setopt(multi_, CURLMOPT_TIMERFUNCTION, &CurlMulti::timer_callback);
    curl_multi_setopt(multi_, CURLMOPT_TIMERDATA, this);
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, &CurlMulti::on_timeout);
}

CurlMulti::~CurlMulti()
{
    std::vector<CURL*> easies;
    for (const auto& [easy, done] : pending_) {
        easies.push_back(easy);
    }
    pending_.clear();
    for (CURL* easy : easies) {
        curl_multi_remove_handle(multi_, easy);
    }
    curl_multi_cleanup(multi_);
    for (auto& [s, w] : watches_) {
        delete w.read;
        delete w.write;
    }
}

void CurlMulti::add(CURL* easy, Done done)
{
    pending_[easy] = std::move(done);
    curl_multi_add_handle(multi_, easy);
}

void CurlMulti::remove(CURL* easy)
{
    if (pending_.erase(easy) != 0) {
        curl_multi_remove_handle(multi_, easy);
    }
}

int CurlMulti::socket_callback(CURL* /*easy*/, curl_socket_t s, int what, void* userp, void* /*socketp*/)
{
    auto* self = static_cast<CurlMulti*>(userp);
    if (what == CURL_POLL_REMOVE) {
        self->unwatch(s);
    } else {
        self->watch(s, what);
    }
    return 0;
}

int CurlMulti::timer_callback(CURLM* /*multi*/, long timeout_ms, void* userp)
{
    auto* self = static_cast<CurlMulti*>(userp);
    if (timeout_ms < 0) {
        self->timer_.stop();
    } else {
        self->timer_.start(static_cast<int>(timeout_ms));
    }
    return 0;
}

void CurlMulti::watch(curl_socket_t s, int what)
{
    Watch& w = watches_[s];
    const bool want_read = what == CURL_POLL_IN || what == CURL_POLL_INOUT;
    const bool want_write = what == CURL_POLL_OUT || what == CURL_POLL_INOUT;
    if (want_read && w.read == nullptr) {
        w.read = new QSocketNotifier(s, QSocketNotifier::Read, this);
        connect(w.read, &QSocketNotifier::activated, this, [this, s] { on_socket(s, CURL_CSELECT_IN); });
    }
    if (want_write && w.write == nullptr) {
        w.write = new QSocketNotifier(s, QSocketNotifier::Write, this);
        connect(w.write, &QSocketNotifier::activated, this, [this, s] { on_socket(s, CURL_CSELECT_OUT); });
    }
    // A write notifier left enabled on a connected socket fires for ever.
    if (w.read != nullptr) {
        w.read->setEnabled(want_read);
    }
    if (w.write != nullptr) {
        w.write->setEnabled(want_write);
    }
}

void CurlMulti::unwatch(curl_socket_t s)
{
    auto it = watches_.find(s);
    if (it == watches_.end()) {
        return;
    }
    drop_notifier(it->second.read);
    drop_notifier(it->second.write);
    watches_.erase(it);
}

void CurlMulti::on_socket(curl_socket_t s, int event)
{
    int running = 0;
    curl_multi_socket_action(multi_, s, event, &running);
    finish_done();
}

void CurlMulti::on_timeout()
{
    int running = 0;
    curl_multi_socket_action(multi_, CURL_SOCKET_TIMEOUT, 0, &running);
    finish_done();
}

void CurlMulti::finish_done()
{
    QPointer<CurlMulti> alive(this);
    int left = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg != CURLMSG_DONE) {
            continue;
        }
        CURL* easy = msg->easy_handle;
        const CURLcode result = msg->data.result;
        curl_multi_remove_handle(multi_, easy);
        auto it = pending_.find(easy);
        if (it == pending_.end()) {
            continue;
        }
        Done done = std::move(it->second);
        pending_.erase(it);
        if (done) {
            done(result);
        }
        if (!alive) {
            return;
        }
    }
}

}  // namespace picwell
