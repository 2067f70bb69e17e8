// A fresh driver whose bytes after the register image are watched. The image
// is the driver's last member, so a store one register past it lands in the
// object's tail padding, which AddressSanitizer counts as the object's own;
// a fence of storage past the object takes a store that goes further still.
#ifndef TAVKON_TESTS_FENCED_DRIVER_H
#define TAVKON_TESTS_FENCED_DRIVER_H

#include "state/driver.h"

#include <cstddef>
#include <cstring>
#include <iterator>
#include <new>
#include <vector>

namespace tavkon::test {

class FencedDriver {
public:
    FencedDriver() : storage_(static_cast<unsigned char*>(::operator new (kStorage, std::align_val_t{alignof(Tavkon)})))
    {
        // A pattern no zeroed register leaves behind, so that a stray store of 0 shows too.
        std::memset(storage_, kPattern, kStorage);
        driver_ = new (storage_) Tavkon;
        unsigned char* const imageEnd = reinterpret_cast<unsigned char*>(std::end(driver_->registerImage));
        after_.assign(imageEnd, storage_ + kStorage);
    }

    ~FencedDriver()
    {
        driver_->~Tavkon();
        ::operator delete (storage_, std::align_val_t{alignof(Tavkon)});
    }

    FencedDriver(const FencedDriver&) = delete;
    FencedDriver& operator=(const FencedDriver&) = delete;

    Tavkon* get() const { return driver_; }
    Tavkon* operator->() const { return driver_; }
    Tavkon& operator*() const { return *driver_; }

    // True while every byte from the image's end to the fence's is as the
    // constructor left it.
    bool AfterImageIntact() const
    {
        return std::memcmp(after_.data(), storage_ + kStorage - after_.size(), after_.size()) == 0;
    }

private:
    static constexpr unsigned char kPattern = 0xA5;
    static constexpr std::size_t kFence = 64;
    static constexpr std::size_t kStorage = sizeof(Tavkon) + kFence;

    unsigned char* storage_;
    Tavkon* driver_;
    std::vector<unsigned char> after_;
};

}  // namespace tavkon::test

#endif
