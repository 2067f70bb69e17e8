// The OPC UA load of bench/compare's tavkon-opcua rows: N Reads of 20
// registers (1/register/10 to 29) one after the other, or a subscription
// to the same 20 registers for some seconds, counting the notifications.
// Prints one JSON line.
//   node ua_load.js URL reads N
//   node ua_load.js URL subscribe SECONDS
//   node ua_load.js URL idle SECONDS      (connected, nothing asked)
"use strict";
const opcua = require("node-opcua-client");

const [url, mode, amount] = process.argv.slice(2);

(async () => {
    const client = opcua.OPCUAClient.create({ endpointMustExist: false, connectionStrategy: { maxRetry: 0 } });
    await client.connect(url);
    const session = await client.createSession();
    const uris = (await session.read({ nodeId: "ns=0;i=2255", attributeId: opcua.AttributeIds.Value })).value.value;
    const ns = uris.indexOf("urn:tavkon");
    const nodes = [];
    for (let reg = 10; reg < 30; ++reg)
        nodes.push({ nodeId: `ns=${ns};s=1/register/${reg}`, attributeId: opcua.AttributeIds.Value });
    const started = Date.now();
    const result = { mode };
    if (mode === "reads") {
        let good = 0;
        for (let i = 0; i < Number(amount); ++i)
            good += (await session.read(nodes, 0)).filter((d) => d.statusCode.name === "Good").length;
        result.reads = Number(amount);
        result.good = good;
    } else if (mode === "subscribe") {
        const subscription = opcua.ClientSubscription.create(session, {
            requestedPublishingInterval: 100, requestedLifetimeCount: 600, requestedMaxKeepAliveCount: 20,
            maxNotificationsPerPublish: 10000, publishingEnabled: true, priority: 1 });
        let notifications = 0;
        const group = await subscription.monitorItems(nodes, { samplingInterval: 0, discardOldest: true, queueSize: 10 },
            opcua.TimestampsToReturn.Both);
        group.on("changed", () => ++notifications);
        await new Promise((resolve) => setTimeout(resolve, 1000 * Number(amount)));
        await subscription.terminate();
        result.notifications = notifications;
    } else {
        await new Promise((resolve) => setTimeout(resolve, 1000 * Number(amount)));
    }
    result.seconds = (Date.now() - started) / 1000;
    await session.close();
    await client.disconnect();
    process.stdout.write(JSON.stringify(result) + "\n");
    process.exit(0);
})().catch((e) => {
    process.stdout.write(JSON.stringify({ error: String(e) }) + "\n");
    process.exit(1);
});
