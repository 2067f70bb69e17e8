// The same kind of bad input through the exported names of the built library,
// loaded by file name as a host loads it: refusals come back as values and
// nothing crashes or escapes. Each test runs in its own process, so each gets
// a freshly loaded driver.
#include "support/qt_compat.h"
#include "tavkon.h"
#include "support/library_loader.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

class ExportedBadInput : public ::testing::Test {
protected:
    void SetUp() override
    {
        library = tavkon_test::OpenLibrary(TAVKON_LIBRARY_PATH);
        ASSERT_NE(library, nullptr) << tavkon_test::LibraryError();
        Resolve(setComInfo, "SetComInfo");
        Resolve(comCommunication, "ComCommunication");
        Resolve(dataCom, "DataCom");
        Resolve(addRead, "AddListReadVar");
        Resolve(addWrite, "AddListWriteVar");
        Resolve(addOnceRead, "AddListOnceReadVar");
        Resolve(rebuild, "ReCreatReadVarList");
        Resolve(getRegisters, "GetRegisterData");
        Resolve(setRegisters, "SetRegisterData");
        Resolve(addressChange, "PLCAddressChangeIntef");
    }

    // The library stays loaded: the driver keeps the settings record's
    // address until it is unloaded, and the record lives in static storage.

    template <typename Fn>
    void Resolve(Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(tavkon_test::FindSymbol(library, name));
        ASSERT_NE(fn, nullptr) << name;
    }

    static ComInfo& Settings()
    {
        static ComInfo info;
        return info;
    }

    void* library = nullptr;
    void (*setComInfo)(ComInfo*) = nullptr;
    PendingFrame* (*comCommunication)() = nullptr;
    PlcVariable* (*dataCom)(const QByteArray&, int) = nullptr;
    int (*addRead)(PlcVariable*) = nullptr;
    int (*addWrite)(PlcVariable*, int) = nullptr;
    int (*addOnceRead)(PlcVariable*, int) = nullptr;
    int (*rebuild)(QList<HostReadItem>*) = nullptr;
    int (*getRegisters)(const QString&, int, const QString&, int, QByteArray&, int) = nullptr;
    int (*setRegisters)(const QString&, int, const QString&, int, QByteArray&, int, int, int) = nullptr;
    int (*addressChange)(int, const QString&) = nullptr;
};

TEST_F(ExportedBadInput, NullPointersAreRefused)
{
    setComInfo(nullptr);
    EXPECT_EQ(comCommunication(), nullptr);
    setComInfo(&Settings());
    const struct {
        const char* label;
        int result;
    } rows[] = {
        {"AddListReadVar(null)", addRead(nullptr)},
        {"AddListWriteVar(null, 0)", addWrite(nullptr, 0)},
        {"AddListWriteVar(null, 1)", addWrite(nullptr, 1)},
        {"AddListOnceReadVar(null, 0)", addOnceRead(nullptr, 0)},
        {"AddListOnceReadVar(null, 1)", addOnceRead(nullptr, 1)},
        {"ReCreatReadVarList(null)", rebuild(nullptr)},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.result, 0) << row.label;
    EXPECT_EQ(comCommunication(), nullptr) << "nothing may have been queued";
}

TEST_F(ExportedBadInput, AddressTextsCountsAndKinds)
{
    Settings() = ComInfo{};
    setComInfo(&Settings());
    QByteArray data(64 * 1024, '\x5A');
    // Image-only write of the whole image from a 64 KiB buffer.
    ASSERT_EQ(setRegisters(QString(), 0, QStringLiteral("0"), 0, data, 100, 0, 0), 1);
    const struct {
        const char* label;
        int kind;
        const char* address;
        int count;
        int result;
        const char* buffer;  // the buffer starts as "ee ee"
    } rows[] = {
        {"negative index", 0, "-1", 1, 0, "ee ee"},
        {"past the image", 0, "100", 1, 0, "ee ee"},
        {"run past the image", 0, "99", 2, 0, "ee ee"},
        {"count INT_MAX", 0, "0", INT_MAX, 0, "ee ee"},
        {"count INT_MIN", 0, "0", INT_MIN, 1, "ee ee"},
        {"spaces around", 0, " 99 ", 1, 1, "5a 5a"},
        {"too many digits", 0, "123456789012", 1, 1, "5a 5a"},
        {"kind 7", 7, "0", 1, 1, "ee ee"},
        {"kind -1", -1, "0", 1, 1, "ee ee"},
    };
    for (const auto& row : rows) {
        QByteArray buffer("\xEE\xEE", 2);
        EXPECT_EQ(getRegisters(QString(), row.kind, QString::fromLatin1(row.address), 0, buffer, row.count), row.result)
            << row.label;
        EXPECT_EQ(StdString(SpacedHex(buffer)), row.buffer) << row.label;
    }
    EXPECT_EQ(addressChange(0, QStringLiteral(" 5")), 5);
    EXPECT_EQ(addressChange(0, QStringLiteral("+-5")), 0);
    EXPECT_EQ(addressChange(0, QStringLiteral("12345678901")), 0);
    EXPECT_EQ(addressChange(0, QStringLiteral("-2147483648")), INT_MIN);
}

TEST_F(ExportedBadInput, RepliesLargerThanTheBufferAndNegativeLengths)
{
    Settings() = ComInfo{};
    Settings().defaultStation = 1;
    Settings().retryLimit = 0;  // every failure is final, so its code shows
    setComInfo(&Settings());
    EXPECT_EQ(dataCom(QByteArray(), -1)->resultCode, 1) << "nothing queued";

    PlcVariable read;
    read.kind = 5;
    read.station = 1;
    ASSERT_EQ(addRead(&read), 1);
    const QByteArray reply("A7F00\r", 6);
    const struct {
        const char* label;
        QByteArray reply;
        int received;
        int code;
    } rows[] = {
        {"received one more than the buffer", reply.left(5), 6, 11},
        {"received far more than the buffer", QByteArray(300, 'A'), 301, 71},
        {"negative received length", reply, -1, 71},
        {"most negative received length", reply, INT_MIN, 71},
        {"largest received length", reply, INT_MAX, 71},
        {"nothing received", reply, 0, 41},
        {"a good reply", reply, 6, 1},
    };
    for (const auto& row : rows) {
        ASSERT_NE(comCommunication(), nullptr) << row.label;
        EXPECT_EQ(dataCom(row.reply, row.received)->resultCode, row.code) << row.label;
    }
    QByteArray buffer;
    ASSERT_EQ(getRegisters(QString(), 0, QStringLiteral("2"), 0, buffer, 1), 1);
    EXPECT_EQ(StdString(SpacedHex(buffer)), "7f 00") << "only the good reply stored";
}

}  // namespace
