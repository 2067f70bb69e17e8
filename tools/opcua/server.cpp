// tavkon-opcua's server: open62541 set up, the address space, the values
// kept up from the engine's books, the writes answered when the desk has.
#include "opcua/server.h"

#include "common/clock.h"
#include "opcua/node_names.h"
#include "opcua/security.h"
#include "opcua/write_request.h"
#include "opcua/write_twins.h"

#include <open62541/plugin/accesscontrol_default.h>
#include <open62541/plugin/certificategroup_default.h>
#include <open62541/plugin/log.h>
#include <open62541/server.h>
#include <open62541/server_config_default.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

namespace tavkon::opcua {

namespace {

// How often values are looked at for the time that passed (a fresh value
// ageing, a stale one passing --serve-stale) without a new book.
constexpr double kAgeingMs = 100.0;
// The shortest sampling interval a client asking for one gets; asking for
// 0 gets each change as it is booked.
constexpr double kSampledMinimumMs = 50.0;

// Sessions carry the address of one of these two as their context, and WriteRegister and
// UserAccessLevel compare addresses, not values. Each must therefore exist once and outlive every
// session.
const Role kReadOnly = Role::ReadOnly;
const Role kReadWrite = Role::ReadWrite;

// BadWaitingForInitialData shares the final return with any value outside the enum, so an unknown
// quality is never shown as good.
UA_StatusCode StatusOf(Quality q)
{
    switch (q) {
    case Quality::Good: return UA_STATUSCODE_GOOD;
    case Quality::UncertainLastUsableValue: return UA_STATUSCODE_UNCERTAINLASTUSABLEVALUE;
    case Quality::BadNoCommunication: return UA_STATUSCODE_BADNOCOMMUNICATION;
    case Quality::BadWaitingForInitialData: break;
    }
    return UA_STATUSCODE_BADWAITINGFORINITIALDATA;
}

// A status without a case of its own reaches the client as an internal error, never as success.
UA_StatusCode StatusOf(WriteStatus s)
{
    switch (s) {
    case WriteStatus::Good: return UA_STATUSCODE_GOOD;
    case WriteStatus::BadNodeIdUnknown: return UA_STATUSCODE_BADNODEIDUNKNOWN;
    case WriteStatus::BadNotWritable: return UA_STATUSCODE_BADNOTWRITABLE;
    case WriteStatus::BadOutOfRange: return UA_STATUSCODE_BADOUTOFRANGE;
    case WriteStatus::BadTypeMismatch: return UA_STATUSCODE_BADTYPEMISMATCH;
    case WriteStatus::BadTimeout: return UA_STATUSCODE_BADTIMEOUT;
    case WriteStatus::BadNoCommunication: return UA_STATUSCODE_BADNOCOMMUNICATION;
    case WriteStatus::BadResourceUnavailable: return UA_STATUSCODE_BADRESOURCEUNAVAILABLE;
    }
    return UA_STATUSCODE_BADINTERNALERROR;
}

// Reduces whatever the client sent to a kind, a sign and a magnitude, so that one 64-bit unsigned
// field holds the full range of every integer type. A missing or untyped value leaves the default
// ClientValue, and an array is marked as such without its contents.
ClientValue ClientValueOf(const UA_DataValue* dv)
{
    ClientValue v;
    if (!dv || !dv->hasValue || !dv->value.type)
        return v;
    if (!UA_Variant_isScalar(&dv->value)) {
        v.kind = ValueKind::Array;
        return v;
    }
    const void* d = dv->value.data;
    const UA_DataType* t = dv->value.type;
    auto signedValue = [&v](int64_t x) {
        v.negative = x < 0;
        // Negating the smallest int64_t directly would overflow, so 1 is added before the negation
        // and again after it: -5 becomes -4, then 4, then 5.
        v.magnitude = x < 0 ? static_cast<uint64_t>(-(x + 1)) + 1 : static_cast<uint64_t>(x);
    };
    // The stack's built-in types are single entries of UA_TYPES, so comparing addresses is enough
    // to tell them apart.
    if (t == &UA_TYPES[UA_TYPES_UINT16]) {
        v.kind = ValueKind::UInt16;
        v.magnitude = *static_cast<const UA_UInt16*>(d);
    } else if (t == &UA_TYPES[UA_TYPES_BYTE]) {
        v.kind = ValueKind::Byte;
        v.magnitude = *static_cast<const UA_Byte*>(d);
    } else if (t == &UA_TYPES[UA_TYPES_UINT32]) {
        v.kind = ValueKind::UInt32;
        v.magnitude = *static_cast<const UA_UInt32*>(d);
    } else if (t == &UA_TYPES[UA_TYPES_UINT64]) {
        v.kind = ValueKind::UInt64;
        v.magnitude = *static_cast<const UA_UInt64*>(d);
    } else if (t == &UA_TYPES[UA_TYPES_SBYTE]) {
        v.kind = ValueKind::SByte;
        signedValue(*static_cast<const UA_SByte*>(d));
    } else if (t == &UA_TYPES[UA_TYPES_INT16]) {
        v.kind = ValueKind::Int16;
        signedValue(*static_cast<const UA_Int16*>(d));
    } else if (t == &UA_TYPES[UA_TYPES_INT32]) {
        v.kind = ValueKind::Int32;
        signedValue(*static_cast<const UA_Int32*>(d));
    } else if (t == &UA_TYPES[UA_TYPES_INT64]) {
        v.kind = ValueKind::Int64;
        signedValue(*static_cast<const UA_Int64*>(d));
    } else if (t == &UA_TYPES[UA_TYPES_BOOLEAN]) {
        // Only the kind is passed on for a Boolean; the magnitude keeps its default.
        v.kind = ValueKind::Boolean;
    } else {
        v.kind = ValueKind::Other;
    }
    return v;
}

// The stack's messages on stderr, at warning and above (info too with --verbose).
struct LogContext {
    // Messages of a lower level than this are dropped before they are formatted.
    UA_LogLevel least;
};

// Formats a message of the stack into an allocated string, drops two known and harmless kinds, and
// prints the rest. Every way out after the formatting has to clear `text`.
void Log(void* context, UA_LogLevel level, UA_LogCategory, const char* msg, va_list args)
{
    const auto* c = static_cast<const LogContext*>(context);
    if (level < c->least)
        return;
    UA_String text = UA_STRING_NULL;
    va_list copy;
    // The formatting uses up the list it is given, so it gets a copy and `args` stays as the
    // caller handed it over.
    va_copy(copy, args);
    const UA_StatusCode rc = UA_String_vformat(&text, msg, copy);
    va_end(copy);
    if (rc != UA_STATUSCODE_GOOD)
        return;
    const std::string line(reinterpret_cast<const char*>(text.data), text.length);
    // Said of every server that sets its own rights (this one does), and of
    // every client that sends a certificate on an unsecured channel.
    if (line.rfind("AccessControl: Unconfigured", 0) == 0 ||
        line.find("Ignoring client certificate on SecurityPolicy None") != std::string::npos) {
        UA_String_clear(&text);
        return;
    }
    // A UA_String has a length and no closing zero, hence the %.*s.
    std::fprintf(stderr, "tavkon-opcua: stack: %.*s\n", static_cast<int>(text.length),
                 reinterpret_cast<const char*>(text.data));
    UA_String_clear(&text);
}

// Frees the LogContext that Configure allocated with new; the logger itself came from UA_malloc
// and is freed by the lambda that calls this.
void ClearLogger(UA_Logger* logger)
{
    delete static_cast<LogContext*>(logger->context);
    logger->context = nullptr;
}

}  // namespace

// Goes by the text alone and looks up no name. The empty host, which means every address, is not
// loopback. Configure uses the answer for the unsecured endpoint and the default for anonymous
// sessions, Login for what an anonymous session may do.
bool IsLoopback(const std::string& host)
{
    return host == "localhost" || host == "::1" || host.rfind("127.", 0) == 0;
}

// One register's node: where its value comes from and what was shown last.
struct RegisterSlot {
    // The slot's address is the node's context, and the static callbacks find their way back to
    // the server through this pointer.
    Server::Impl* impl = nullptr;
    size_t stationIndex = 0;
    int reg = 0;
    bool writable = false;  // the engine's gate lets a write to it out
    UA_NodeId nodeId = UA_NODEID_NULL;
    RegisterView shown;
    bool everShown = false;
};

// One of a station's other variables, or the line's.
struct ValueSlot {
    // The slot owns both its node id and its copy of the value shown; ~Impl clears them.
    UA_NodeId nodeId = UA_NODEID_NULL;
    UA_DataValue shown;
    bool everShown = false;
};

// Everything behind Server, and the context the stack's callbacks get back. Start fills it before
// the thread exists; from then on the snapshot, the slots and the pending writes belong to the
// server thread, so they need no lock. What other threads touch is atomic here or locked inside
// ServedState.
struct Server::Impl {
    ServerSettings settings;
    tools::WriteGate gate;
    // Both this and the mailbox are held by reference, so they must outlive the server.
    ServedState& served;
    WriteMailbox& mailbox;
    UA_Server* server = nullptr;
    UA_UInt16 ns = 0;
    std::string endpointUrl;
    std::thread thread;
    // Cleared by Stop on the caller's thread and read by Loop on the server's.
    std::atomic<bool> running{false};
    // Counted by Login and read through refusedLogins, possibly from another thread.
    std::atomic<long> refused{0};
    Users users;

    // The server thread's own: the last snapshot and what is shown of it.
    uint64_t seen = 0;
    // Has no stations until the first TakeIfNewer succeeds; ViewNow and ShowAll both allow for
    // that.
    ServedSnapshot snapshot;
    std::vector<std::vector<RegisterSlot>> registers;   // per station, 0 to 99
    std::vector<std::vector<ValueSlot>> stationValues;  // per station, kStationValues
    std::vector<ValueSlot> failedWrites;                // per station: the last write not made, and why
    ValueSlot lineState;
    ValueSlot lineGuard;
    WriteTwins* twins = nullptr;  // owned by the stack's config

    // Writes sent to the engine, by tag: the stack's handle of each and what it asked.
    struct Pending {
        // The address the stack gave WriteRegister for this write, and the key for answering it;
        // null once the stack has cancelled the request.
        const UA_DataValue* handle = nullptr;
        tools::WriteOrder order;
    };
    long nextTag = 0;
    std::map<long, Pending> pending;
    // The way back from a handle to its tag, for Cancelled. An entry lives only while the stack
    // still waits for the answer, whereas its partner in `pending` stays until the engine has
    // answered.
    std::map<const void*, long> pendingTag;

    Impl(const ServerSettings& s, const tools::WriteGate& g, ServedState& sv, WriteMailbox& m) :
        settings(s),
        gate(g),
        served(sv),
        mailbox(m)
    {}
    // ~Server has deleted the stack's server by now, so nothing refers to the slots any more.
    ~Impl()
    {
        for (auto& station : registers)
            for (RegisterSlot& r : station)
                UA_NodeId_clear(&r.nodeId);
        for (auto& station : stationValues)
            for (ValueSlot& v : station) {
                UA_NodeId_clear(&v.nodeId);
                UA_DataValue_clear(&v.shown);
            }
        for (ValueSlot& v : failedWrites) {
            UA_NodeId_clear(&v.nodeId);
            UA_DataValue_clear(&v.shown);
        }
        for (ValueSlot* v : {&lineState, &lineGuard}) {
            UA_NodeId_clear(&v->nodeId);
            UA_DataValue_clear(&v->shown);
        }
    }

    bool Configure(std::string* why);
    bool BuildAddressSpace(std::string* why);
    void Loop();
    void Wake();
    void Drain();
    void ShowAll(int64_t nowNs);
    RegisterView ViewNow(const RegisterSlot& slot, int64_t nowNs) const;
    void Show(ValueSlot& slot, const UA_DataValue& value);
    void ShowFailedWrite(const tools::WriteOrder& order, const std::string& reason);
    UA_DataValue RegisterValue(const RegisterView& view, int64_t nowNs, bool withValueWhenBad) const;
    UA_DateTime UtcOf(int64_t steadyNs, int64_t nowNs) const;

    static UA_StatusCode ReadRegister(UA_Server*, const UA_NodeId*, void*, const UA_NodeId*, void* nodeContext,
                                      UA_Boolean, const UA_NumericRange* range, UA_DataValue* value);
    static UA_StatusCode WriteRegister(UA_Server*, const UA_NodeId*, void* sessionContext, const UA_NodeId* nodeId,
                                       void* nodeContext, const UA_NumericRange* range, const UA_DataValue* value);
    static void Cancelled(UA_Server* server, const void* out);
    static void Ageing(UA_Server* server, void* data);
    static UA_StatusCode Login(const UA_String* userName, const UA_ByteString* password, size_t,
                               const UA_UsernamePasswordLogin*, void** sessionContext, void* loginContext);
};

// Turns a steady-clock time into UTC by its distance from now, as the steady clock has no date of
// its own. UA_DateTime counts steps of 100 ns: a reading 2 s old is 2000000000 / 100 = 20000000
// steps before the present.
UA_DateTime Server::Impl::UtcOf(int64_t steadyNs, int64_t nowNs) const
{
    return UA_DateTime_now() - (nowNs - steadyNs) / 100;
}

// Judges the register afresh at `nowNs`, so the same book can give a good view now and an aged one
// later. A station the snapshot does not have yet gives the default view.
RegisterView Server::Impl::ViewNow(const RegisterSlot& slot, int64_t nowNs) const
{
    if (slot.stationIndex >= snapshot.stations.size())
        return RegisterView{};
    const StationState& s = snapshot.stations[slot.stationIndex];
    ServeRules rules = settings.rules;
    // The age limit comes with the snapshot from the engine and replaces the one in the settings,
    // so both sides age values by the same rule.
    rules.maxAgeNs = snapshot.maxAgeNs;
    return ViewOf(s.book.at(slot.reg), nowNs, rules, s.online);
}

// The result holds an allocated copy of the value, so whoever receives it must clear it or pass it
// on to the stack.
UA_DataValue Server::Impl::RegisterValue(const RegisterView& view, int64_t nowNs, bool withValueWhenBad) const
{
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    const UA_StatusCode status = StatusOf(view.quality);
    if (!UA_StatusCode_isBad(status) || withValueWhenBad) {
        UA_UInt16 v = view.value;
        UA_Variant_setScalarCopy(&dv.value, &v, &UA_TYPES[UA_TYPES_UINT16]);
        dv.hasValue = true;
    }
    // A DataValue without a status means Good, so only the other statuses are written out.
    if (status != UA_STATUSCODE_GOOD) {
        dv.status = status;
        dv.hasStatus = true;
    }
    // 0 means that no reading stands behind the view, so no source time is claimed.
    if (view.sourceNs != 0) {
        dv.sourceTimestamp = UtcOf(view.sourceNs, nowNs);
        dv.hasSourceTimestamp = true;
    }
    return dv;
}

// Writes to the node only when something differs from what was shown last, so unchanged values
// cause no needless writes. The comparison covers status and timestamps as well as the value. The
// slot keeps a copy of its own; `value` stays the caller's to clear.
void Server::Impl::Show(ValueSlot& slot, const UA_DataValue& value)
{
    if (slot.everShown && UA_order(&slot.shown, &value, &UA_TYPES[UA_TYPES_DATAVALUE]) == UA_ORDER_EQ)
        return;
    UA_DataValue_clear(&slot.shown);
    UA_DataValue_copy(&value, &slot.shown);
    slot.everShown = true;
    UA_Server_writeDataValue(server, slot.nodeId, value);
}

// Brings every node into line with the snapshot as judged at `nowNs`. BuildAddressSpace calls it
// once, Drain after each new snapshot, and Ageing on a timer, which is how values age while no new
// book arrives.
void Server::Impl::ShowAll(int64_t nowNs)
{
    // Made before the first write and destroyed on return, so it spans all the writes below; it
    // has to stay ahead of the loops.
    const WriteTwins::OwnWrites own(twins);
    for (auto& station : registers) {
        for (RegisterSlot& r : station) {
            const RegisterView view = ViewNow(r, nowNs);
            // The views are compared, not the finished DataValues: the UTC source time is worked
            // out anew on each call and may shift by a few steps though nothing has changed.
            if (r.everShown && view == r.shown)
                continue;
            r.shown = view;
            r.everShown = true;
            // The stack keeps a value even beside a bad status: the last one, or 0.
            UA_DataValue dv = RegisterValue(view, nowNs, true);
            UA_Server_writeDataValue(server, r.nodeId, dv);
            UA_DataValue_clear(&dv);
        }
    }
    // Bounded by the snapshot as well, because it holds no stations before the first put.
    for (size_t i = 0; i < stationValues.size() && i < snapshot.stations.size(); ++i) {
        const StationState& s = snapshot.stations[i];
        for (size_t k = 0; k < kStationValueCount; ++k) {
            UA_DataValue dv;
            UA_DataValue_init(&dv);
            dv.hasValue = true;
            switch (kStationValues[k]) {
            case StationValue::Online: {
                UA_Boolean b = s.online;
                UA_Variant_setScalarCopy(&dv.value, &b, &UA_TYPES[UA_TYPES_BOOLEAN]);
                break;
            }
            case StationValue::LastGoodRead: {
                // A station never read shows 0 together with a bad status, so that a client does
                // not take the 0 for a real date.
                UA_DateTime t = s.lastGoodReadNs ? UtcOf(s.lastGoodReadNs, nowNs) : 0;
                UA_Variant_setScalarCopy(&dv.value, &t, &UA_TYPES[UA_TYPES_DATETIME]);
                if (!s.lastGoodReadNs) {
                    dv.hasStatus = true;
                    dv.status = UA_STATUSCODE_BADWAITINGFORINITIALDATA;
                }
                break;
            }
            default: {
                // Indexed by k, so the order here has to follow kStationValues; a new count needs
                // its place in both.
                const uint64_t counts[] = {0, 0, s.exchanges, s.accepted, s.retried, s.givenUp, s.badCheck};
                UA_UInt64 n = counts[k];
                UA_Variant_setScalarCopy(&dv.value, &n, &UA_TYPES[UA_TYPES_UINT64]);
                break;
            }
            }
            Show(stationValues[i][k], dv);
            UA_DataValue_clear(&dv);
        }
    }
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    UA_String state = UA_STRING_ALLOC(LineStateName(snapshot.line));
    UA_Variant_setScalarCopy(&dv.value, &state, &UA_TYPES[UA_TYPES_STRING]);
    // The variant has taken its own copy, so the allocated text goes at once.
    UA_String_clear(&state);
    dv.hasValue = true;
    Show(lineState, dv);
    // Clearing also resets every field, which is why `dv` can be used again for the guard time.
    UA_DataValue_clear(&dv);
    UA_UInt32 guard = static_cast<UA_UInt32>(snapshot.guardMs);
    UA_Variant_setScalarCopy(&dv.value, &guard, &UA_TYPES[UA_TYPES_UINT32]);
    dv.hasValue = true;
    Show(lineGuard, dv);
    UA_DataValue_clear(&dv);
}

// Puts a sentence such as "the write of 5 to register 12 was not made: ..." into the station's
// variable for its last failed write. WriteRegister calls it when the line is down and Drain when
// the engine answers with a failure. An order for a station that is not in the settings is
// ignored.
void Server::Impl::ShowFailedWrite(const tools::WriteOrder& order, const std::string& reason)
{
    const auto at = std::find(settings.stations.begin(), settings.stations.end(), order.station);
    if (at == settings.stations.end())
        return;
    const std::string text = "the write of " + std::to_string(order.value) + " to register " +
        std::to_string(order.reg) + " was not made: " + reason;
    UA_DataValue dv;
    UA_DataValue_init(&dv);
    UA_String s = UA_STRING_ALLOC(text.c_str());
    UA_Variant_setScalarCopy(&dv.value, &s, &UA_TYPES[UA_TYPES_STRING]);
    UA_String_clear(&s);
    dv.hasValue = true;
    // Because Show compares timestamps too, the same failure happening again still counts as a
    // change and reaches the client.
    dv.sourceTimestamp = UA_DateTime_now();
    dv.hasSourceTimestamp = true;
    // failedWrites runs parallel to settings.stations, so the position found there is the index
    // here.
    Show(failedWrites[static_cast<size_t>(at - settings.stations.begin())], dv);
    UA_DataValue_clear(&dv);
}

// Answers from the snapshot as judged at the moment of the read, so a value that has aged since
// the last pass of ShowAll is already reported as aged.
UA_StatusCode Server::Impl::ReadRegister(UA_Server*, const UA_NodeId*, void*, const UA_NodeId*, void* nodeContext,
                                         UA_Boolean, const UA_NumericRange* range, UA_DataValue* value)
{
    const auto* slot = static_cast<const RegisterSlot*>(nodeContext);
    // A register is a single number without elements to select. The error goes into the value's
    // status, while the callback itself reports that it has answered.
    if (range) {
        value->hasStatus = true;
        value->status = UA_STATUSCODE_BADINDEXRANGENODATA;
        return UA_STATUSCODE_GOOD;
    }
    const int64_t now = tools::SteadyNowNs();
    // With a value beside a bad status too, as the pushed variables have.
    *value = slot->impl->RegisterValue(slot->impl->ViewNow(*slot, now), now, true);
    return UA_STATUSCODE_GOOD;
}

// Checks the user, the index range, the gate and the line, in that order, and then posts the order
// to the engine without waiting. The answer comes later: Drain hands the stack the result under
// the same `value` pointer. Everything here runs inside the stack's iteration on the server
// thread, so it must not block.
UA_StatusCode Server::Impl::WriteRegister(UA_Server*, const UA_NodeId*, void* sessionContext, const UA_NodeId* nodeId,
                                          void* nodeContext, const UA_NumericRange* range, const UA_DataValue* value)
{
    auto* slot = static_cast<RegisterSlot*>(nodeContext);
    Impl* impl = slot->impl;
    // The stack asked the user's access level of a writable register already;
    // this holds should it not. A read-only register is the gate's to refuse.
    if (sessionContext != &kReadWrite && slot->writable)
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    if (range)
        return UA_STATUSCODE_BADINDEXRANGEINVALID;
    // The identifier is passed with its length because it has no closing zero; a node id of
    // another type goes on as an empty name.
    const bool isString = nodeId->identifierType == UA_NODEIDTYPE_STRING;
    const WriteRequest request =
        ToWriteRequest(nodeId->namespaceIndex, impl->ns, isString,
                       isString ? reinterpret_cast<const char*>(nodeId->identifier.string.data) : "",
                       isString ? nodeId->identifier.string.length : 0, ClientValueOf(value), impl->gate);
    // Refused before anything is queued, so the client gets its answer at once and the engine
    // never sees the order.
    if (request.status != WriteStatus::Good) {
        if (impl->settings.verbose)
            std::fprintf(stderr, "tavkon-opcua: a write to register %d at station %d refused (%s): %s\n",
                         request.order.reg, request.order.station, WriteStatusName(request.status),
                         request.reason.c_str());
        return StatusOf(request.status);
    }
    // The first check lets any user through for a register that is not writable, so that the gate
    // can give its reason. Should the gate accept the write after all, the user's rights still
    // decide here.
    if (sessionContext != &kReadWrite)
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    // This is the line as of the last snapshot taken. With the line down the write fails at once
    // instead of waiting in the mailbox, and it is shown like one that failed in the engine.
    if (impl->snapshot.line != LineState::Open) {
        std::fprintf(stderr, "tavkon-opcua: the write of %d to register %d at station %d was not made: %s\n",
                     request.order.value, request.order.reg, request.order.station, tools::kLineDownReason);
        impl->ShowFailedWrite(request.order, tools::kLineDownReason);
        return UA_STATUSCODE_BADNOCOMMUNICATION;
    }
    tools::WriteOrder order = request.order;
    // Counted up before use, so the first tag is 1 and none is given twice. Both maps are filled
    // before the post, so that whichever comes first, answer or cancellation, finds the write.
    order.tag = ++impl->nextTag;
    impl->pending[order.tag] = Pending{value, order};
    impl->pendingTag[value] = order.tag;
    impl->mailbox.Post(order);
    return UA_STATUSCODE_GOODCOMPLETESASYNCHRONOUSLY;
}

// The stack calls this when it gives up on a write. The entry in `pending` stays with a null
// handle, so that Drain can still show a failure without answering a request that is gone. A
// handle not found has been answered already.
void Server::Impl::Cancelled(UA_Server* server, const void* out)
{
    auto* impl = static_cast<Impl*>(UA_Server_getConfig(server)->context);
    const auto it = impl->pendingTag.find(out);
    if (it == impl->pendingTag.end())
        return;
    // The client's request timed out or went away: its answer has nowhere
    // to go, but a write not made is still shown.
    impl->pending[it->second].handle = nullptr;
    // The stack may use the same address for a later write, which must not lead to this tag.
    impl->pendingTag.erase(it);
}

// Runs every kAgeingMs from the stack's timer, on the server thread like the other callbacks.
void Server::Impl::Ageing(UA_Server*, void* data)
{
    static_cast<Impl*>(data)->ShowAll(tools::SteadyNowNs());
}

// Decides a login and leaves the role in the session as the address of kReadWrite or kReadOnly. A
// name and password that are both empty stand for an anonymous session, which may write only when
// the server listens on loopback.
UA_StatusCode Server::Impl::Login(const UA_String* userName, const UA_ByteString* password, size_t,
                                  const UA_UsernamePasswordLogin*, void** sessionContext, void* loginContext)
{
    auto* impl = static_cast<Impl*>(loginContext);
    if (userName->length == 0 && password->length == 0) {
        // Anonymous: only called where anonymous sessions are allowed at all.
        *sessionContext = const_cast<Role*>(IsLoopback(impl->settings.host) ? &kReadWrite : &kReadOnly);
        return UA_STATUSCODE_GOOD;
    }
    const std::string name(reinterpret_cast<const char*>(userName->data), userName->length);
    const Role role =
        impl->users.Check(name, std::string(reinterpret_cast<const char*>(password->data), password->length));
    if (role == Role::None) {
        // The increment and the number printed are one atomic step, so each refusal is logged with
        // its own count.
        const long n = ++impl->refused;
        std::fprintf(stderr, "tavkon-opcua: refused a login as '%s' (%ld refused so far)\n", name.c_str(), n);
        return UA_STATUSCODE_BADUSERACCESSDENIED;
    }
    *sessionContext = const_cast<Role*>(role == Role::ReadWrite ? &kReadWrite : &kReadOnly);
    if (impl->settings.verbose)
        std::fprintf(stderr, "tavkon-opcua: '%s' logged in, %s\n", name.c_str(), RoleName(role));
    return UA_STATUSCODE_GOOD;
}

namespace {

// Gives the user's side of the access check; the stack combines it with the node's own
// AccessLevel. That is why 0xFF is no more than "no further limit": a read-only register stays
// read-only even for a read-write user.
UA_Byte UserAccessLevel(UA_Server* server, UA_AccessControl*, const UA_NodeId*, void* sessionContext,
                        const UA_NodeId* nodeId, void* nodeContext)
{
    if (sessionContext == &kReadWrite)
        return 0xFF;
    // In urn:tavkon only a register's node has a context. A read-only one is
    // not writable for anyone: its write reaches the gate, which says so
    // (the variable's own AccessLevel still masks this for a read).
    const auto* impl = static_cast<const Server::Impl*>(UA_Server_getConfig(server)->context);
    // The namespace is compared before the cast, because in other namespaces a node's context need
    // not be a RegisterSlot.
    if (nodeContext && nodeId->namespaceIndex == impl->ns && !static_cast<const RegisterSlot*>(nodeContext)->writable)
        return 0xFF;
    return UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_HISTORYREAD;
}

UA_UInt32 UserRightsMask(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_NodeId*, void*)
{
    return 0;  // no client changes a node's attributes other than a value
}

// Together with the three functions below this keeps clients from changing the structure: nodes
// and references stay as BuildAddressSpace made them, whatever the user's role.
UA_Boolean NoAddNode(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_AddNodesItem*)
{
    return false;
}
UA_Boolean NoAddReference(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_AddReferencesItem*)
{
    return false;
}
UA_Boolean NoDeleteNode(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_DeleteNodesItem*)
{
    return false;
}
UA_Boolean NoDeleteReference(UA_Server*, UA_AccessControl*, const UA_NodeId*, void*, const UA_DeleteReferencesItem*)
{
    return false;
}

// The default plugin's activateSession, kept to be called after ours.
UA_StatusCode (*defaultActivate)(UA_Server*, UA_AccessControl*, const UA_EndpointDescription*, const UA_ByteString*,
                                 const UA_NodeId*, const UA_ExtensionObject*, void**) = nullptr;

// Stands in front of the plugin's own activation and turns away certificate logins; anonymous and
// password tokens go on to defaultActivate. Configure must have stored that pointer before this
// function is installed.
UA_StatusCode Activate(UA_Server* server, UA_AccessControl* ac, const UA_EndpointDescription* endpoint,
                       const UA_ByteString* certificate, const UA_NodeId* sessionId, const UA_ExtensionObject* token,
                       void** sessionContext)
{
    // Users are named with a password; a certificate names no user here.
    if (token->encoding >= UA_EXTENSIONOBJECT_DECODED &&
        token->content.decoded.type == &UA_TYPES[UA_TYPES_X509IDENTITYTOKEN])
        return UA_STATUSCODE_BADIDENTITYTOKENINVALID;
    return defaultActivate(server, ac, endpoint, certificate, sessionId, token, sessionContext);
}

// Points at the text without copying it, so the text must outlive the result; the callers pass
// literals.
UA_String Uri(const char* text)
{
    return UA_STRING(const_cast<char*>(text));
}

}  // namespace

// Fills a stack configuration step by step and makes the server from it. The order matters: the
// certificate is needed by the security policies, the policies by the endpoints, and the session
// trust list comes after the access control. Once the certificate has been dealt with, a failure
// only sets `ok` to false, so the later steps are skipped and the clean-up happens in one place
// near the end.
bool Server::Impl::Configure(std::string* why)
{
    UA_ServerConfig config;
    // Starts from all zeros, so that UA_ServerConfig_clear can be called after any early failure
    // and finds only what was really set.
    std::memset(&config, 0, sizeof config);
    auto* logContext = new LogContext{settings.verbose ? UA_LOGLEVEL_INFO : UA_LOGLEVEL_WARNING};
    UA_Logger* logger = static_cast<UA_Logger*>(UA_malloc(sizeof(UA_Logger)));
    *logger = UA_Logger{Log, logContext, nullptr};
    // The stack calls this when it lets the configuration go. It frees the context and then the
    // logger itself, so neither may be freed elsewhere.
    logger->clear = [](UA_Logger* l) {
        ClearLogger(l);
        UA_free(l);
    };
    // Set before the basics, so the stack uses this logger from the start instead of making its
    // own.
    config.logging = logger;
    if (UA_ServerConfig_setBasics_withPort(&config, static_cast<UA_UInt16>(settings.port)) != UA_STATUSCODE_GOOD) {
        UA_ServerConfig_clear(&config);
        *why = "cannot set up the OPC UA stack";
        return false;
    }
    // Cancelled and UserAccessLevel get only the server handed to them and find the Impl through
    // this.
    config.context = this;
    twins = WriteTwins::Wrap(&config);
    if (!twins) {
        UA_ServerConfig_clear(&config);
        *why = "cannot set up the OPC UA stack";
        return false;
    }

    const bool loopback = IsLoopback(settings.host);
    const std::string host = settings.host.empty()
        ? ""
        : (settings.host.find(':') != std::string::npos ? "[" + settings.host + "]" : settings.host);
    endpointUrl = "opc.tcp://" + host + ":" + std::to_string(settings.port);
    // The default list is freed, and the new one comes from the stack's allocator, since the
    // configuration will free it later.
    UA_Array_delete(config.serverUrls, config.serverUrlsSize, &UA_TYPES[UA_TYPES_STRING]);
    config.serverUrls = static_cast<UA_String*>(UA_Array_new(1, &UA_TYPES[UA_TYPES_STRING]));
    config.serverUrls[0] = UA_STRING_ALLOC(endpointUrl.c_str());
    config.serverUrlsSize = 1;

    // Who the server is, as its certificate says too.
    const std::string applicationUri =
        settings.applicationUri.empty() ? DefaultApplicationUri() : settings.applicationUri;
    // Each of these fields holds an allocated default; it is cleared before the new text goes in,
    // or it would leak.
    UA_String_clear(&config.applicationDescription.applicationUri);
    config.applicationDescription.applicationUri = UA_STRING_ALLOC(applicationUri.c_str());
    UA_String_clear(&config.applicationDescription.productUri);
    config.applicationDescription.productUri = UA_STRING_ALLOC("urn:tavkon:tavkon-opcua");
    UA_LocalizedText_clear(&config.applicationDescription.applicationName);
    config.applicationDescription.applicationName =
        UA_LOCALIZEDTEXT_ALLOC("en", ("tavkon-opcua " + settings.lineName).c_str());
    UA_String_clear(&config.buildInfo.productName);
    config.buildInfo.productName = UA_STRING_ALLOC("tavkon-opcua");
    UA_String_clear(&config.buildInfo.manufacturerName);
    config.buildInfo.manufacturerName = UA_STRING_ALLOC("Tavkon");
    UA_String_clear(&config.buildInfo.productUri);
    config.buildInfo.productUri = UA_STRING_ALLOC("urn:tavkon:tavkon-opcua");

    UA_ByteString certificate = UA_BYTESTRING_NULL;
    UA_ByteString key = UA_BYTESTRING_NULL;
    TrustList trust;
    // With automatic trust the folder is not read at all, so a missing folder is then no error.
    bool ok = LoadServerCertificate(settings.security, applicationUri, config.logging, &certificate, &key, why) &&
        (settings.security.autoTrust || LoadTrustList(settings.security.trustDir, &trust, why));
    if (ok) {
        // Client certificates: those in the trust folder, or any with --auto-trust.
        if (config.secureChannelPKI.clear)
            config.secureChannelPKI.clear(&config.secureChannelPKI);
        if (settings.security.autoTrust) {
            UA_CertificateGroup_AcceptAll(&config.secureChannelPKI);
        } else {
            UA_NodeId group =
                UA_NODEID_NUMERIC(0, UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTAPPLICATIONGROUP);
            ok = UA_CertificateGroup_Memorystore(&config.secureChannelPKI, &group, trust.list(), config.logging,
                                                 nullptr) == UA_STATUSCODE_GOOD;
            if (!ok)
                *why = "cannot take the trusted client certificates";
        }
    }
    // No user is named by a certificate: the session trust list trusts none,
    // and is set only after the access control, which then offers no such login.
    if (config.sessionPKI.clear)
        config.sessionPKI.clear(&config.sessionPKI);
    std::memset(&config.sessionPKI, 0, sizeof config.sessionPKI);
    // Whether unsecured sessions are possible: on loopback, or where they were asked for.
    const bool none = loopback || settings.security.allowInsecure;
    if (ok) {
        // SecurityPolicy None is always there for finding the endpoints; it
        // has an endpoint of its own only on loopback or with --allow-insecure.
        ok = UA_ServerConfig_addSecurityPolicyNone(&config, &certificate) == UA_STATUSCODE_GOOD &&
            UA_ServerConfig_addSecurityPolicyBasic256Sha256(&config, &certificate, &key) == UA_STATUSCODE_GOOD;
        if (!ok)
            *why = "cannot set up the security policies with the server's certificate and key";
    }
    const UA_String basic256 = Uri("http://opcfoundation.org/UA/SecurityPolicy#Basic256Sha256");
    if (ok) {
        if (none)
            UA_ServerConfig_addEndpoint(&config, Uri("http://opcfoundation.org/UA/SecurityPolicy#None"),
                                        UA_MESSAGESECURITYMODE_NONE);
        // The signed and the signed and encrypted endpoints are there in every setup; only the
        // unsecured one above depends on the settings.
        UA_ServerConfig_addEndpoint(&config, basic256, UA_MESSAGESECURITYMODE_SIGN);
        UA_ServerConfig_addEndpoint(&config, basic256, UA_MESSAGESECURITYMODE_SIGNANDENCRYPT);
        // Without an endpoint of its own, an unsecured channel can only ask which endpoints there
        // are.
        config.securityPolicyNoneDiscoveryOnly = !none;
    }
    // Reached on success and on failure alike; clearing a null byte string does nothing.
    UA_ByteString_clear(&certificate);
    UA_ByteString_clear(&key);

    if (ok && !settings.security.usersFile.empty())
        ok = users.Load(settings.security.usersFile, why);
    if (ok) {
        const bool anonymous = settings.security.anonymous < 0 ? loopback : settings.security.anonymous > 0;
        // A login list of one entry makes the plugin offer user name logins;
        // the callback alone decides them.
        UA_UsernamePasswordLogin offer{UA_STRING_NULL, UA_BYTESTRING_NULL};
        // Without users no password login is offered, as none could succeed.
        const size_t offered = users.size() > 0 ? 1 : 0;
        if (config.accessControl.clear)
            config.accessControl.clear(&config.accessControl);
        ok = UA_AccessControl_defaultWithLoginCallback(&config, anonymous, &basic256, offered, &offer, Login, this) ==
            UA_STATUSCODE_GOOD;
        if (!ok) {
            *why = "cannot set up the logins";
        } else {
            // Taken after the plugin is set up and before the pointer is replaced. Storing it
            // later would make Activate call itself without end.
            defaultActivate = config.accessControl.activateSession;
            config.accessControl.activateSession = Activate;
            config.accessControl.getUserAccessLevel = UserAccessLevel;
            config.accessControl.getUserRightsMask = UserRightsMask;
            config.accessControl.allowAddNode = NoAddNode;
            config.accessControl.allowAddReference = NoAddReference;
            config.accessControl.allowDeleteNode = NoDeleteNode;
            config.accessControl.allowDeleteReference = NoDeleteReference;
        }
    }
    if (ok) {
        // An empty list trusts no certificate at all, which is what user certificates are to meet
        // here.
        TrustList empty;
        UA_NodeId group = UA_NODEID_NUMERIC(0, UA_NS0ID_SERVERCONFIGURATION_CERTIFICATEGROUPS_DEFAULTUSERTOKENGROUP);
        UA_CertificateGroup_Memorystore(&config.sessionPKI, &group, empty.list(), config.logging, nullptr);
    }

    // Bounds.
    const Limits& l = settings.limits;
    config.maxSessions = static_cast<UA_UInt16>(l.maxSessions);
    // A client holds a channel before its session: room for the sessions
    // and as many again that have not made one (the oldest such is dropped
    // for a new connection past that).
    config.maxSecureChannels = static_cast<UA_UInt16>(std::min(2 * l.maxSessions, 65535));
    // The stack counts in milliseconds: 60 s becomes 60000.
    config.maxSessionTimeout = l.sessionTimeoutS * 1000.0;
    config.maxSubscriptionsPerSession = static_cast<UA_UInt32>(l.maxSubscriptionsPerSession);
    // The most that all sessions can hold together: 10 per session with 20 sessions gives 200, so
    // this total never stops a session short of its own limit.
    config.maxSubscriptions =
        static_cast<UA_UInt32>(l.maxSubscriptionsPerSession) * static_cast<UA_UInt32>(l.maxSessions);
    config.maxMonitoredItemsPerSubscription = static_cast<UA_UInt32>(l.maxMonitoredItemsPerSubscription);
    config.maxMonitoredItems = 0;  // bounded per subscription
    config.tcpMaxMsgSize = static_cast<UA_UInt32>(l.maxRequestBytes);
    config.tcpBufSize = 65535;
    // Enough chunks for the largest request even when it comes in pieces of 8192 bytes: 1048576 /
    // 8192 + 1 = 129.
    config.tcpMaxChunks = static_cast<UA_UInt32>(l.maxRequestBytes / 8192 + 1);
    config.maxNodesPerRead = 10000;
    config.maxNodesPerWrite = 1000;
    config.samplingIntervalLimits = UA_DurationRange{kSampledMinimumMs, 24.0 * 3600.0 * 1000.0};
    config.queueSizeLimits = UA_UInt32Range{1, 100};
    // A client's write waits for the engine at most this long; longer than any write can take.
    config.asyncOperationTimeout = static_cast<UA_Double>(settings.asyncWriteTimeoutNs / tools::kNsPerMs);
    // 0 sets no limit here.
    config.maxAsyncOperationQueueSize = 0;
    config.asyncOperationCancelCallback = Cancelled;

    // The one way out for every failure since the certificate; `why` was set where it went wrong.
    // Clearing the configuration also frees the logger and its context.
    if (!ok) {
        UA_ServerConfig_clear(&config);
        return false;
    }
    // The server takes over what the configuration holds, so the local `config` must not be
    // cleared from here on.
    server = UA_Server_newWithConfig(&config);
    if (!server) {
        *why = "cannot create the OPC UA server";
        return false;
    }
    // The callbacks see the server's own configuration, not the local one, so the context is set
    // on that.
    UA_Server_getConfig(server)->context = this;
    return true;
}

// Adds the line's folder with its two variables, then for each station its object, its values, its
// registers and the text of its last failed write. Start calls it before the server thread exists,
// so nothing else touches the slots meanwhile. The temporary ids of the line and the station are
// cleared on every way out, while the ids kept in slots are left to ~Impl.
bool Server::Impl::BuildAddressSpace(std::string* why)
{
    ns = UA_Server_addNamespace(server, kNamespaceUri);
    // Returns an allocated id: the caller clears it, or a slot keeps it.
    auto id = [this](const std::string& s) { return UA_NODEID_STRING_ALLOC(ns, s.c_str()); };
    auto fail = [why](const std::string& what) {
        *why = "cannot add " + what + " to the address space";
        return false;
    };

    UA_ObjectAttributes folder = UA_ObjectAttributes_default;
    // Points at the setting's text without a copy, which is enough because the stack copies the
    // attributes when it adds the node.
    folder.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(settings.lineName.c_str()));
    UA_NodeId lineId = id(LineNode());
    UA_StatusCode rc = UA_Server_addObjectNode(server, lineId, UA_NODEID_NUMERIC(0, UA_NS0ID_OBJECTSFOLDER),
                                               UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                               UA_QUALIFIEDNAME(ns, const_cast<char*>(settings.lineName.c_str())),
                                               UA_NODEID_NUMERIC(0, UA_NS0ID_FOLDERTYPE), folder, nullptr, nullptr);
    if (rc != UA_STATUSCODE_GOOD) {
        UA_NodeId_clear(&lineId);
        return fail("the line's folder");
    }

    // Adds a variable that clients can only read and ties it to its slot. It gets no value here;
    // the first Show writes one. The id goes into the slot before the node is added, so it is
    // cleared with the slot even when the adding fails.
    auto addValue = [&](const UA_NodeId& parent, ValueSlot& slot, const std::string& nodeName, const char* browseName,
                        const UA_DataType* type) {
        UA_VariableAttributes a = UA_VariableAttributes_default;
        a.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(browseName));
        a.dataType = type->typeId;
        a.valueRank = UA_VALUERANK_SCALAR;
        a.accessLevel = UA_ACCESSLEVELMASK_READ;
        a.userAccessLevel = UA_ACCESSLEVELMASK_READ;
        // 0 offers reporting by exception: a client asking for an interval of 0 is told of each
        // change as it is written.
        a.minimumSamplingInterval = 0.0;
        slot.nodeId = id(nodeName);
        UA_DataValue_init(&slot.shown);
        return UA_Server_addVariableNode(server, slot.nodeId, parent, UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT),
                                         UA_QUALIFIEDNAME(ns, const_cast<char*>(browseName)),
                                         UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE), a, nullptr,
                                         nullptr) == UA_STATUSCODE_GOOD;
    };
    if (!addValue(lineId, lineState, LineStateNode(), "State", &UA_TYPES[UA_TYPES_STRING]) ||
        !addValue(lineId, lineGuard, LineGuardNode(), "GuardMs", &UA_TYPES[UA_TYPES_UINT32])) {
        UA_NodeId_clear(&lineId);
        return fail("the line's variables");
    }

    // These three run parallel to settings.stations and are sized once, before any node points
    // into them.
    registers.resize(settings.stations.size());
    stationValues.resize(settings.stations.size());
    failedWrites.resize(settings.stations.size());
    for (size_t i = 0; i < settings.stations.size(); ++i) {
        const int station = settings.stations[i];
        UA_ObjectAttributes o = UA_ObjectAttributes_default;
        const std::string browse = StationBrowseName(station);
        o.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(browse.c_str()));
        UA_NodeId stationId = id(StationNode(station));
        rc = UA_Server_addObjectNode(server, stationId, lineId, UA_NODEID_NUMERIC(0, UA_NS0ID_ORGANIZES),
                                     UA_QUALIFIEDNAME(ns, const_cast<char*>(browse.c_str())),
                                     UA_NODEID_NUMERIC(0, UA_NS0ID_BASEOBJECTTYPE), o, nullptr, nullptr);
        if (rc != UA_STATUSCODE_GOOD) {
            UA_NodeId_clear(&stationId);
            UA_NodeId_clear(&lineId);
            return fail(browse);
        }
        stationValues[i].resize(kStationValueCount);
        for (size_t k = 0; k < kStationValueCount; ++k) {
            const StationValue v = kStationValues[k];
            // Must agree with the types ShowAll writes: Boolean, DateTime, and UInt64 for the
            // counts.
            const UA_DataType* type = v == StationValue::Online ? &UA_TYPES[UA_TYPES_BOOLEAN]
                : v == StationValue::LastGoodRead               ? &UA_TYPES[UA_TYPES_DATETIME]
                                                                : &UA_TYPES[UA_TYPES_UINT64];
            if (!addValue(stationId, stationValues[i][k], StationValueNode(station, v), StationValueBrowseName(v),
                          type)) {
                UA_NodeId_clear(&stationId);
                UA_NodeId_clear(&lineId);
                return fail(browse + "'s variables");
            }
        }
        // Sized in full before the loop, because each slot's address becomes a node's context; a
        // later resize could move the slots and leave those contexts dangling.
        registers[i].resize(tools::kImageRegisters);
        for (int reg = 0; reg < tools::kImageRegisters; ++reg) {
            RegisterSlot& slot = registers[i][static_cast<size_t>(reg)];
            slot.impl = this;
            slot.stationIndex = i;
            slot.reg = reg;
            // An empty refusal means that the gate lets the write out. It is asked once, here, and
            // the answer fixes the node's access level for the whole run.
            slot.writable = gate.Refusal(station, reg).empty();
            slot.nodeId = id(RegisterNode(station, reg));
            const std::string name = RegisterBrowseName(reg);
            UA_VariableAttributes a = UA_VariableAttributes_default;
            a.displayName = UA_LOCALIZEDTEXT(const_cast<char*>("en"), const_cast<char*>(name.c_str()));
            a.dataType = UA_TYPES[UA_TYPES_UINT16].typeId;
            a.valueRank = UA_VALUERANK_SCALAR;
            a.accessLevel =
                slot.writable ? (UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE) : UA_ACCESSLEVELMASK_READ;
            a.userAccessLevel = a.accessLevel;
            a.minimumSamplingInterval = 0.0;
            const UA_QualifiedName qn = UA_QUALIFIEDNAME(ns, const_cast<char*>(name.c_str()));
            const UA_NodeId type = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATAVARIABLETYPE);
            const UA_NodeId ref = UA_NODEID_NUMERIC(0, UA_NS0ID_HASCOMPONENT);
            UA_UInt16 zero = 0;
            // The variant only points at `zero`; that is enough, since the node is added, and the
            // value copied, before `zero` goes out of scope.
            UA_Variant_setScalar(&a.value, &zero, &UA_TYPES[UA_TYPES_UINT16]);
            rc = UA_Server_addVariableNode(server, slot.nodeId, stationId, ref, qn, type, a, &slot, nullptr);
            // Read-only ones too: their writes are answered by the gate, as the others' are.
            if (rc == UA_STATUSCODE_GOOD &&
                !twins->Add(slot.nodeId, UA_CallbackValueSource{ReadRegister, WriteRegister}))
                rc = UA_STATUSCODE_BADINTERNALERROR;
            if (rc != UA_STATUSCODE_GOOD) {
                UA_NodeId_clear(&stationId);
                UA_NodeId_clear(&lineId);
                return fail(browse + "'s " + name);
            }
        }
        if (!addValue(stationId, failedWrites[i], FailedWriteNode(station), kFailedWriteBrowseName,
                      &UA_TYPES[UA_TYPES_STRING])) {
            UA_NodeId_clear(&stationId);
            UA_NodeId_clear(&lineId);
            return fail(browse + "'s " + kFailedWriteBrowseName);
        }
        UA_NodeId_clear(&stationId);
    }
    UA_NodeId_clear(&lineId);
    // No snapshot has been taken yet, so registers get the default view, the line shows its
    // default state, and the stations' own values stay unwritten until the first put.
    ShowAll(tools::SteadyNowNs());
    for (ValueSlot& v : failedWrites) {
        // No write has failed yet: an empty text.
        UA_DataValue dv;
        UA_DataValue_init(&dv);
        UA_String none = UA_STRING_ALLOC("");
        UA_Variant_setScalarCopy(&dv.value, &none, &UA_TYPES[UA_TYPES_STRING]);
        UA_String_clear(&none);
        dv.hasValue = true;
        Show(v, dv);
        UA_DataValue_clear(&dv);
    }
    // Comes last, when every register has its node, its callbacks and a first value.
    twins->Enable();
    return true;
}

// Called from other threads, by ServedState and the mailbox after a put or a post, and by Stop. It
// only breaks off the event loop's wait; the work itself is done by Drain on the server thread.
void Server::Impl::Wake()
{
    UA_EventLoop* el = UA_Server_getConfig(server)->eventLoop;
    if (el && el->cancel)
        el->cancel(el);
}

// Moves everything the engine has left for the server: answers out of the mailbox, and a new
// snapshot if there is one. Runs only on the server thread, so the pending maps need no lock.
void Server::Impl::Drain()
{
    // The answers first, then the books: an acknowledged write's book was
    // put before its answer, so the value it wrote is shown by the time
    // its client has the answer.
    std::vector<WriteAnswer> answers = mailbox.TakeAnswers();
    if (served.TakeIfNewer(&seen, &snapshot))
        ShowAll(tools::SteadyNowNs());
    for (const WriteAnswer& a : answers) {
        const auto it = pending.find(a.tag);
        if (it == pending.end())
            continue;
        // Kept before the erase below, which destroys the entry it stands in.
        const UA_DataValue* handle = it->second.handle;
        // Shown even when the client's request was cancelled, since the variable is then the only
        // place that tells of the failure.
        if (a.status != WriteStatus::Good)
            ShowFailedWrite(it->second.order, a.reason);
        pending.erase(it);
        // Cancelled has already removed the entry in pendingTag, and the stack no longer waits for
        // a result.
        if (!handle)
            continue;
        // Removed before the stack gets the result, since it may then use the address for another
        // write.
        pendingTag.erase(handle);
        UA_Server_setAsyncWriteResult(server, handle, StatusOf(a.status));
    }
}

// Drains before each iteration, so what was put before the thread started is shown at once. The
// iteration waits for the network, a timer or Wake. The shutdown runs here too, on the one thread
// that has used the server since its start.
void Server::Impl::Loop()
{
    while (running.load()) {
        Drain();
        UA_Server_run_iterate(server, true);
    }
    UA_Server_run_shutdown(server);
}

// Only stores its arguments; nothing is opened and no thread runs until Start.
Server::Server(const ServerSettings& settings, const tools::WriteGate& gate, ServedState& served,
               WriteMailbox& mailbox) :
    impl_(std::make_unique<Impl>(settings, gate, served, mailbox))
{}

// The thread is joined before the server it uses is deleted, and Impl goes last, so callbacks made
// during the deletion still find it.
Server::~Server()
{
    Stop();
    if (impl_->server) {
        UA_Server_delete(impl_->server);
        impl_->server = nullptr;
    }
}

// Configures, builds the address space, opens the address and only then starts the thread. When a
// step after Configure fails, the server stays in impl_ and the destructor deletes it.
bool Server::Start(std::string* why)
{
    Impl& m = *impl_;
    if (!m.Configure(why))
        return false;
    if (!m.BuildAddressSpace(why))
        return false;
    UA_UInt64 ageing = 0;
    // Registered before the thread runs; the callback is carried out within the server's
    // iterations.
    UA_Server_addRepeatedCallback(m.server, Impl::Ageing, &m, kAgeingMs, &ageing);
    if (UA_Server_run_startup(m.server) != UA_STATUSCODE_GOOD) {
        *why = "cannot serve OPC UA on " + m.endpointUrl + " (the address is taken or not this machine's)";
        return false;
    }
    // Set before the thread starts. A put made earlier is not lost, because the first Drain
    // compares versions and does not depend on a wake-up.
    m.served.SetWake([&m] { m.Wake(); });
    m.mailbox.SetWake([&m] { m.Wake(); });
    // Has to be true before the thread starts, or Loop could end straight away.
    m.running = true;
    m.thread = std::thread([&m] { m.Loop(); });
    return true;
}

// Can be called repeatedly, and without a successful Start: with no thread to join it returns at
// once.
void Server::Stop()
{
    Impl& m = *impl_;
    if (!m.thread.joinable())
        return;
    // Cleared before the wake-up; in the other order the loop could wake, still see true and go
    // back to waiting.
    m.running = false;
    m.Wake();
    m.thread.join();
    // Both callbacks refer to Impl, so they are dropped before it can go away.
    m.served.SetWake(nullptr);
    m.mailbox.SetWake(nullptr);
}

long Server::refusedLogins() const
{
    return impl_->refused.load();
}
// Empty until Start has run Configure. The reference is good for as long as the Server exists.
const std::string& Server::endpointUrl() const
{
    return impl_->endpointUrl;
}

}  // namespace tavkon::opcua
