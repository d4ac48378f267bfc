// THttpGet over QNetworkAccessManager: asynchronous, replies handled on the main thread.
//
// The body is taken as it arrives and never beyond MaxBodyBytes: a reply that announces
// a larger Content-Length, or that sends more than that, is aborted and reported as an
// error (and logged), so a broken or hostile server cannot make the program hold a
// large body in memory.
#pragma once

#include "uHttpGet.h"

#include <QByteArray>
#include <QObject>
#include <QPointer>

class QTimer;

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
    void MetaDataChanged();
    void ReadyRead();
    void Finished();
    // Drops the reply under way without its finished signal.
    QNetworkReply* Release();
    void Overflow(const std::string& how);

    void DeadlinePassed();

    QNetworkAccessManager* mManager;
    QTimer* mDeadline;
    QPointer<QNetworkReply> mReply;
    QByteArray mBody;
};
