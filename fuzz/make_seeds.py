#!/usr/bin/env python3
"""Writes the hand-made seed inputs of the fuzz targets into corpus/<target>/.

The seeds are checked in; run this again only to change them. Every seed is a small valid (or
nearly valid) example of what the target parses, so the fuzzers start from the real formats.
"""
import json
import os
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def put(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# ---- 55AA replies ----
def checksum(frame):
    return (sum(frame[2:]) + 0x5555) & 0xFFFF


def reply(seq, data=b"", command=0, status=0, length=None):
    length = len(data) if length is None else length
    frame = bytes([0xAA, 0x55, status, seq, 0x00, 0xFE, 0x00, 0x00, 0x00, 0x00, command, 0x00])
    frame += bytes([0x00, 0x00, 0x00, 0x02]) + struct.pack("<H", length) + data
    return frame + struct.pack("<H", checksum(frame))


def exchange(seq, stream, cuts=()):
    return bytes([seq, len(cuts)]) + bytes(cuts) + stream


block = bytes(range(16))
put("frameexchange", "read-reply", exchange(7, reply(7, block)))
put("frameexchange", "read-reply-cut", exchange(7, reply(7, block), (1, 17, 19, 30)))
put("frameexchange", "write-ack", exchange(9, reply(9, command=1, length=4)))
put("frameexchange", "late-then-right", exchange(3, reply(2, block) + reply(3, block), (36,)))
put("frameexchange", "junk-before-head", exchange(5, b"\x00\x13\xAA" + reply(5, block), (2,)))
put("frameexchange", "error-status", exchange(4, reply(4, status=2)))
put("frameexchange", "short", exchange(6, reply(6, block)[:25]))
put("frameexchange", "long-length", exchange(1, reply(1, block, length=0x7FFF)))

# ---- VX blocks and server values ----
put("vxdecoders", "version", bytes([1, 0x0A, 0, 0xFF]))
put("vxdecoders", "name-block", b"\x00" * 8 + b"XX_VX600_V2.1.3.bin\x00\x00")
put("vxdecoders", "serial-text", "0123-4567-89AB-CDEF")
put("vxdecoders", "card-info", bytes([0x61, 0x10, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0]))
put("vxdecoders", "layer-block", bytes([1, 1, 2, 3, 0]) + struct.pack("<iiii", 0, 0, 1920, 1080)
    + b"\x00" * 26 + b"\xFF")
put("vxdecoders", "preset-block", b"\x09Morning show\x00" + b"\x00" * 240)
put("vxdecoders", "layer-json", json.dumps(
    {"on": 1, "src": 2, "prio": 1, "input": 3, "x": 10, "y": 20, "w": 1920, "h": 1080,
     "opacity": 255, "crop_on": True, "crop_x": 1, "crop_y": 2, "crop_w": 3, "crop_h": 4}))
put("vxdecoders", "layer-json-huge", '{"x":1e300,"w":-1e19,"crop_x":4294967296,"num":3,"ratio":50}')
put("vxdecoders", "brightness-json", '{"ratio":100,"name":"Evening","num":31}')


# ---- DSCI screen files ----
def dsci(screens, fmt=0):
    head = bytearray(b"DSCI" + b"\x00" * (315 - 4))
    head[182] = fmt
    head[314] = len(screens)
    cabinet = 17 if fmt >= 235 else 16
    records = []
    for cols, rows, cells in screens:
        rec = bytes([0, 0]) + struct.pack("<hhhh", 0, 0, cols, rows)
        for port, index, empty in cells:
            if empty:
                rec += b"\xFF" + b"\x00" * (cabinet - 1)
            else:
                rec += bytes([0, port]) + struct.pack("<hhhhhhh", index, 0, 0, 0, 0, 128, 128)
                rec += b"\x00" * (cabinet - 16)
        records.append(rec)
    table = b"".join(struct.pack("<I", len(r)) for r in records)
    return bytes(head) + table + b"".join(records)


put("dscifile", "one-screen", dsci([(2, 1, [(0, 0, False), (0, 1, False)])]))
put("dscifile", "two-screens-long", dsci([(1, 1, [(1, 0, False)]), (2, 2, [(0, 0, False),
    (0, 1, True), (1, 0, False), (1, 1, False)])], fmt=240))
put("dscifile", "cut-short", dsci([(4, 4, [(0, i, False) for i in range(16)])])[:400])
put("dscifile", "magic-only", b"DSCI" + b"\x00" * 200)

# ---- devices.json ----
doc = {"ip": "192.168.1.20", "serial": "0123-4567-89AB-CDEF", "name": "VX600", "customName": "",
       "firmware": "1.A.0.FF", "devtype": 24848, "offline": -1,
       "screens": [{"name": "Screen 1", "canvases": [{"id": 2048, "cabinets": []}]}],
       "inputs": [], "ports": [1, 0], "presets": []}
put("devicesjson", "two-devices", json.dumps([doc, dict(doc, ip="192.168.1.21",
    serial="0123-4567-89AB-CDE0", offline=1700000000)], indent=4))
put("devicesjson", "same-address", json.dumps([doc, dict(doc, serial="FFFF-0000-FFFF-0000")]))
put("devicesjson", "same-serial", json.dumps([doc, dict(doc, ip="192.168.1.99")]))
put("devicesjson", "placeholder", json.dumps([dict(doc, serial="192.168.1.20@x")]))
put("devicesjson", "wrong-types", '[{"ip":5,"serial":["a"],"offline":"soon"},7,null,"x"]')
put("devicesjson", "empty", "")

# ---- discovery datagrams: [listener][sender][datagram] ----
put("discovery", "mx", b"\x00\x05" + json.dumps(
    {"data": [{"mac": "00:11:22:33:44:55", "ip": "127.0.0.7"}]}).encode())
put("discovery", "mx-no-mac", b"\x00\x06" + b'{"data":[{"name":"x"}]}')
put("discovery", "coex", b"\x01\x07NOVA\x00\x01\x02")
put("discovery", "coex-registry-full", b"\x03\x08NOVA")


# ---- server messages: [mode][text] ----
def message(kind, sub, data):
    return b"\x01" + json.dumps({"messageType": kind, kind + "Type": sub, "data": data,
                                 "component": {"id": "server", "name": "test"}}).encode()


device = "127.0.0.21"
serial = "AAAA-BBBB-CCCC-0001"
for name, kind, sub, data in [
    ("deviceips-apply", "deviceips", "apply", device + "\n127.0.0.22\n"),
    ("deviceips-request", "deviceips", "request", ""),
    ("rename-client", "rename", "client", "Lobby PC"),
    ("rename-device", "rename", "device", {"serial": serial, "name": "Wall"}),
    ("http-request", "http", "request", {"method": "GET", "url": "http://127.0.0.1:1/"}),
    ("remove-device", "remove", "device", "AAAA-BBBB-CCCC-0009"),
    ("reboot-client", "reboot", "client", ""),
    ("reboot-other", "reboot", "device", ""),
    ("modbus", "modbus", "request", {"ip": device, "cmd": "55AA0000FE000000000000000200000002005756"}),
    ("lock", "lock", "device", {"ip": device, "status": True}),
    ("brightness", "brightness", "apply", {"ip": device, "ratio": 50}),
    ("file-request", "file", "request", {"serial": serial, "file": "device.scr"}),
    ("testmode", "testmode", "apply", {"ip": device, "port": 0, "card": 0, "type": 2}),
    ("load-binfile", "load", "binfile", {"ip": device, "file": "x.bin"}),
    ("value-update", "value", "update", {"serial": serial, "name": "customName", "value": "A"}),
    ("presets-request", "presets", "request", {"ip": device, "info": {}}),
    ("presets-apply", "presets", "apply", {"ip": device, "info": {"num": 1}}),
    ("serial-change", "serial", "change", {"ip": device, "serial": serial,
                                           "newSerial": "AAAA-BBBB-CCCC-0002"}),
]:
    put("servermessage", name, message(kind, sub, data))
put("servermessage", "unsigned", b"\x00" + json.dumps(
    {"messageType": "brightness", "brightnessType": "apply", "data": {"ip": device}}).encode())
put("servermessage", "bad-signature", b"\x00" + json.dumps(
    {"messageType": "lock", "lockType": "device", "data": {}, "auth": {"signature": "00"}}).encode())
put("servermessage", "not-json", b"\x00{\"messageType\":")
