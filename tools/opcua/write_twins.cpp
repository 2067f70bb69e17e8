// The registers' twins for a client's Write, and the store in front of the
// stack's nodestore that hands them out.
#include "opcua/write_twins.h"


namespace tavkon::opcua {

// The stack calls the store through this table, which forwards to the one behind it.
struct WriteTwins::Store {
    UA_Nodestore table;  // first: the stack's pointer to the table is one to the store
    WriteTwins* owner;
};

namespace {

WriteTwins::Store* StoreOf(UA_Nodestore* ns)
{
    return reinterpret_cast<WriteTwins::Store*>(ns);
}

}  // namespace

// The returned pointer is for calling Add and Enable, not for deleting: the object is destroyed by
// Free, through the table now in the config.
WriteTwins* WriteTwins::Wrap(UA_ServerConfig* config)
{
    if (!config->nodestore)
        return nullptr;
    auto* twins = new WriteTwins;
    twins->inner_ = config->nodestore;
    // The braces zero the whole table, so an entry not assigned below is null rather than
    // indeterminate.
    auto* store = new Store{};
    store->owner = twins;
    twins->store_ = store;
    UA_Nodestore& t = store->table;
    // Each entry passes the call on with the inner store, which its functions expect.
#define TAVKON_INNER(ns) (StoreOf(ns)->owner->inner_)
    t.newNode = [](UA_Nodestore* ns, UA_NodeClass c) { return TAVKON_INNER(ns)->newNode(TAVKON_INNER(ns), c); };
    t.deleteNode = [](UA_Nodestore* ns, UA_Node* n) { TAVKON_INNER(ns)->deleteNode(TAVKON_INNER(ns), n); };
    t.getNode = [](UA_Nodestore* ns, const UA_NodeId* id, UA_UInt32 m, UA_ReferenceTypeSet r, UA_BrowseDirection d) {
        return TAVKON_INNER(ns)->getNode(TAVKON_INNER(ns), id, m, r, d);
    };
    t.getNodeFromPtr = [](UA_Nodestore* ns, UA_NodePointer p, UA_UInt32 m, UA_ReferenceTypeSet r,
                          UA_BrowseDirection d) {
        return TAVKON_INNER(ns)->getNodeFromPtr(TAVKON_INNER(ns), p, m, r, d);
    };
    t.getEditNode = GetEditNode;
    t.getEditNodeFromPtr = [](UA_Nodestore* ns, UA_NodePointer p, UA_UInt32 m, UA_ReferenceTypeSet r,
                              UA_BrowseDirection d) {
        return TAVKON_INNER(ns)->getEditNodeFromPtr(TAVKON_INNER(ns), p, m, r, d);
    };
    t.releaseNode = ReleaseNode;
    t.getNodeCopy = [](UA_Nodestore* ns, const UA_NodeId* id, UA_Node** out) {
        return TAVKON_INNER(ns)->getNodeCopy(TAVKON_INNER(ns), id, out);
    };
    t.insertNode = [](UA_Nodestore* ns, UA_Node* n, UA_NodeId* added) {
        return TAVKON_INNER(ns)->insertNode(TAVKON_INNER(ns), n, added);
    };
    t.replaceNode = [](UA_Nodestore* ns, UA_Node* n) { return TAVKON_INNER(ns)->replaceNode(TAVKON_INNER(ns), n); };
    t.removeNode = [](UA_Nodestore* ns, const UA_NodeId* id) {
        return TAVKON_INNER(ns)->removeNode(TAVKON_INNER(ns), id);
    };
    t.getReferenceTypeId = [](UA_Nodestore* ns, UA_Byte index) {
        return TAVKON_INNER(ns)->getReferenceTypeId(TAVKON_INNER(ns), index);
    };
    t.iterate = [](UA_Nodestore* ns, UA_NodestoreVisitor visitor, void* context) {
        TAVKON_INNER(ns)->iterate(TAVKON_INNER(ns), visitor, context);
    };
#undef TAVKON_INNER
    t.free = Free;
    config->nodestore = &store->table;
    return twins;
}

// The twins share one namespace because the map key is the identifier string alone; Find compares
// the index separately. Call this before the variable's first client write is expected to meet a
// twin.
bool WriteTwins::Add(const UA_NodeId& variable, const UA_CallbackValueSource& source)
{
    if (variable.identifierType != UA_NODEIDTYPE_STRING ||
        (!twins_.empty() && variable.namespaceIndex != namespaceIndex_))
        return false;
    UA_Node* copy = nullptr;
    // The copy belongs to this function until it is in twins_, so each failing path after this
    // must delete it through the inner store.
    if (inner_->getNodeCopy(inner_, &variable, &copy) != UA_STATUSCODE_GOOD)
        return false;
    if (copy->head.nodeClass != UA_NODECLASS_VARIABLE) {
        inner_->deleteNode(inner_, copy);
        return false;
    }
    UA_VariableNode& v = copy->variableNode;
    v.head.monitoredItems = nullptr;  // the variable's own, never the twin's
    // The value sources share a union, so the copied value has to be released before the callback
    // is written over it.
    if (v.valueSourceType == UA_VALUESOURCETYPE_INTERNAL)
        UA_DataValue_clear(&v.valueSource.internal.value);
    v.valueSourceType = UA_VALUESOURCETYPE_CALLBACK;
    v.valueSource.callback = source;
    // Releases whatever the copied type id holds before it is overwritten; a string identifier
    // would otherwise leak.
    UA_NodeId_clear(&v.dataType);
    v.dataType = UA_NODEID_NUMERIC(0, UA_NS0ID_BASEDATATYPE);
    v.accessLevel = UA_ACCESSLEVELMASK_READ | UA_ACCESSLEVELMASK_WRITE;
    namespaceIndex_ = variable.namespaceIndex;
    // Built with an explicit length because a UA_String is not null-terminated.
    const std::string key(reinterpret_cast<const char*>(variable.identifier.string.data),
                          variable.identifier.string.length);
    const auto [it, added] = twins_.emplace(key, copy);
    // A second twin for the same variable is refused: the first stays in place and only the new
    // copy is deleted.
    if (!added) {
        inner_->deleteNode(inner_, copy);
        return false;
    }
    twinNodes_.insert(copy);
    return true;
}

// Before the first Add the index is still 0, but the map is empty then, so the result is null for
// namespace 0 as well.
UA_Node* WriteTwins::Find(const UA_NodeId* id) const
{
    if (id->namespaceIndex != namespaceIndex_ || id->identifierType != UA_NODEIDTYPE_STRING)
        return nullptr;
    const auto it = twins_.find(
        std::string(reinterpret_cast<const char*>(id->identifier.string.data), id->identifier.string.length));
    return it == twins_.end() ? nullptr : it->second;
}

// Hands out the twin only once Enable was called, while no OwnWrites is alive and when some
// attribute is to be edited. A node without a twin falls through to the inner store like the rest.
UA_Node* WriteTwins::GetEditNode(UA_Nodestore* ns, const UA_NodeId* id, UA_UInt32 attributeMask,
                                 UA_ReferenceTypeSet references, UA_BrowseDirection directions)
{
    WriteTwins* self = StoreOf(ns)->owner;
    // An edit of no attribute is the stack keeping its own links on the
    // node (the monitored items sampled on each write): those stay on the variable.
    if (self->enabled_ && !self->own_ && attributeMask != 0) {
        if (UA_Node* twin = self->Find(id)) {
            // Matched by the decrement in ReleaseNode when the stack gives the twin back.
            ++self->handedOut_;
            return twin;
        }
    }
    return self->inner_->getEditNode(self->inner_, id, attributeMask, references, directions);
}

void WriteTwins::ReleaseNode(UA_Nodestore* ns, const UA_Node* node)
{
    WriteTwins* self = StoreOf(ns)->owner;
    // A twin was not obtained from the inner store's get functions, so its release must stop here.
    // With none handed out, the count spares ordinary releases the set lookup.
    if (self->handedOut_ > 0 && self->twinNodes_.count(node)) {
        --self->handedOut_;
        return;
    }
    self->inner_->releaseNode(self->inner_, node);
}

// The order matters: twins are deleted by the inner store and so must go before it is freed, and
// `self` holds the pointer to that store and so goes after. The table this was called through is
// part of `store`, which goes last.
void WriteTwins::Free(UA_Nodestore* ns)
{
    Store* store = StoreOf(ns);
    WriteTwins* self = store->owner;
    for (auto& [key, twin] : self->twins_)
        self->inner_->deleteNode(self->inner_, twin);
    self->inner_->free(self->inner_);
    delete self;
    delete store;
}

}  // namespace tavkon::opcua
