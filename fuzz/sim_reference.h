// A reference of the simulated controller, written from its documented wire
// behaviour and not from its code: it cuts the requests out of the bytes a
// host sends, keeps every station's registers, and says which reply each
// request must get. The simulator fuzzer compares the simulator with it.
#ifndef TAVKON_FUZZ_SIM_REFERENCE_H
#define TAVKON_FUZZ_SIM_REFERENCE_H

#include <QByteArray>

#include <array>
#include <cstdint>
#include <vector>

namespace tavkon::fuzz {

class SimReference {
public:
    SimReference(bool binary, bool live, const std::vector<int>& stations) : binary_(binary), live_(live)
    {
        for (int number : stations) {
            Station s;
            s.number = number;
            for (int r = 0; r < 100; ++r)
                s.registers[r] = static_cast<uint16_t>(TwoDigits(r) ? 100 + r : 1000 + r);
            stations_.push_back(s);
        }
    }

    // The bytes that came at `nowMs`; the replies they call for go to `replies`.
    void Receive(const uint8_t* data, int size, int64_t nowMs, QByteArray& replies)
    {
        for (int i = 0; i < size; ++i)
            if (binary_ ? TakeBinary(data[i]) : TakeAscii(data[i]))
                Answer(nowMs, replies);
    }

    // A pause on the line: a binary frame not yet whole is dropped.
    void LineIdle()
    {
        if (binary_)
            frame_.clear();
    }

    int Register(int station, int reg) const
    {
        for (const Station& s : stations_)
            if (s.number == station)
                return s.registers[reg];
        return -1;
    }

private:
    struct Station {
        int number = 0;
        std::array<uint16_t, 100> registers{};
    };

    // The registers that travel as two digits.
    static bool TwoDigits(int reg) { return reg == 0 || reg == 2 || reg == 18 || reg == 19 || reg == 29; }

    static int Hex(uint8_t c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    // The value of `digits` hex digits from `at`, or -1.
    int HexAt(int at, int digits) const
    {
        int value = 0;
        for (int i = 0; i < digits; ++i) {
            const int d = Hex(static_cast<uint8_t>(frame_[at + i]));
            if (d < 0)
                return -1;
            value = value * 16 + d;
        }
        return value;
    }

    int SumOf(int from, int count) const
    {
        int sum = 0;
        for (int i = from; i < from + count; ++i)
            sum += static_cast<uint8_t>(frame_[i]);
        return sum & 0xFF;
    }

    // ">" starts a request, anew wherever it comes; CR ends it. No request is
    // longer than the 27 bytes of "M", so 27 bytes without a CR are noise.
    bool TakeAscii(uint8_t byte)
    {
        if (byte == '>') {
            frame_ = ">";
            return false;
        }
        if (frame_.isEmpty())
            return false;
        frame_.append(static_cast<char>(byte));
        if (byte == '\r')
            return true;
        if (frame_.size() == 27)
            frame_.clear();
        return false;
    }

    // The first byte is the length of the whole frame; one below the
    // shortest request (22 bytes) cannot start one.
    bool TakeBinary(uint8_t byte)
    {
        if (frame_.isEmpty() && byte < 22)
            return false;
        frame_.append(static_cast<char>(byte));
        return frame_.size() == static_cast<uint8_t>(frame_[0]);
    }

    void Answer(int64_t nowMs, QByteArray& replies)
    {
        if (live_) {
            const int64_t phase = nowMs % 20000;
            for (Station& s : stations_) {
                s.registers[2] = static_cast<uint16_t>((nowMs / 1000) % 256);
                s.registers[10] = static_cast<uint16_t>((nowMs / 100) % 65536);
                s.registers[11] = static_cast<uint16_t>(phase < 10000 ? phase / 10 : (20000 - phase) / 10);
            }
        }
        if (binary_)
            AnswerBinary(replies);
        else
            AnswerAscii(replies);
        frame_.clear();
    }

    static void PutByte(QByteArray& reply, int value, int& sum)
    {
        static const char kDigits[] = "0123456789ABCDEF";
        const char high = kDigits[(value >> 4) & 0xF];
        const char low = kDigits[value & 0xF];
        reply.append(high).append(low);
        sum += high + low;
    }

    static void PutWord(QByteArray& reply, int value, int& sum)
    {
        PutByte(reply, value >> 8, sum);
        PutByte(reply, value, sum);
    }

    void AnswerAscii(QByteArray& replies)
    {
        const int size = frame_.size();
        if (size < 7)
            return;
        const int check = HexAt(size - 3, 2);
        if (check < 0 || check != SumOf(1, size - 4))
            return;
        Station* station = nullptr;
        for (Station& s : stations_)
            if (HexAt(1, 2) == (s.number & 0xFF))
                station = &s;
        if (!station)
            return;
        std::array<uint16_t, 100>& regs = station->registers;
        const char command = frame_[3];
        if (command == 'S' || command == 'M') {
            const int values = command == 'S' ? 1 : 5;
            if (size != 7 + 4 * values)
                return;
            static const int kOrder[] = {21, 22, 23, 24, 16};
            int v[5];
            for (int i = 0; i < values; ++i)
                if ((v[i] = HexAt(4 + 4 * i, 4)) < 0)
                    return;
            for (int i = 0; i < values; ++i)
                regs[command == 'S' ? 20 : kOrder[i]] = static_cast<uint16_t>(v[i]);
            replies.append("A\r");
            return;
        }
        if (size != 7)
            return;
        QByteArray reply("A");
        int sum = 0;
        switch (command) {
        case 't': PutByte(reply, regs[2], sum); break;
        case 'v': PutByte(reply, regs[0], sum); break;
        case 'a': PutWord(reply, regs[6], sum); break;
        case 's': PutWord(reply, regs[4], sum); break;
        case 'x':
            for (int reg = 10; reg <= 29; ++reg) {
                if (TwoDigits(reg))
                    PutByte(reply, regs[reg], sum);
                else
                    PutWord(reply, regs[reg], sum);
            }
            break;
        case 'b':
            for (int reg = 30; reg <= 39; ++reg)
                PutWord(reply, regs[reg], sum);
            break;
        default: return;
        }
        int unused = 0;
        PutByte(reply, sum, unused);
        replies.append(reply).append('\r');
    }

    uint32_t BigEndian(int at, int width) const
    {
        uint32_t value = 0;
        for (int i = 0; i < width; ++i)
            value = value << 8 | static_cast<uint8_t>(frame_[at + i]);
        return value;
    }

    void AnswerBinary(QByteArray& replies)
    {
        const int size = frame_.size();
        if (static_cast<uint8_t>(frame_[size - 1]) != SumOf(0, size - 1))
            return;
        const int station = static_cast<uint8_t>(frame_[4]);
        const int kind = static_cast<int>(BigEndian(5, 2));
        const int64_t first = static_cast<int32_t>(BigEndian(7, 4));
        const int count = static_cast<int>(BigEndian(11, 2));
        const int dataSize = size - 22;
        bool served = false;
        for (Station& s : stations_) {
            if (station != 0 && station != (s.number & 0xFF))
                continue;
            served = true;
            for (int k = 0; kind == 0 && k < count && 2 * k + 2 <= dataSize; ++k) {
                const int64_t reg = first + k;
                if (reg >= 0 && reg < 100)
                    s.registers[static_cast<size_t>(reg)] = static_cast<uint16_t>(
                        static_cast<uint8_t>(frame_[21 + 2 * k]) | static_cast<uint8_t>(frame_[22 + 2 * k]) << 8);
            }
            if (station != 0)
                break;  // each station once; a broadcast reaches them all
        }
        if (!served || station == 0)
            return;
        replies.append('A').append(frame_.mid(1, 4)).append(frame_.mid(11, 2)).append('\r');
    }

    bool binary_;
    bool live_;
    std::vector<Station> stations_;
    QByteArray frame_;  // the request being collected
};

}  // namespace tavkon::fuzz

#endif
