// The few Qt 5 conveniences the tests use that Qt 4.8 lacks, so that one test
// source builds against both.
#ifndef TAVKON_TESTS_QT_COMPAT_H
#define TAVKON_TESTS_QT_COMPAT_H

#include <QByteArray>
#include <QString>
#include <QtGlobal>

#include <string>

#if QT_VERSION < 0x050000
// Qt 4 builds the string at run time; the tests only need its value.
#  define QStringLiteral(text) QString::fromUtf8(text)
#endif

// The bytes as two hex digits each, a space between bytes ("3e 30 31").
inline QByteArray SpacedHex(const QByteArray& bytes)
{
    static const char kDigits[] = "0123456789abcdef";
    QByteArray text;
    text.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i > 0)
            text.append(' ');
        const unsigned char byte = static_cast<unsigned char>(bytes.at(i));
        text.append(kDigits[byte >> 4]).append(kDigits[byte & 0x0F]);
    }
    return text;
}

// QByteArray::toStdString, which Qt 4 has for QString only.
inline std::string StdString(const QByteArray& bytes)
{
    return std::string(bytes.constData(), static_cast<size_t>(bytes.size()));
}

#endif  // TAVKON_TESTS_QT_COMPAT_H
