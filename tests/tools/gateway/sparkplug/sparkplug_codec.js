// The gateway tests' independent Sparkplug B codec: sparkplug-payload, the
// standard project's own JavaScript payload library. One JSON request a line
// on stdin, one JSON answer a line on stdout:
//   {"decode": BASE64}   -> {"ok": true, "payload": {timestamp, seq, metrics: [...]}}
//   {"encode": PAYLOAD}  -> {"ok": true, "bytes": BASE64}
// 64-bit numbers come out as JSON numbers; a metric's null value as "isNull".
'use strict';
const readline = require('readline');
const sparkplug = require('sparkplug-payload').get('spBv1.0');

function plain(value) {
    if (value !== null && typeof value === 'object' && typeof value.toNumber === 'function')
        return value.toNumber();
    return value;
}

function decode(base64) {
    const p = sparkplug.decodePayload(Buffer.from(base64, 'base64'));
    const out = {};
    if (p.timestamp !== undefined) out.timestamp = plain(p.timestamp);
    if (p.seq !== undefined) out.seq = plain(p.seq);
    out.metrics = (p.metrics || []).map((m) => {
        const metric = {type: m.type, value: plain(m.value), isNull: m.value === null};
        if (m.name !== undefined) metric.name = m.name;
        if (m.alias !== undefined) metric.alias = plain(m.alias);
        if (m.timestamp !== undefined) metric.timestamp = plain(m.timestamp);
        return metric;
    });
    return out;
}

const lines = readline.createInterface({input: process.stdin});
lines.on('line', (line) => {
    let answer;
    try {
        const request = JSON.parse(line);
        if (request.decode !== undefined)
            answer = {ok: true, payload: decode(request.decode)};
        else
            answer = {ok: true, bytes: Buffer.from(sparkplug.encodePayload(request.encode)).toString('base64')};
    } catch (e) {
        answer = {ok: false, error: String(e)};
    }
    process.stdout.write(JSON.stringify(answer) + '\n');
});
