// Built as C++98: the records are those of the C++11 build (same sizes), a
// default-constructed one is zeroed as there, and the entry points link.
#include <tavkon.h>

#include <stdio.h>
#include <string.h>

#include <new>

#define CHECK_SIZE(type, size32, size64)                                                                               \
  typedef char type##_size[sizeof(type) == (sizeof(void*) == 4 ? (size32) : (size64)) ? 1 : -1]

CHECK_SIZE(ComInfo, 128, 128);
CHECK_SIZE(PlcVariable, 60, 72);
CHECK_SIZE(PendingFrame, 92, 112);
CHECK_SIZE(HostReadItem, 12, 16);

static int failures = 0;

static void Expect(bool ok, const char* what)
{
    if (!ok) {
        printf("FAILED: %s\n", what);
        ++failures;
    }
}

// Constructs T over storage filled with 0xAB, so a member left out stays nonzero.
template <typename T>
struct Poisoned {
    union {
        unsigned char bytes[sizeof(T)];
        double align;
    } storage;
    T* value;
    Poisoned()
    {
        memset(storage.bytes, 0xAB, sizeof(storage.bytes));
        value = new (storage.bytes) T();
    }
    ~Poisoned() { value->~T(); }
};

int main()
{
    Poisoned<PlcVariable> v;
    const PlcVariable& pv = *v.value;
    Expect(pv.id == 0 && pv.subId == 0 && pv.direction == 0 && pv.variant == 0 && pv.linkTag == 0 &&
               pv.resultCode == 0 && pv.kind == 0 && pv.registerIndex == 0 && pv.station == 0 &&
               pv.registerCount == 0 && pv.aux1 == 0 && pv.aux2 == 0,
           "PlcVariable's words start at 0");
    Expect(pv.name.isEmpty() && pv.addressText.isEmpty() && pv.data.isEmpty(), "PlcVariable's texts start empty");

    Poisoned<PendingFrame> f;
    const PendingFrame& pf = *f.value;
    Expect(pf.frameLength == 0 && pf.expectedReplyLength == 0 && pf.replyDataOffset == 0 && pf.replyDataLength == 0 &&
               pf.spare1 == 0 && pf.spare2 == 0 && pf.spare3 == 0 && pf.variable.registerIndex == 0 &&
               pf.frame.isEmpty(),
           "PendingFrame's words start at 0");

    Poisoned<HostReadItem> h;
    Expect(h.value->hostWord0 == 0 && h.value->hostWord1 == 0 && h.value->addressText.isEmpty(),
           "HostReadItem's words start at 0");

    // Before any settings record the driver hands out no frame.
    Expect(ComCommunication() == 0, "ComCommunication without settings gives no frame");

    if (failures == 0)
        printf("the header serves a C++98 host\n");
    return failures == 0 ? 0 : 1;
}
