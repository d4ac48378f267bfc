// THttpGet over QNetworkAccessManager: asynchronous, replies handled on the main thread.
#pragma once

#include "uHttpGet.h"

#include <QObject>
#include <QPointer>

class QNetworkAccessManager;
class QNetworkReply;

class TQtHttpGet : public QObject, public THttpGet {
public:
    TQtHttpGet();
    ~TQtHttpGet() override;
    void Start() override;
    bool Busy() const override { return !mReply.isNull(); }

    // Binds this implementation as the process-wide factory (call once in main()).
    static void InstallFactory();
    // A request that takes longer than this is abandoned as an error.
    static constexpr int kTimeoutMs = 60000;

private:
    void Finished();
    QNetworkAccessManager* mManager;
    QPointer<QNetworkReply> mReply;
};
