// A controller in the test process: given a request frame it builds the
// well-formed reply of the right length from a register model the test
// chooses, and takes the values of the writes it is sent into that model.
// Needs nothing but QtCore, so any test program or tool can drive it.
#ifndef TAVKON_TESTS_SCRIPTED_CONTROLLER_H
#define TAVKON_TESTS_SCRIPTED_CONTROLLER_H

#include <QByteArray>

#include <cstdint>

namespace tavkon::test {

class ScriptedController {
public:
    enum class Variant { Ascii, Binary };

    explicit ScriptedController(Variant variant = Variant::Ascii) : variant_(variant) {}

    uint16_t& Register(int index) { return registers_[index]; }

    // The reply to one request frame; empty when the request awaits none.
    QByteArray Reply(const QByteArray& request)
    {
        return variant_ == Variant::Ascii ? AsciiReply(request) : BinaryReply(request);
    }

private:
    static constexpr int kRegisters = 100;

    // Register and digit count of every value in an "x" reply, in wire order.
    struct Field {
        int reg;
        int digits;
    };

    static char Digit(int nibble) { return "0123456789ABCDEF"[nibble & 0xF]; }

    void AppendValue(QByteArray& out, int reg, int digits) const
    {
        for (int shift = 4 * (digits - 1); shift >= 0; shift -= 4)
            out.append(Digit(registers_[reg] >> shift));
    }

    static uint16_t ParseWord(const QByteArray& text, int at)
    {
        uint16_t value = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = text.at(at + i);
            value = static_cast<uint16_t>(value << 4 | (c <= '9' ? c - '0' : c - 'A' + 10));
        }
        return value;
    }

    // "A", the data, two check characters, CR.
    static QByteArray AsciiRead(QByteArray data)
    {
        int sum = 0;
        for (char c : data)
            sum += static_cast<uint8_t>(c);
        QByteArray out("A");
        out.append(data);
        out.append(Digit(sum >> 4));
        out.append(Digit(sum));
        out.append('\r');
        return out;
    }

    QByteArray AsciiReply(const QByteArray& request)
    {
        static const QByteArray kAck("A\r");
        if (request.size() < 7 || request.at(0) != '>')
            return QByteArray();
        QByteArray data;
        switch (request.at(3)) {
        case 'S': registers_[20] = ParseWord(request, 4); return kAck;
        case 'M': {
            static const int kBlock[] = {21, 22, 23, 24, 16};
            for (int i = 0; i < 5; ++i)
                registers_[kBlock[i]] = ParseWord(request, 4 + 4 * i);
            return kAck;
        }
        case 'x': {
            static const Field kFields[] = {{10, 4}, {11, 4}, {12, 4}, {13, 4}, {14, 4}, {15, 4}, {16, 4},
                                            {17, 4}, {18, 2}, {19, 2}, {20, 4}, {21, 4}, {22, 4}, {23, 4},
                                            {24, 4}, {25, 4}, {26, 4}, {27, 4}, {28, 4}, {29, 2}};
            for (const Field& field : kFields)
                AppendValue(data, field.reg, field.digits);
            return AsciiRead(data);  // 74 data characters
        }
        case 'b': return AsciiRead(QByteArray(40, '0'));
        case 'a': AppendValue(data, 6, 4); return AsciiRead(data);
        case 's': AppendValue(data, 4, 4); return AsciiRead(data);
        case 't': AppendValue(data, 2, 2); return AsciiRead(data);
        case 'v': AppendValue(data, 0, 2); return AsciiRead(data);
        default:  // an unknown command: the controller stays silent
            return QByteArray();
        }
    }

    // Header: length, id, direction, linkTag, station, kind(2), index(4),
    // count(2), aux1(4), aux2(4); then the data, low byte first.
    QByteArray BinaryReply(const QByteArray& request)
    {
        if (request.size() < 22 || request.at(4) == 0)  // station 0: a broadcast, no reply
            return QByteArray();
        const auto byte = [&](int at) { return static_cast<uint8_t>(request.at(at)); };
        const int kind = byte(5) << 8 | byte(6);
        const int64_t index = static_cast<int32_t>(uint32_t{byte(7)} << 24 | byte(8) << 16 | byte(9) << 8 | byte(10));
        const int count = byte(11) << 8 | byte(12);
        for (int k = 0; kind == 0 && k < count && 21 + 2 * k + 1 < request.size() - 1; ++k) {
            if (index + k >= 0 && index + k < kRegisters)
                registers_[index + k] = static_cast<uint16_t>(byte(21 + 2 * k) | byte(22 + 2 * k) << 8);
        }
        return QByteArray("A\x01\x02\x03\x04\x05\x06\r", 8);
    }

    Variant variant_;
    uint16_t registers_[kRegisters] = {};
};

}  // namespace tavkon::test

#endif
