#include "platform/HttpClient.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrl>
#include <memory>

namespace platform {

namespace {
// A body that grows past this is dropped and its request ends as if nothing
// had arrived: whatever holds a port cannot make the app buffer without end,
// and the time-out alone never ends a steady stream. Far above a status
// reply or an update page.
constexpr qint64 kMaxBodyBytes = 4 << 20;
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
  if (request.timeout) req.setTransferTimeout(static_cast<int>(request.timeout->count()));
  if (request.ignoreCache) {
    req.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    req.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    req.setRawHeader("Cache-Control", "no-cache");
    req.setRawHeader("Pragma", "no-cache");
  }
  QNetworkReply* reply = impl_->manager().get(req);
  auto tooLong = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, [reply, tooLong] {
    if (*tooLong || reply->bytesAvailable() <= kMaxBodyBytes) return;
    *tooLong = true;
    reply->abort();
  });
  QObject::connect(reply, &QNetworkReply::finished, reply, [reply, tooLong, done = std::move(done)] {
    if (*tooLong) {
      done(std::nullopt);
      return;
    }
    QByteArray body = reply->readAll();
    if (body.isEmpty() && reply->error() != QNetworkReply::NoError) {
      done(std::nullopt);
      return;
    }
    done(body.toStdString());
  });
}

}  // namespace platform
