// The registers' variables as a client's Write meets them. A register is a
// plain variable, so that the stack pushes each value the server writes into
// it to the monitored items on it; the stack answers a Write later only for
// a variable with a callback value source, which it samples on a timer. So
// an edit of a register's attributes by the stack's Write service is handed
// a twin of the variable instead: a callback source whose write callback
// takes the write to the engine, DataType BaseDataType so that any integer
// type reaches the tool's own check, CurrentWrite in its AccessLevel so that
// the tool's gate, not the stack, refuses a register the variant cannot
// write. Everything else (reads, browsing, monitored items, the server's own
// writes) meets the variable itself. It sits between the server and the
// stack's nodestore, the stack's plugin interface for where nodes live.
#ifndef TAVKON_TOOLS_OPCUA_WRITE_TWINS_H
#define TAVKON_TOOLS_OPCUA_WRITE_TWINS_H

#include <open62541/plugin/nodestore.h>
#include <open62541/server.h>

#include <string>
#include <unordered_map>
#include <unordered_set>

namespace tavkon::opcua {

class WriteTwins {
public:
    // Puts a store in front of `config`'s nodestore (set up already); the
    // config owns it from then on, and the server frees it with the nodes.
    // Null when it cannot.
    static WriteTwins* Wrap(UA_ServerConfig* config);

    // Makes the twin of `variable` (in the store already, a string NodeId),
    // with `source`; false when it cannot.
    bool Add(const UA_NodeId& variable, const UA_CallbackValueSource& source);
    // From now on the stack's edits of a twinned variable's attributes meet its twin.
    void Enable() { enabled_ = true; }

    // The server's own writes into the variables, for as long as it lives.
    class OwnWrites {
    public:
        explicit OwnWrites(WriteTwins* twins) : twins_(twins) { twins_->own_ = true; }
        ~OwnWrites() { twins_->own_ = false; }
        OwnWrites(const OwnWrites&) = delete;
        OwnWrites& operator=(const OwnWrites&) = delete;

    private:
        WriteTwins* twins_;
    };

    struct Store;

private:
    WriteTwins() = default;
    ~WriteTwins() = default;
    UA_Node* Find(const UA_NodeId* id) const;
    static UA_Node* GetEditNode(UA_Nodestore* ns, const UA_NodeId* id, UA_UInt32 attributeMask,
                                UA_ReferenceTypeSet references, UA_BrowseDirection directions);
    static void ReleaseNode(UA_Nodestore* ns, const UA_Node* node);
    static void Free(UA_Nodestore* ns);

    Store* store_ = nullptr;
    UA_Nodestore* inner_ = nullptr;
    UA_UInt16 namespaceIndex_ = 0;
    std::unordered_map<std::string, UA_Node*> twins_;  // by the string NodeId
    std::unordered_set<const UA_Node*> twinNodes_;
    int handedOut_ = 0;  // twins the stack holds now
    bool enabled_ = false;
    bool own_ = false;
};

}  // namespace tavkon::opcua

#endif
