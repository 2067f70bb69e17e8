// The gateway's Sparkplug B tests' independent codec: sparkplug-payload on
// node (sparkplug/sparkplug_codec.js), one request and answer a line.
#ifndef TAVKON_TESTS_TOOLS_GATEWAY_SPARKPLUG_CODEC_H
#define TAVKON_TESTS_TOOLS_GATEWAY_SPARKPLUG_CODEC_H

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>

#include <memory>
#include <string>

namespace tavkon::testing {

class SparkplugCodec {
public:
    bool Start()
    {
        process_ = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert("NODE_PATH", TAVKON_SPARKPLUG_CODEC_MODULES);
        process_->setProcessEnvironment(environment);
        process_->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process_->start(TAVKON_NODE_PATH, {TAVKON_SPARKPLUG_CODEC_JS});
        return process_->waitForStarted(10000);
    }
    ~SparkplugCodec()
    {
        if (process_) {
            process_->closeWriteChannel();
            if (!process_->waitForFinished(5000))
                process_->kill();
        }
    }

    // The payload as the library reads it; an object with "error" when it cannot.
    QJsonObject Decode(const std::string& bytes)
    {
        const QJsonObject answer =
            Ask(QJsonObject{{"decode", QString::fromLatin1(QByteArray::fromStdString(bytes).toBase64())}});
        return answer["ok"].toBool() ? answer["payload"].toObject() : QJsonObject{{"error", answer["error"]}};
    }
    // A payload as the library writes it, from its JavaScript form.
    std::string Encode(const QJsonObject& payload)
    {
        return QByteArray::fromBase64(Ask(QJsonObject{{"encode", payload}})["bytes"].toString().toLatin1())
            .toStdString();
    }

private:
    QJsonObject Ask(const QJsonObject& request)
    {
        process_->write(QJsonDocument(request).toJson(QJsonDocument::Compact) + "\n");
        process_->waitForBytesWritten(30000);
        while (!process_->canReadLine())
            if (!process_->waitForReadyRead(30000))
                return QJsonObject{{"ok", false}, {"error", "the codec did not answer"}};
        return QJsonDocument::fromJson(process_->readLine()).object();
    }

    std::unique_ptr<QProcess> process_;
};

}  // namespace tavkon::testing

#endif
