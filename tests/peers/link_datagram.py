"""The local link's datagrams as the simulated Ovrac peers speak them.

A datagram is the magic 0xABCD, the body's length (big-endian), the version 1, the type,
then (id, length, bytes) variables closed by the end mark (0xFE, 1, 0).
"""
import struct

MAGIC = 0xABCD
END = 0xFE
SYN, SYN_REPLY = 0x01, 0x02
PLAY, PLAY_REPLY = 0x03, 0x04
STOP, STOP_REPLY = 0x09, 0x0A
CLOSE = 0xF0
CLOSE_CHANNEL_IND = 0xF2


def message(kind, variables):
    """A datagram of the type with (id, value bytes) variables and the end mark."""
    body = bytes([1, kind])
    for var_id, value in variables:
        body += bytes([var_id, len(value)]) + value
    body += bytes([END, 1, 0])
    return struct.pack(">HH", MAGIC, len(body)) + body


def parse(data):
    """(type, {id: bytes}) of a well-formed datagram, else None."""
    if len(data) < 6:
        return None
    magic, length = struct.unpack(">HH", data[:4])
    if magic != MAGIC or length + 4 != len(data) or data[4] != 1:
        return None
    variables = {}
    at = 6
    while at + 2 <= len(data):
        var_id, size = data[at], data[at + 1]
        value = data[at + 2:at + 2 + size]
        if len(value) != size:
            return None
        if var_id == END:
            break
        variables[var_id] = value
        at += 2 + size
    return data[5], variables
