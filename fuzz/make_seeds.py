#!/usr/bin/env python3
"""Writes the seed inputs of the fuzz targets into fuzz/corpus/<target>/.

Each seed is a literal byte vector in the layout the target reads (see
fuzz_input.h): small numbers are written as [3, value], texts as their length
then their characters, byte arrays as a two-byte length then their bytes, or
(large ones) as a length mark and a pattern to repeat. Run it from anywhere
after changing a seed; the files are committed, beside the inputs that
`./dev fuzz` merges in (those are named by their SHA-1)."""
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def num(v):  # FuzzInput::Number, the one-byte form
    return [3, v & 0xFF]


def text(s):
    return [len(s)] + list(s.encode("latin-1"))


def data(bs):
    assert len(bs) < 512
    return [len(bs) & 0xFF, len(bs) >> 8] + list(bs)


def big(n, pattern):  # FuzzInput::Bytes, the large form: n bytes of the pattern repeated
    assert n < 1 << 17 and 1 <= len(pattern) <= 16
    return [(n >> 8) & 0xFF, 2 | (n >> 16), n & 0xFF, len(pattern) - 1] + list(pattern)


def record(id=0, sub=0, direction=0, link=0, kind=0, index=0, station=1, count=1, aux1=0, address="", payload=b""):
    field = payload if isinstance(payload, list) else data(payload)  # a list: already encoded, e.g. big()
    return (num(id) + num(sub) + [direction & 0xFF] + num(0) + [link] + num(0) + text("n") + text(address)
            + [kind & 0xFF] + num(index) + num(station) + num(count) + num(aux1) + num(0) + field)


# fuzz_exchange: mode, variant, linkTag, retryLimit, multiStation (0 sets it),
# readBlockSize, defaultStation, writeMode (odd: 2), callbackContext; then ops.
def settings(mode=1, variant=0, link=0, retries=2, multi=1, block=10, station=1, write_mode=0, context=5):
    return [mode, variant, link, retries, multi, block, station, write_mode, context]


ADD_READ, ADD_WRITE, ADD_ONCE, COMMUNICATE, REPLY, EXCHANGE = 0, 1, 2, 3, 4, 5
GET, SET, REBUILD, SETTING, CALLBACKS, SMALL, HAND_OVER = 7, 8, 9, 10, 11, 12, 13
NO_SETTINGS = 2  # mode bit: the run starts before SetComInfo


def exchanges(n, how=1):
    return [EXCHANGE, how] * n


EXCHANGE_SEEDS = {
    "rebuild_and_poll": settings() + [REBUILD, 1] + text("0") + [1] + exchanges(12),
    "ascii_writes": settings()
    + [ADD_WRITE] + record(id=3, direction=1, index=20, address="20", payload=b"\x34\x12") + [0]
    + [ADD_WRITE] + record(id=4, direction=1, index=22, address="22", payload=b"\xff\x00") + [0]
    + [ADD_WRITE] + record(id=5, direction=1, index=19, address="19", payload=b"\x01\x00") + [0]
    + exchanges(6),
    "once_read_split": settings(block=10)
    + [ADD_ONCE] + record(id=7, sub=2, kind=1, index=10, count=25) + [0, 0]
    + [ADD_ONCE] + record(id=7, sub=2, kind=1, index=10, count=25) + [1, 0]
    + [ADD_READ] + record(kind=5) + exchanges(8),
    "binary_writes": settings(variant=1)
    + [ADD_WRITE] + record(id=3, direction=1, index=20, payload=b"\x34\x12") + [1]
    + [ADD_WRITE] + record(id=3, direction=1, index=20, station=0, payload=b"\x34\x12") + [0]
    + exchanges(4),
    "give_up": settings(retries=0)
    + [REBUILD, 1] + text("5") + [1]
    + [ADD_WRITE] + record(id=11, direction=1, index=20, payload=b"\x01\x02") + [0]
    + [ADD_ONCE] + record(id=2, sub=1, kind=4, count=1) + [0, 0]
    + [EXCHANGE, 0] + data(b"A12\r") + num(4)
    + [EXCHANGE, 0] + data(b"") + num(0)
    + exchanges(4),
    "foreign_tag": settings(link=1)
    + [ADD_READ] + record(kind=6, link=2, aux1=-1)
    + [ADD_READ] + record(kind=5, link=2)
    + exchanges(4),
    "register_data": settings(write_mode=1)
    + [SET, 0] + text("30") + data(b"\x01\x02\x03\x04") + [2, 2] + [1, 0, 0]
    + [GET, 0] + text("30") + data(b"") + [0, 2]
    + [SETTING, 6, 0]
    + [SET, 0] + text(" 99") + data(b"\x01\x02") + [2, 1] + [1, 0, 0]
    + [GET, 0] + text("-1") + data(b"\xee\xee") + [0, 1]
    + exchanges(3),
    "reply_lengths": settings(mode=0)
    + [ADD_READ] + record(kind=1)
    + [COMMUNICATE, REPLY, 0] + data(b"A" + b"0" * 76 + b"\r") + num(78)
    + [COMMUNICATE, REPLY, 0] + data(b"A0\r") + [2, 0x7F]
    + [COMMUNICATE, REPLY, 0] + data(b"A0\r") + num(-1),
    "settings_and_callbacks": settings()
    + [SETTING, 8, 3, SETTING, 7, 3, 0x7F, CALLBACKS, 0]
    + [ADD_ONCE] + record(id=1, sub=1, kind=3) + [0, 0] + exchanges(2)
    + [CALLBACKS, 3, SETTING, 3, 1] + exchanges(2),
    # A "t" read given up, then two "M" writes: the first, served after the
    # fault, must be in the image when the second is framed.
    "write_after_give_up": settings(retries=0)
    + [ADD_READ] + record(kind=5)
    + [EXCHANGE, 0] + data(b"") + num(0)
    + [ADD_WRITE] + record(id=3, direction=1, index=21, payload=b"\xaa\x00") + [0] + exchanges(1)
    + [ADD_WRITE] + record(id=4, direction=1, index=22, payload=b"\xbb\x00") + [0] + exchanges(1),
    # Multi-station: the cyclic list rebuilt while station 3's read is in
    # flight; its give-up must purge station 3's write, not station 1's.
    "rebuild_in_flight": settings(retries=0, multi=0)
    + [ADD_READ] + record(kind=5, station=3) + [COMMUNICATE]
    + [ADD_WRITE] + record(id=1, direction=1, index=20, station=1, payload=b"\x11\x11") + [0]
    + [ADD_WRITE] + record(id=2, direction=1, index=20, station=3, payload=b"\x33\x33") + [0]
    + [REBUILD, 1] + text("0") + [1]
    + [REPLY, 0] + data(b"") + num(0) + exchanges(2),
    # Reply rows of the unit tests: a short "t" reply, a line feed end, a
    # block reply of every digit form.
    "test_replies": settings(mode=0, retries=3)
    + [REBUILD, 1] + text("0") + [1]
    + [EXCHANGE, 0] + data(b"A7F00\r") + num(6)
    + [EXCHANGE, 0] + data(b"A7F00\n") + num(6)
    + [EXCHANGE, 0] + data(b"A7Fxy\r") + num(6)
    + [EXCHANGE, 0] + data(b"A1234abcdABCD=>?:0000FFFF0010" + b"0" * 48 + b"\r") + num(78),
    # The form check's rows: a lower-case "a" or another letter first is
    # rejected, bytes after the awaited length are ignored, digits of both
    # cases are stored.
    "reply_forms": settings(mode=0, retries=3)
    + [REBUILD, 1] + text("0") + [1]
    + [EXCHANGE, 0] + data(b"a7F00\r") + num(6)
    + [EXCHANGE, 0] + data(b"B7F00\r") + num(6)
    + [EXCHANGE, 0] + data(b"A7F00\rzz") + num(6)
    + [EXCHANGE, 0] + data(b"A5a00\r") + num(6),
    # Silence goes by the record's direction: an unknown-kind read (it awaits
    # 0 bytes) that says it is a write is settled by it and reported read;
    # one that says it is a read fails; a direction of 2 fails any reply.
    "silence_by_direction": settings(mode=0, retries=0)
    + [ADD_ONCE] + record(id=4, sub=1, kind=9, direction=1) + [0, 0]
    + [EXCHANGE, 0] + data(b"") + num(0)
    + [ADD_ONCE] + record(id=5, sub=1, kind=9, direction=0) + [0, 0]
    + [EXCHANGE, 0] + data(b"") + num(0)
    + [ADD_READ] + record(kind=5, direction=2)
    + [EXCHANGE, 0] + data(b"A7F00\r") + num(6),
    "big_binary_write": settings(variant=1)
    + [ADD_WRITE] + record(id=3, direction=1, index=20, count=32768, payload=big(65536, b"\x34\x12")) + [0]
    + [ADD_WRITE] + record(id=4, direction=1, index=0, count=2, payload=big(70000, b"\x01")) + [1]
    + exchanges(3),
    "big_ascii_write": settings()
    + [ADD_WRITE] + record(id=5, direction=1, index=20, payload=big(65536, b"\x34\x12")) + [0]
    + [SET, 0] + text("20") + big(65536, b"\xff\x00") + [2, 1] + [1, 0, 0]
    + exchanges(2),
    "big_reply": settings(mode=0)
    + [ADD_READ] + record(kind=1)
    + [COMMUNICATE, REPLY, 0] + big(65536, b"A0") + num(78)
    + [COMMUNICATE, REPLY, 0] + big(100000, b"0") + [0, 0xA0, 0x86, 0x01, 0x00],
    "before_settings": settings(mode=1 | NO_SETTINGS)
    + [ADD_READ] + record(kind=5)
    + [ADD_WRITE] + record(id=3, direction=1, index=20, payload=b"\x34\x12") + [0]
    + [ADD_ONCE] + record(id=7, sub=2, kind=1, index=10, count=5) + [0, 0]
    + [COMMUNICATE, REPLY, 0] + data(b"A7F00\r") + num(6)
    + [EXCHANGE]  # nothing to send, so it reads no more
    + [GET, 0] + text("0") + data(b"\xaa\xbb") + [0, 1]
    + [SET, 0] + text("0") + data(b"\x01\x02") + [2, 1] + [1, 0, 0]
    + [REBUILD, 1] + text("0") + [1]
    + [HAND_OVER, 0]
    + [ADD_ONCE] + record(id=8, sub=1, kind=3) + [0, 0]
    + [HAND_OVER, 1]
    + exchanges(6),
    "small_entry_points": settings()
    + [SMALL, 0] + num(7) + num(-8) + num(9)
    + [SMALL, 1]
    + [SMALL, 2, 0] + text("12")
    + [SMALL, 2, 0] + text(" -3")
    + [SMALL, 2, 0] + text("1A")
    + [SMALL, 2, 1] + num(5) + text("12")
    + [SMALL, 2, 1, 2, 0]  # kind INT32_MAX
    + exchanges(1),
}


# fuzz_encoders: which (modulo 4 picks the encoder: read, ASCII write frame,
# binary write, the scheduler's ASCII write step; bit 4 aims at the ASCII
# write registers, bit 8 sets the count to 1), the record, then the byte bit 4
# chose, then the flags (1: a fault recorded, 2: multi-station mode), then the
# image words.
ENCODER_SEEDS = {
    "read_t": [0] + record(kind=5) + [0],
    "read_unknown_kind": [0] + record(kind=-1, station=0x12) + [0],
    "ascii_write_s": [1] + record(index=20, payload=b"\x34\x12") + [0],
    "ascii_write_m": [1 | 4 | 8] + record(count=1, payload=b"\xff\x00") + [6] + [0],
    "ascii_write_refused": [1] + record(index=19, payload=b"\x01\x00") + [0],
    "binary_write": [2] + record(id=3, direction=1, index=20, payload=b"\x34\x12") + [0],
    "binary_station_0": [2] + record(id=3, direction=1, index=-1, station=0, aux1=-1) + [0],
    "issue_write_echo": [3 | 8] + record(id=4, index=20, payload=b"\x34\x12") + [0],
    "issue_write_after_fault": [3 | 8] + record(id=4, index=20, payload=b"\x34\x12") + [1],
    "issue_write_kind_1": [3 | 8] + record(id=5, kind=1, index=20, payload=b"\x34\x12") + [0],
    "binary_write_big": [2] + record(id=3, direction=1, index=20, count=40000, payload=big(80000, b"\x34\x12")) + [0],
    "ascii_write_big": [1] + record(index=20, payload=big(65536, b"\x34\x12")) + [0],
    "issue_write_m_multi_station": [3 | 4 | 8] + record(id=6, payload=b"\xff\x00") + [6] + [2],
}


# fuzz_reply_collector: awaited length (0: up to a CR), capacity (2 bytes),
# then chunks of a length byte and the bytes.
def chunks(*parts):
    out = []
    for part in parts:
        out += [len(part)] + list(part)
    return out


COLLECTOR_SEEDS = {
    "t_reply_whole": [6, 0, 2] + chunks(b"A666C\r"),
    "t_reply_in_three": [6, 0, 2] + chunks(b"A6", b"66", b"C\r"),
    "x_reply_with_late_bytes": [78, 0, 2] + chunks(b"A" + b"03F2" * 18 + b"5E", b"CC\rA666C\r"),
    "cr_reply_with_nul": [0, 0, 2] + chunks(b"A\x00\x00", b"\r\x00"),
    "no_cr_flood": [0, 64, 0] + [0] + [0x41] * 255,
}

# fuzz_sim_requests: mode (bit 0 binary, 1 live, 2-3 stations), then chunks
# of a length byte, a time step and the bytes.
def timed(*parts):
    out = []
    for part in parts:
        out += [len(part), 1] + list(part)
    return out


BINARY_WRITE = bytes([0x18, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x14, 0x00,
                      0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x34, 0x12, 0x78])
FROM_INT_MAX = [0x1A, 0x03, 0x01, 0x00, 0x01, 0x00, 0x00, 0x7F, 0xFF, 0xFF, 0xFF, 0x00, 0x02,
                0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x02, 0x03, 0x04]
SIM_SEEDS = {
    "ascii_reads": [0] + timed(b">01tD5\r>01vD7\r", b">01x", b"D9\r>01aC2\r>01sD4\r"),
    "ascii_writes": [0] + timed(b">01S12347E\r", b">01M000100FF000300040010A3\r"),
    "ascii_noise_and_other_stations": [4 | 2] + timed(b"noise>01t>03tD7\r\n", b">02tD6\r"),
    "binary_write_split": [1] + timed(BINARY_WRITE[:10], BINARY_WRITE[10:]),
    "binary_broadcast": [1 | 4] + timed(BINARY_WRITE[:4] + b"\x00" + BINARY_WRITE[5:23] + b"\x77"),
    # A write whose first register is the largest int: the next register's
    # number overflowed an int in the simulator.
    "binary_write_from_int_max": [1] + timed(bytes(FROM_INT_MAX + [sum(FROM_INT_MAX) & 0xFF])),
}


# fuzz_opcua_writes: mode (bit 0 binary, 1 several stations), namespace,
# string NodeId (bit 0), value kind (6 UInt16, 7 Int32, 2 Boolean), sign,
# eight bytes of magnitude, then the NodeId's string.
def ua_write(node, kind=6, magnitude=1, mode=0, ns=2, negative=0):
    return [mode, ns, 1, kind, negative] + [(magnitude >> (8 * i)) & 0xFF for i in range(8)] + list(node.encode())


OPCUA_SEEDS = {
    "uint16_to_register_20": ua_write("1/register/20", magnitude=1234),
    "int32_too_big": ua_write("1/register/20", kind=7, magnitude=70000),
    "int16_below_zero": ua_write("3/register/21", kind=5, negative=1),
    "read_only_register": ua_write("1/register/0"),
    "binary_register_0": ua_write("1/register/0", mode=1),
    "multi_station_register_16": ua_write("3/register/16", mode=2),
    "leading_zero": ua_write("1/register/020"),
    "boolean": ua_write("1/register/20", kind=2),
    "other_namespace": ua_write("1/register/20", ns=0),
    "station_not_polled": ua_write("2/register/20"),
}


# fuzz_sparkplug_commands: a mode byte (bit 0 NCMD, bit 1 station 3), a byte
# of copies, then a Sparkplug B payload, protobuf written out here by hand.
def varint(v):
    out = []
    while True:
        out.append((v & 0x7F) | (0x80 if v > 0x7F else 0))
        v >>= 7
        if not v:
            return out


def pb(field, wire, value):  # wire 0: a varint; 2: bytes
    return varint(field << 3 | wire) + (varint(value) if wire == 0 else varint(len(value)) + list(value))


def metric(name=None, alias=None, datatype=None, int_value=None, long_value=None, boolean=None):
    m = []
    m += pb(1, 2, name.encode()) if name is not None else []
    m += pb(2, 0, alias) if alias is not None else []
    m += pb(4, 0, datatype) if datatype is not None else []
    m += pb(10, 0, int_value) if int_value is not None else []
    m += pb(11, 0, long_value) if long_value is not None else []
    m += pb(14, 0, int(boolean)) if boolean is not None else []
    return m


def command(*metrics, mode=0, copies=1):
    return [mode, copies] + pb(1, 0, 1700000000000) + sum((pb(2, 2, m) for m in metrics), []) + pb(3, 0, 0)


UINT16, UINT64, BOOLEAN = 6, 8, 11
SPARKPLUG_SEEDS = {
    "dcmd_by_name": command(metric("register/20", datatype=UINT16, int_value=1234)),
    "dcmd_by_alias": command(metric(alias=2020, datatype=UINT16, int_value=77)),
    "dcmd_station_3_two_writes": command(metric(alias=4021, datatype=UINT64, long_value=65535),
                                         metric("register/22", alias=4022, int_value=5), mode=2),
    "dcmd_refused_metrics": command(metric("register/020", int_value=1), metric("register/20", alias=4020, int_value=1),
                                    metric(alias=2020, long_value=65536), metric("register/21", boolean=True)),
    "dcmd_copies_past_the_count": command(metric(alias=2020, datatype=UINT16, int_value=1), copies=255),
    "ncmd_rebirth": command(metric("Node Control/Rebirth", datatype=BOOLEAN, boolean=True), mode=1),
    "ncmd_rebirth_by_alias_false": command(metric(alias=1, datatype=BOOLEAN, boolean=False),
                                           metric("bdSeq", long_value=3),
                                           metric("Node Control/Rebirth", int_value=1), mode=1),
}


def write(target, seeds):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    for name, values in seeds.items():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(bytes(v & 0xFF for v in values))


write("fuzz_exchange", EXCHANGE_SEEDS)
write("fuzz_encoders", ENCODER_SEEDS)
write("fuzz_reply_collector", COLLECTOR_SEEDS)
write("fuzz_sim_requests", SIM_SEEDS)
write("fuzz_opcua_writes", OPCUA_SEEDS)
write("fuzz_sparkplug_commands", SPARKPLUG_SEEDS)
