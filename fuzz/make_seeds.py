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


# ---- .scr command files: [dest][port][card, 2 bytes LE][file] ----
def request(seq, register, data=b"", command=1, dest=0, port=0, card=0):
    frame = bytes([0x55, 0xAA, 0x00, seq, 0xFE, dest, 0x00, port]) + struct.pack("<H", card)
    frame += bytes([command, 0x00]) + register + struct.pack("<H", len(data)) + data
    return frame + struct.pack("<H", checksum(frame))


def scr(dest, port, card, body):
    return bytes([dest, port]) + struct.pack("<H", card) + body


brightness_write = request(1, bytes([0x01, 0x00, 0x00, 0x02]), b"\x80")
read_version = request(2, bytes([0x00, 0x00, 0x00, 0x00]), command=0)
slow_register = request(3, bytes([0x82, 0x00, 0x00, 0x01]), b"\x01")
put("binfileparser", "two-frames", scr(0, 0, 0, brightness_write + read_version))
put("binfileparser", "readdressed", scr(3, 2, 0x0102, brightness_write + slow_register))
put("binfileparser", "junk-between", scr(0, 1, 0xFFFF, b"\x00\x55" + brightness_write
    + b"garbage\x55" + read_version))
put("binfileparser", "cut-short", scr(0, 0, 0, brightness_write + read_version[:10]))
put("binfileparser", "long-length", scr(0, 0, 0, brightness_write[:16] + b"\xFF\x7F"))

# ---- brightness schedule files ----
day = 24 * 3600 * 1000
put("schedulefile", "time", json.dumps({"type": 0, "schedule": [
    {"time": 7 * 3600 * 1000, "value": 80}, {"time": 20 * 3600 * 1000, "value": 20}]}))
put("schedulefile", "time-unsorted", json.dumps({"type": 0, "schedule": [
    {"time": day - 1, "value": 5}, {"time": 0, "value": 100}, {"time": 43200000, "value": 60}]}))
put("schedulefile", "sensor", json.dumps({"type": 1, "sensor_port": 1, "sensor_index": 0,
    "sensor_poll": 60000, "sensor_serial": "0123-4567-89AB-CDEF", "sensor": [
    {"lux": 0, "value": 10}, {"lux": 500, "value": 50}, {"lux": 20000, "value": 100}]}))
put("schedulefile", "sensor-zero-poll", json.dumps({"type": 1, "sensor_poll": 0,
    "sensor": [{"lux": 10, "value": 1}]}))
put("schedulefile", "keys-outside-day", json.dumps({"type": 0, "schedule": [
    {"time": -86399998, "value": 0}, {"time": 1, "value": 100}, {"time": day + 5, "value": 3}]}))
put("schedulefile", "wrong-types", '{"type":"0","schedule":[{"time":"x","value":1e300},7,null]}')

# ---- MX replies: bodies separated by "--" lines ----
def success(data):
    return json.dumps({"message": "Success", "data": data})


def mx_cabinet(cid, x, y):
    return {"cabinetID": cid, "position": {"x": x, "y": y}, "size": {"width": 500, "height": 500},
            "connectID": 0}


mx_screens = {"screens": [{"screenID": 1, "screenName": "Main", "position": {"x": 10, "y": 20},
    "canvases": [{"canvasID": 1, "position": {"x": 0, "y": 0},
                  "rectSize": {"width": 1000, "height": 500}, "size": {"width": 1920, "height": 1080},
                  "cabinets": [mx_cabinet(1, 0, 0), mx_cabinet(2, 500, 0)]}]}]}
mx_details = [{"id": 1, "outputIndex": 0, "index": 0, "rvCardName": "A10s Pro", "brightness": 0.8,
               "rvCardInfo": {"firmware": "4.7.3.0"}},
              {"id": 2, "outputIndex": 0, "index": 1, "rvCardName": "A10s Pro", "brightness": 0.5}]
mx_monitor = {"cabinets": [{"cabinetID": 1, "rvCards": [{
    "backupStatus": {"mode": 0, "status": 1}, "temperature": {"value": 36.5},
    "voltage": {"value": 5.126}}]}, {"cabinetID": 2, "rvCards": []}], "percent": 42.5}
mx_inputs = [{"sourceStatus": 1, "actualResolution": {"width": 3840, "height": 2160},
              "actualRefreshRate": 59.94, "name": "HDMI 2.0-1"}, {"sourceStatus": 0}]
mx_hw = {"sn": "MX40PRO0A1B2C3", "modelID": 6689, "name": "MX40", "customName": "Lobby wall"}
put("mxreplies", "full-poll", "\n--\n".join(
    [success(mx_screens), success(mx_details), success(mx_monitor), success(mx_inputs)]) + "\x05")
put("mxreplies", "identity", success(mx_hw))
put("mxreplies", "no-rect-size", success({"screens": [{"screenID": 2, "canvases": [
    {"canvasID": 3, "size": {"width": 640, "height": 480}, "cabinets": [mx_cabinet(9, 0, 0)]}]}]}))
put("mxreplies", "failure", json.dumps({"message": "Internal error", "data": mx_screens}))
put("mxreplies", "not-json", "<html>502</html>\n--\n{\"message\":\"Success\"")

# ---- Unico replies ----
put("unicoreplies", "login", json.dumps({"code": 0, "data": {"token": "T0K3N"}}))
put("unicoreplies", "login-refused", json.dumps({"code": 8, "msg": "password", "data": {"token": "x"}}))
put("unicoreplies", "firmware", json.dumps({"code": 0, "data": {"nodeVersion": {"parts": [
    {"slotId": 1, "modelId": 5, "sn": "X", "version": "0.1"},
    {"slotId": 100, "modelId": 4096, "sn": "UNICO0001", "version": "V1.2.3"}]}}}))
put("unicoreplies", "ethernet", json.dumps({"code": 0, "data": {"ethernet": {"infos": [
    {"mac": "54:B5:6C:AA:BB:CC"}]}}}))
put("unicoreplies", "node-summary", json.dumps({"code": 0, "data": {"general": {"name": "Stage"}}}))
put("unicoreplies", "layers", json.dumps({"code": 0, "data": {"totalCount": 2, "list": [
    {"enable": True, "opacity": 100, "window": {"x": 0, "y": 0, "width": 1920, "height": 1080},
     "source": {"general": {"sourceId": 1, "sourceType": 2, "sourceName": "HDMI"}},
     "crop": {"enable": False}}, 5]}}))

# ---- TB identity answers: 24-byte header + JSON ----
tb_header = b"AVON" + b"\xFF" * 4 + b"\x55\x88\x81" + b"\x00" * 11 + b"\x8E\x00"
put("tbdescription", "description", tb_header + json.dumps(
    {"sn": "TB1A2B3C", "modelId": 38432, "productName": "T30", "platform": "Taurus",
     "aliasName": "Shop window", "width": 1280, "height": 720}).encode())
put("tbdescription", "unknown-model", b"\x01" + tb_header[1:] + b'{"sn":"TB9","modelId":7}')
put("tbdescription", "header-only", tb_header)
put("tbdescription", "no-serial", tb_header + b'{"modelId":38432,"sn":""}')

# ---- transfer messages: one per line (see fuzz_transferacks.cpp) ----
ack = '{"action":"IMG","id":@ID,"hash":"@H%d"}'
put("transferacks", "upload-complete", "\n".join([ack % 1, ack % 2, ack % 3, ack % 3]))
put("transferacks", "upload-wrong-hash", "\n".join([ack % 1, ack % 0, ack % 3]))
put("transferacks", "upload-other-id", '{"action":"IMG","id":1,"hash":"@H1"}\n' + ack % 1)
put("transferacks", "receipt", "\n".join([
    json.dumps({"action": "IMG", "id": 5, "file": "logo.png", "size": 6, "serial": "S1"}),
    "B:abc", "B:def", '{"action":"IMG","id":5,"status":true}']))
put("transferacks", "receipt-bad-name", "\n".join([
    json.dumps({"action": "firmware", "id": 6, "file": "../../etc/passwd", "size": 0}),
    "B:x", '{"action":"firmware","id":6,"status":false}']))
