#include "platform/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <QVariant>
#include <algorithm>
#include <cstdint>
#include <memory>

namespace platform {

namespace {

constexpr int kIdleConnectionSeconds = 1;
constexpr qint64 kReadBufferBytes = 64 << 10;

// Whether the reply carries its whole body. An HTTP error status (404, 500)
// still brings a whole page, and its body counts like any other; a failure
// of the transfer itself (refused, reset, cut off, aborted) does not.
bool wholeReply(QNetworkReply& reply, qint64 received) {
  QNetworkReply::NetworkError error = reply.error();
  bool httpAnswered = reply.attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid();
  bool statusError = (error >= QNetworkReply::ContentAccessDenied && error <= QNetworkReply::UnknownContentError) ||
                     (error >= QNetworkReply::InternalServerError && error <= QNetworkReply::UnknownServerError);
  if (error != QNetworkReply::NoError && !(httpAnswered && statusError)) return false;
  // A peer that closes before the length it declared has cut the body off.
  QVariant declared = reply.header(QNetworkRequest::ContentLengthHeader);
  return !declared.isValid() || declared.toLongLong() == received;
}

}  // namespace

struct HttpClient::Impl {
  // Created on first use: most runs of the app never need more than the
  // status requests, and a manager costs memory and start-up time.
  QNetworkAccessManager& manager() {
    if (!nam) {
      nam = std::make_unique<QNetworkAccessManager>();
      nam->setAutoDeleteReplies(true);
    }
    return *nam;
  }
  std::unique_ptr<QNetworkAccessManager> nam;
};

HttpClient::HttpClient() : impl_(std::make_unique<Impl>()) {}
HttpClient::~HttpClient() = default;

void HttpClient::get(const HttpRequest& request, std::function<void(std::optional<std::string>)> done) {
  QUrl url(QString::fromStdString(request.url), QUrl::StrictMode);
  if (!url.isValid() || url.scheme().isEmpty() || url.host().isEmpty()) {
    QTimer::singleShot(0, [done = std::move(done)] { done(std::nullopt); });
    return;
  }
  QNetworkRequest req(url);
  if (request.ignoreCache) {
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setRawHeader("Cache-Control", "no-cache");
    req.setRawHeader("Pragma", "no-cache");
  }
  // A pooled connection keeps its socket after the peer refused or dropped
  // it, one per parallel connection (up to six a host), for as long as
  // requests keep coming: the status poll, every few seconds, kept them for
  // good. Expired once idle for a second, a burst still shares connections.
  req.setAttribute(QNetworkRequest::ConnectionCacheExpiryTimeoutSecondsAttribute, kIdleConnectionSeconds);
  QNetworkReply* reply = impl_->manager().get(req);
  const qint64 maxBody = static_cast<qint64>(std::min<size_t>(request.maxBody, INT64_MAX));
  // Unbounded, the reply's buffer takes all that the network thread reads
  // of a flooding peer until the main thread gets to the size check below:
  // tens of MB, which the app then keeps. Bounded and emptied as it fills,
  // the rest waits in the socket.
  reply->setReadBufferSize(kReadBufferBytes);
  auto body = std::make_shared<QByteArray>();

  // Both ends abort the reply, which then finishes with an error: no answer.
  auto* deadline = new QTimer(reply);
  deadline->setSingleShot(true);
  QObject::connect(deadline, &QTimer::timeout, reply, [reply] { reply->abort(); });
  deadline->start(request.deadline);
  // The reply keeps what arrived until it is read, so the size is checked as
  // it grows; a declared length over the limit ends it before any body.
  QObject::connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, maxBody] {
    QVariant declared = reply->header(QNetworkRequest::ContentLengthHeader);
    if (declared.isValid() && declared.toLongLong() > maxBody) reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, maxBody, body] {
    body->append(reply->readAll());
    if (body->size() > maxBody) reply->abort();
  });

  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, maxBody, body, done = std::move(done)] {
    if (reply->isOpen()) body->append(reply->readAll());
    if (body->size() > maxBody || !wholeReply(*reply, body->size())) {
      done(std::nullopt);
      return;
    }
    done(body->toStdString());
  });
}

}  // namespace platform
