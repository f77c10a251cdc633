"""H.264 byte-stream pieces shared by the fixture scripts, the robustness
sweep and the end-to-end checks: Annex B splitting, emulation prevention,
bit reading and writing with Exp-Golomb codes, and SEI message framing.
Written here independently of cadmere's own reader."""


# ---- Annex B ----------------------------------------------------------------

def unit_spans(data):
    """(start, end) of each unit body (after its 00 00 01), trailing zeros
    before the next start code excluded."""
    out = []
    i = data.find(b"\x00\x00\x01")
    while i >= 0:
        body = i + 3
        nxt = data.find(b"\x00\x00\x01", body)
        end = len(data) if nxt < 0 else nxt
        if nxt >= 0:
            while end > body and data[end - 1] == 0:
                end -= 1
        out.append((body, end))
        i = nxt
    return out


def annexb_units(data):
    """The NAL units of an Annex B byte stream: list of (start_code_len, unit)
    where start_code_len counts the zero bytes before the 01 (3 for 00 00 01
    and 4 for 00 00 00 01, more when longer runs of zeros come before a start
    code) and unit runs to the next start code (trailing zero bytes before a
    start code go with that start code). Bytes before the first start code
    are returned as (0, bytes) when there are any."""
    spans = unit_spans(data)
    if not spans:
        return [(0, data)] if data else []
    zeros = spans[0][0] - 3
    while zeros > 0 and data[zeros - 1] == 0:
        zeros -= 1
    units = [(0, data[:zeros])] if zeros > 0 else []
    prefix_start = zeros
    for body, end in spans:
        units.append((body - prefix_start, data[body:end]))
        prefix_start = end
    return units


# ---- emulation prevention ---------------------------------------------------

def unescape(payload):
    """Drops every 03 that follows two zero bytes (the zeros after a dropped
    03 count afresh)."""
    out, i = bytearray(), 0
    while True:
        j = payload.find(b"\x00\x00\x03", i)
        if j < 0:
            out += payload[i:]
            return bytes(out)
        out += payload[i:j + 2]
        i = j + 3


def escape(data):
    """A 03 before any 00..03 that follows two zero bytes, and after a final
    zero byte."""
    out, zeros = bytearray(), 0
    for b in data:
        if zeros >= 2 and b <= 3:
            out.append(3)
            zeros = 0
        out.append(b)
        zeros = zeros + 1 if b == 0 else 0
    if out and out[-1] == 0:
        out.append(3)
    return bytes(out)


def rbsp_of(unit):
    """The unit's payload after its header with emulation prevention removed."""
    return unescape(unit[1:])


# ---- bits -------------------------------------------------------------------

class BitReader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def u(self, n):
        v = 0
        for _ in range(n):
            byte = self.data[self.pos >> 3]
            v = (v << 1) | ((byte >> (7 - (self.pos & 7))) & 1)
            self.pos += 1
        return v

    def ue(self):
        zeros = 0
        while self.u(1) == 0:
            zeros += 1
        return (1 << zeros) - 1 + self.u(zeros)

    def se(self):
        k = self.ue()
        return (k + 1) // 2 if k & 1 else -(k // 2)


def read_ue(data, bit_pos=0):
    """One Exp-Golomb ue(v) word: (value, next bit position)."""
    r = BitReader(data)
    r.pos = bit_pos
    value = r.ue()
    return value, r.pos


class BitWriter:
    def __init__(self):
        self.bits = []

    def u(self, n, v):
        if v < 0 or v >= (1 << n):
            raise ValueError(f"{v} does not fit {n} bits")
        self.bits += [(v >> (n - 1 - i)) & 1 for i in range(n)]

    def ue(self, v):
        v += 1
        n = v.bit_length()
        self.u(n - 1, 0)
        self.u(n, v)

    def se(self, v):
        self.ue(2 * v - 1 if v > 0 else -2 * v)

    def rbsp(self):
        bits = self.bits + [1]
        bits += [0] * (-len(bits) % 8)
        return bytes(int("".join(map(str, bits[i:i + 8])), 2) for i in range(0, len(bits), 8))


# ---- SEI --------------------------------------------------------------------

def sei_rbsp_messages(rbsp):
    """The messages of an SEI RBSP (no header byte) up to its trailing bits:
    list of (payloadType, payload bytes)."""
    def number(i):
        v = 0
        while rbsp[i] == 0xFF:
            v += 255
            i += 1
        return v + rbsp[i], i + 1

    i, msgs = 0, []
    while i < len(rbsp) and rbsp[i] != 0x80:
        t, i = number(i)
        s, i = number(i)
        msgs.append((t, rbsp[i:i + s]))
        i += s
    return msgs


def sei_number(v):
    """payloadType or payloadSize as written: FF bytes, then the rest."""
    return b"\xff" * (v // 255) + bytes([v % 255])
