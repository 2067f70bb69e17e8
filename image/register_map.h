// Where the block-read replies put their values in the register image.
#ifndef TAVKON_IMAGE_REGISTER_MAP_H
#define TAVKON_IMAGE_REGISTER_MAP_H

#include <array>
#include <iterator>
#include <cstdint>

namespace tavkon::registermap {

// The registers of the image every reply is put into, 0 to 99.
inline constexpr int32_t kImageRegisters = 100;

struct Field {
    int32_t reg;
    int32_t offset;  // from the leading "A"
    int32_t digits;  // 2 or 4, most significant first
};

struct BlockLayout {
    int32_t minimumSize;  // the reply must be longer than this to be stored
    const Field* fields;
    int32_t fieldCount;
};

inline constexpr Field kCommandVFields[] = {{0, 1, 2}};  // kind 6, "v"
inline constexpr Field kCommandTFields[] = {{2, 1, 2}};  // kind 5, "t"
inline constexpr Field kCommandSFields[] = {{4, 1, 4}};  // kind 4, "s"
inline constexpr Field kCommandAFields[] = {{6, 1, 4}};  // kind 3, "a"
inline constexpr Field kCommandXFields[] = {
    // kind 1, "x"
    {10, 1, 4},  {11, 5, 4},  {12, 9, 4},  {13, 13, 4}, {14, 17, 4}, {15, 21, 4}, {16, 25, 4},
    {17, 29, 4}, {18, 33, 2}, {19, 35, 2}, {20, 37, 4}, {21, 41, 4}, {22, 45, 4}, {23, 49, 4},
    {24, 53, 4}, {25, 57, 4}, {26, 61, 4}, {27, 65, 4}, {28, 69, 4}, {29, 73, 2},
};

inline constexpr int32_t kMostFields = static_cast<int32_t>(std::size(kCommandXFields));

template <std::size_t N>
constexpr BlockLayout Layout(int32_t minimumSize, const Field (&fields)[N])
{
    return {minimumSize, fields, static_cast<int32_t>(N)};
}

// By kind; kinds 0 and 2 (and any other) store nothing.
inline constexpr std::array<BlockLayout, 7> kLayouts = {{
    {0, nullptr, 0},
    Layout(74, kCommandXFields),
    {0, nullptr, 0},
    Layout(4, kCommandAFields),
    Layout(4, kCommandSFields),
    Layout(3, kCommandTFields),
    Layout(3, kCommandVFields),
}};

static_assert(
    [] {
        for (const BlockLayout& layout : kLayouts)
            if (layout.fieldCount > kMostFields)
                return false;
        return true;
    }(),
    "no reply stores more values than the \"x\" reply");

}  // namespace tavkon::registermap

#endif
