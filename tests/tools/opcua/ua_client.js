// The tests' OPC UA client: node-opcua-client, run by the GoogleTest
// fixture with a plan (JSON) as its one argument, printing one JSON object
// per line for what each step saw; the fixture judges them. The client is
// independent of the stack the server is built on.
//   node ua_client.js '{"url": "opc.tcp://127.0.0.1:4840", "steps": [...]}'
// Plan: url; security: "None" | "Sign" | "SignAndEncrypt" (Basic256Sha256);
// user: {name, password}; pki: the client's certificate folder; sessions: N
// (open N sessions at once, report how many succeeded, and close them).
// Steps, each on the one session:
//   {"browse": "<nodeId>"}                 references of a node
//   {"read": ["<nodeId>", ...]}            value, status, timestamps
//   {"readMany": {"node", "times"}}        one read of the same node many times over
//   {"readAttributes": "<nodeId>"}         DataType, AccessLevel, UserAccessLevel, BrowseName
//   {"write": [{"node", "type", "value"}]} each one's status
//   {"subscribe": ["<nodeId>"...], "ms": N, "samplingInterval": S,
//    "writeAfter": {"ms", "node", "value"}} every notification for N ms (and
//                                          the write made meanwhile, with when it was answered)
//   {"sleep": ms}
// A nodeId "tavkon:<id>" is the string id <id> in urn:tavkon's namespace.
"use strict";

const path = require("path");
const opcua = require("node-opcua-client");
const { OPCUACertificateManager } = require("node-opcua-certificate-manager");

const plan = JSON.parse(process.argv[2]);

function out(object) {
    process.stdout.write(JSON.stringify(object) + "\n");
}

function statusName(sc) {
    return sc ? sc.name : "none";
}

function dateText(d) {
    return d ? d.toISOString() : null;
}

// node-opcua gives a 64-bit integer as [high, low].
function plain(v) {
    if (typeof v === "bigint")
        return Number(v);
    if ((v.dataType === opcua.DataType.UInt64 || v.dataType === opcua.DataType.Int64) && Array.isArray(v.value))
        return v.value[0] * 4294967296 + v.value[1];
    return v.value;
}

function dataValue(dv) {
    const v = dv.value;
    return {
        status: statusName(dv.statusCode),
        value: v && v.value !== undefined && v.value !== null ? plain(v) : null,
        dataType: v ? opcua.DataType[v.dataType] : null,
        sourceTimestamp: dateText(dv.sourceTimestamp),
        serverTimestamp: dateText(dv.serverTimestamp),
    };
}

function clientOptions() {
    const mode = plan.security || "None";
    const options = {
        applicationName: "tavkon-opcua-tests",
        applicationUri: "urn:tavkon:opcua-tests",
        endpointMustExist: false,
        keepSessionAlive: false,
        requestedSessionTimeout: 60000,
        connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
        securityMode: opcua.MessageSecurityMode[mode],
        securityPolicy: mode === "None" ? opcua.SecurityPolicy.None : opcua.SecurityPolicy.Basic256Sha256,
        defaultTransactionTimeout: plan.transactionTimeoutMs || 30000,
    };
    if (plan.pki) {
        options.clientCertificateManager = new OPCUACertificateManager({
            rootFolder: plan.pki,
            automaticallyAcceptUnknownCertificate: true,
        });
        options.certificateFile = path.join(plan.pki, "own/certs/client_certificate.pem");
        options.privateKeyFile = path.join(plan.pki, "own/private/private_key.pem");
    }
    return options;
}

function userIdentity() {
    if (!plan.user)
        return undefined;
    return { type: opcua.UserTokenType.UserName, userName: plan.user.name, password: plan.user.password };
}

async function resolver(session) {
    const dv = await session.read({ nodeId: "ns=0;i=2255", attributeId: opcua.AttributeIds.Value });
    const uris = dv.value.value || [];
    const ns = uris.indexOf("urn:tavkon");
    return (id) => id.startsWith("tavkon:") ? `ns=${ns};s=${id.slice(7)}` : id;
}

const kTypes = {
    UInt16: opcua.DataType.UInt16, Int32: opcua.DataType.Int32, UInt32: opcua.DataType.UInt32,
    Int16: opcua.DataType.Int16, Byte: opcua.DataType.Byte, Double: opcua.DataType.Double,
    String: opcua.DataType.String, Boolean: opcua.DataType.Boolean, Int64: opcua.DataType.Int64,
    UInt64: opcua.DataType.UInt64, SByte: opcua.DataType.SByte, Float: opcua.DataType.Float,
};

async function runStep(session, node, step) {
    if (step.browse) {
        const result = await session.browse(node(step.browse));
        out({ step: "browse", status: statusName(result.statusCode),
            references: (result.references || []).map((r) => ({
                browseName: r.browseName.name, nodeId: r.nodeId.toString(),
                nodeClass: opcua.NodeClass[r.nodeClass],
            })) });
    } else if (step.read) {
        const dvs = await session.read(step.read.map((n) => ({
            nodeId: node(n), attributeId: opcua.AttributeIds.Value })), 0);
        out({ step: "read", at: new Date().toISOString(), values: dvs.map(dataValue) });
    } else if (step.readMany) {
        const dvs = await session.read(Array.from({ length: step.readMany.times }, () => ({
            nodeId: node(step.readMany.node), attributeId: opcua.AttributeIds.Value })), 0);
        out({ step: "readMany", count: dvs.length, good: dvs.filter((d) => d.statusCode.name === "Good").length });
    } else if (step.readAttributes) {
        const ids = ["DataType", "AccessLevel", "UserAccessLevel", "BrowseName", "ValueRank"];
        const dvs = await session.read(ids.map((a) => ({
            nodeId: node(step.readAttributes), attributeId: opcua.AttributeIds[a] })));
        const o = { step: "attributes" };
        ids.forEach((a, i) => {
            const v = dvs[i].value ? dvs[i].value.value : null;
            o[a] = v && v.toString ? v.toString() : v;
        });
        out(o);
    } else if (step.write) {
        const started = Date.now();
        const results = await session.write(step.write.map((w) => ({
            nodeId: node(w.node), attributeId: opcua.AttributeIds.Value,
            value: { value: { dataType: kTypes[w.type || "UInt16"], value: w.value } },
        })));
        out({ step: "write", ms: Date.now() - started, results: results.map(statusName) });
    } else if (step.subscribe) {
        const subscription = opcua.ClientSubscription.create(session, {
            requestedPublishingInterval: step.publishingInterval || 100, requestedLifetimeCount: 600,
            requestedMaxKeepAliveCount: 20, maxNotificationsPerPublish: 1000, publishingEnabled: true, priority: 1,
        });
        const seen = [];
        const items = [];
        const revised = [];
        for (const n of step.subscribe) {
            const item = opcua.ClientMonitoredItem.create(subscription,
                { nodeId: node(n), attributeId: opcua.AttributeIds.Value },
                { samplingInterval: step.samplingInterval === undefined ? 0 : step.samplingInterval,
                  discardOldest: true, queueSize: 10 }, opcua.TimestampsToReturn.Both);
            item.on("changed", (dv) => seen.push(Object.assign({ node: n, at: new Date().toISOString() },
                dataValue(dv))));
            item.on("err", (e) => seen.push({ node: n, error: String(e) }));
            items.push(item);
        }
        let written = null;
        if (step.writeAfter) {
            const w = step.writeAfter;
            setTimeout(async () => {
                try {
                    const r = await session.write({ nodeId: node(w.node), attributeId: opcua.AttributeIds.Value,
                        value: { value: { dataType: opcua.DataType.UInt16, value: w.value } } });
                    written = { result: statusName(r), at: new Date().toISOString() };
                } catch (e) {
                    written = { error: String(e) };
                }
            }, w.ms);
        }
        await new Promise((resolve) => setTimeout(resolve, step.ms || 1000));
        for (const item of items)
            revised.push(item.result ? item.result.revisedSamplingInterval : null);
        await subscription.terminate();
        out({ step: "subscribe", notifications: seen, revisedSamplingIntervals: revised, written });
    } else if (step.sleep) {
        await new Promise((resolve) => setTimeout(resolve, step.sleep));
        out({ step: "sleep" });
    }
}

async function manySessions(count) {
    const clients = [];
    for (let i = 0; i < count; ++i)
        clients.push(opcua.OPCUAClient.create(clientOptions()));
    const opened = await Promise.all(clients.map(async (c) => {
        try {
            await c.connect(plan.url);
            const s = await c.createSession(userIdentity());
            const dv = await s.read({ nodeId: "ns=0;i=2256", attributeId: opcua.AttributeIds.Value });
            return { client: c, session: s, ok: dv.statusCode.name === "Good" };
        } catch (e) {
            return { client: c, error: String(e && e.message ? e.message : e) };
        }
    }));
    const good = opened.filter((o) => o.ok).length;
    const errors = opened.filter((o) => o.error).map((o) => o.error);
    out({ step: "sessions", asked: count, opened: good, errors: errors.slice(0, 3) });
    await Promise.all(opened.map(async (o) => {
        try {
            if (o.session)
                await o.session.close();
            await o.client.disconnect();
        } catch (e) {
            // closing is best effort
        }
    }));
}

async function main() {
    if (plan.sessions) {
        await manySessions(plan.sessions);
        return;
    }
    if (plan.endpoints) {
        const client = opcua.OPCUAClient.create(Object.assign(clientOptions(), {
            securityMode: opcua.MessageSecurityMode.None, securityPolicy: opcua.SecurityPolicy.None }));
        await client.connect(plan.url);
        const endpoints = await client.getEndpoints();
        out({ step: "endpoints", endpoints: endpoints.map((e) => ({
            url: e.endpointUrl, policy: e.securityPolicyUri.split("#")[1],
            mode: opcua.MessageSecurityMode[e.securityMode],
            tokens: (e.userIdentityTokens || []).map((t) => opcua.UserTokenType[t.tokenType]),
        })) });
        await client.disconnect();
        return;
    }
    const client = opcua.OPCUAClient.create(clientOptions());
    try {
        await client.connect(plan.url);
    } catch (e) {
        out({ step: "connect", error: String(e && e.message ? e.message : e) });
        return;
    }
    let session;
    try {
        session = await client.createSession(userIdentity());
    } catch (e) {
        out({ step: "session", error: String(e && e.message ? e.message : e) });
        await client.disconnect();
        return;
    }
    out({ step: "session", ok: true });
    const node = await resolver(session);
    for (const step of plan.steps || []) {
        try {
            await runStep(session, node, step);
        } catch (e) {
            out({ step: "error", error: String(e && e.message ? e.message : e) });
        }
    }
    await session.close();
    await client.disconnect();
}

main().then(() => process.exit(0), (e) => {
    out({ step: "fatal", error: String(e && e.stack ? e.stack : e) });
    process.exit(1);
});
